// A machine with a screen and a tone source, and an inserted effect (set
// aside the way the machine boot does it) with its own screen and knob.
// The effect's wet side is its input upside down.
QV.define({
  kind: 'machine',
  title: 'Host',
  build(m) {
    globalThis.__m = m;
    globalThis.__ms = m.screen({ w: 120, h: 60, flex: !!globalThis.__flexMachine });
    m.section('Machine').knob({ label: 'Own', value: 0.5 });
  },
});
QV._stash();
QV.define({
  kind: 'effect',
  title: 'Flip',
  mix: 0.6,
  build(fx) {
    globalThis.__fx = fx;
    const inv = fx.ac.createGain();
    inv.gain.value = -1;
    fx.input.connect(inv);
    inv.connect(fx.out);
    globalThis.__is = fx.screen({ w: 80, h: 40, flex: true });
    fx.section('Shape').knob({ label: 'Depth', value: 0.2 });
    fx.section().knob({ label: 'Tilt', value: 0.2 });
    fx.keep(() => 1, () => {});
  },
});
QV._unstash();
