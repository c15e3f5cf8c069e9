// A knob Time, a select Sync and a toggle Auto, in that order, over a
// pass-through; every onChange is logged.
QV.define({
  kind: 'effect',
  title: 'Keys',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const log = (globalThis.__changes = []);
    const sec = m.section('Main', { cols: 3 });
    globalThis.__w = {
      time: sec.knob({ label: 'Time', min: 20, max: 20000, curve: 'exp', value: 632.46, fmt: QV.fmt.hz,
        onChange: (v) => log.push(['Time', v]) }),
      sync: sec.select({ label: 'Sync', options: ['a', 'b', { value: 'c', label: 'Cee' }],
        onChange: (v) => log.push(['Sync', v]) }),
      auto: sec.toggle({ label: 'Auto', value: true, onChange: (v) => log.push(['Auto', v]) }),
    };
    log.push(['built']);
  },
});
