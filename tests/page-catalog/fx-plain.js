// The plainest effect: its input straight to its output.
QV.define({
  kind: 'effect',
  title: 'Plain',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
  },
});
