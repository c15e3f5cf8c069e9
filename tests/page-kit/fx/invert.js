// Wet side = the input turned upside down; the mix is set per test.
QV.define({
  kind: 'effect',
  title: 'Invert',
  mix: globalThis.__mix,
  build(m) {
    const inv = m.ac.createGain();
    inv.gain.value = -1;
    m.input.connect(inv);
    inv.connect(m.out);
  },
});
