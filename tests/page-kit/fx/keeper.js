// Screen-made state kept through m.keep: save() hands back whatever the
// test put in globalThis.__keepValue; load() records what it was given.
QV.define({
  kind: 'effect',
  title: 'Keeper',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    globalThis.__loaded = [];
    m.keep(
      function save() {
        if (globalThis.__saveThrows) throw new Error('save failed');
        return globalThis.__keepValue;
      },
      function load(data) {
        globalThis.__loaded.push(data);
      }
    );
    m.keep(function second() {
      return 'two';
    });
  },
});
