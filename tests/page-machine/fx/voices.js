// A machine that only makes itself reachable: the tests play its voices.
// __tap is a plain gain to the destination, past the auto level.
QV.define({
  kind: 'machine',
  title: 'Voices',
  build(m) {
    globalThis.__m = m;
    globalThis.__tap = m.ac.createGain();
    globalThis.__tap.connect(m.ac.destination);
  },
});
