// An effect inserted into a machine page: its wet side is its input upside
// down.
QV.define({
  kind: 'effect',
  title: 'Flip',
  mix: 0.6,
  build(fx) {
    const inv = fx.ac.createGain();
    inv.gain.value = -1;
    fx.input.connect(inv);
    inv.connect(fx.out);
    fx.section('Shape').knob({ label: 'Depth', value: 0.2 });
  },
});
