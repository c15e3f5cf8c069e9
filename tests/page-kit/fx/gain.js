// A plain gain as its wet side, mixed 42 %.
QV.define({
  kind: 'effect',
  title: 'Gain',
  mix: 0.42,
  build(m) {
    const amp = m.ac.createGain();
    amp.gain.value = 0.5;
    m.input.connect(amp);
    amp.connect(m.out);
    globalThis.__built = (globalThis.__built || 0) + 1;
  },
});
