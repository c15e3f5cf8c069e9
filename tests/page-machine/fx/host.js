// A machine with the controls the host features act on: key selects, a
// Tempo knob, a stepped knob and eight fine knobs, and a screen.
QV.define({
  kind: 'machine',
  title: 'Host',
  build(m) {
    globalThis.__m = m;
    globalThis.__picked = [];
    const names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
    const key = m.section('Key');
    globalThis.__root = key.select({ label: 'Root', options: names, value: 'A',
      onChange: (v) => { __picked.push('root ' + v); m.setRoot(45 + names.indexOf(v)); } });
    globalThis.__scale = key.select({ label: 'SCALE', options: ['major', 'minor', 'dorian'], value: 'major',
      onChange: (v) => { __picked.push('scale ' + v); m.setScale(v); } });
    const s = m.section('Knobs');
    globalThis.__knobs = [s.knob({ label: 'Tempo', min: 60, max: 180, value: 120 }),
      s.knob({ label: 'Steps', min: 0, max: 9, step: 1, value: 4 })];
    for (let i = 0; i < 8; i++) __knobs.push(s.knob({ label: 'Fine ' + i, value: 0.5 }));
    globalThis.__screen = m.screen({ w: 200, h: 100 });
    globalThis.__ctl = (k) => Array.from(document.querySelectorAll('.ctl')).find((n) => n.getAttribute('data-key') === k);
  },
});
