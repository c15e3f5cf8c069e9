// A step grid of 2 by 8 (beats on at the start) and an XY pad, logging
// their changes.
QV.define({
  kind: 'effect',
  title: 'Grid',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const log = (globalThis.__changes = []);
    const sec = m.section('Seq', { cols: 2 });
    globalThis.__grid = sec.steps({ label: 'Hits', rows: 2, cols: 8, value: (r, c) => r === 0 && c % 4 === 0,
      onChange: (r, c, on) => log.push(['cell', r, c, on]) });
    globalThis.__pad = sec.xy({ label: 'Pad', onChange: (x, y) => log.push(['xy', x, y]) });
  },
});
