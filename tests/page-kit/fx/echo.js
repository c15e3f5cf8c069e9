// Uses the shared echo: reads m.echo and sets it out of range.
QV.define({
  kind: 'effect',
  title: 'Echo',
  mix: 1,
  build(m) {
    m.input.connect(m.echo);
    m.setEcho(5, 2);
    globalThis.__echoAgain = function () {
      m.setEcho(0.001, -1);
      m.setEcho('soon', NaN);
    };
  },
});
