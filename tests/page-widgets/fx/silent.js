// A wet side that is silent: nothing reaches m.out. Mix from __mix.
QV.define({
  kind: 'effect',
  title: 'Silent',
  mix: typeof globalThis.__mix === 'number' ? globalThis.__mix : 0.42,
  build(m) {
    m.section('Main').knob({ label: 'Nothing' });
  },
});
