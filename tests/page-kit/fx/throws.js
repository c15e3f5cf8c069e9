// Builds half a graph, then fails.
QV.define({
  kind: 'effect',
  title: 'Throws',
  mix: 1,
  build(m) {
    const inv = m.ac.createGain();
    inv.gain.value = -1;
    m.input.connect(inv);
    inv.connect(m.out);
    throw new Error('the build broke');
  },
});
