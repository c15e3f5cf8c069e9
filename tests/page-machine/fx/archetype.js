// A machine archetype as the catalogue boot loads it. It keeps the
// configuration the boot hands the kit, so a test can read it.
(function () {
  const boot = QV.boot;
  QV.boot = function keepConfig(cfg) {
    globalThis.__cfg = cfg;
    return boot.call(QV, cfg);
  };
})();
QV.define({
  kind: 'machine',
  title: 'Archetype',
  build(m) {
    globalThis.__m = m;
    m.section('Machine').knob({ label: 'Own', value: 0.5 });
  },
});
