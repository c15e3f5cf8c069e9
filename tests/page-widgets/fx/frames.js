// Frame callbacks: one that takes __busy ms of page time (spent on the
// test's clock), and with __throws one that always throws.
QV.define({
  kind: 'effect',
  title: 'Frames',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    globalThis.__busy = 0;
    globalThis.__calls = 0;
    globalThis.__thrown = 0;
    globalThis.__dts = [];
    m.frame((t, dt) => {
      __calls++;
      __dts.push(dt);
      if (__busy > 0) __spend(__busy);
    });
    if (globalThis.__throws) {
      m.frame(() => {
        __thrown++;
        throw new Error('frame broke ' + __thrown);
      });
    }
  },
});
