// A step clock (options from __clockOpts) recording every booked step as
// [audio time, step, wall-clock time of that audio time].
QV.define({
  kind: 'effect',
  title: 'Clock',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const ticks = (globalThis.__ticks = []);
    // Through the output timestamp (the time leaving the output now) once
    // the engine has answered: currentTime runs the scheduling lead ahead.
    const wall = (t) => {
      const ts = m.ac.getOutputTimestamp();
      if (ts.performanceTime) return (performance.timeOrigin + ts.performanceTime) / 1000 + (t - ts.contextTime);
      return (performance.timeOrigin + performance.now()) / 1000 + (t - m.ac.currentTime);
    };
    const opts = Object.assign({}, globalThis.__clockOpts || {}, {
      tick: (time, step) => ticks.push([time, step, wall(time)]),
    });
    globalThis.__clock = m.clock(opts);
  },
});
