// A machine whose build calls the kit's kick (and names no other drum).
QV.define({
  kind: 'machine',
  title: 'Drummer',
  build(m) {
    globalThis.__m = m;
    m.every(10, function beat() {
      m.kick({ gain: 0.5 });
    });
  },
});
