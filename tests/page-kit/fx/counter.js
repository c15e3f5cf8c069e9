// Screen-made state that grows by itself: a count kept through m.keep.
QV.define({
  kind: 'effect',
  title: 'Counter',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    let count = 0;
    setInterval(() => count++, 100);
    m.keep(
      () => count,
      (n) => {
        if (typeof n === 'number') count = n;
      }
    );
  },
});
