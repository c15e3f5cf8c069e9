// A button (counting presses), a readout made without a value, and a
// toggle that only has a text.
QV.define({
  kind: 'effect',
  title: 'Panel',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    globalThis.__presses = 0;
    const tools = m.section('Tools', { cols: 2 });
    tools.button({ label: 'Wipe', text: 'Clear', onPress: () => { __presses++; } });
    tools.button({ text: 'Oops', onPress: () => { throw new Error('pressed wrong'); } });
    globalThis.__ro = m.section('Info').readout({ label: 'Lag' });
    globalThis.__tog = tools.toggle({ text: 'Auto' });
    globalThis.__bare = tools.toggle({});
  },
});
