// A step clock (options from __clockOpts) recording every booked step as
// [audio time, step, wall-clock time of that audio time].
QV.define({
  kind: 'effect',
  title: 'Clock',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const ticks = (globalThis.__ticks = []);
    const wall = (t) => (performance.timeOrigin + performance.now()) / 1000 + (t - m.ac.currentTime);
    const opts = Object.assign({}, globalThis.__clockOpts || {}, {
      tick: (time, step) => ticks.push([time, step, wall(time)]),
    });
    globalThis.__clock = m.clock(opts);
  },
});
