// A machine with a screen and a button that asks for the microphone; the
// tests drive its inputs. Canvases made after the boot are counted.
QV.define({
  kind: 'machine',
  title: 'Inputs',
  build(m) {
    globalThis.__m = m;
    globalThis.__screen = m.screen({ w: 200, h: 100 });
    m.section('Mic').button({ label: 'Mic', text: 'Mic', onPress: () => m.requestMic(30) });
    const make = document.createElement.bind(document);
    globalThis.__canvases = 0;
    document.createElement = function counted(tag) {
      if (String(tag).toLowerCase() === 'canvas') globalThis.__canvases++;
      return make(tag);
    };
  },
});
