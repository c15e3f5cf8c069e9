// A machine with three control sections of two designed columns (6, 4 and
// 8 knobs) and a layout model, since the page environment lays nothing
// out. The model flows the sections left to right in the root's width,
// wrapping to a new line when the next one does not fit: a section is 60
// px a column plus 20, 50 px a row plus 30, never wider than the root (its
// content then overflows), under a 30 px head. The device is as wide as
// the root. A test may replace __model(W, cols) with its own, returning
// the device's { w, h } and the sections' content widths secW.
QV.define({
  kind: 'machine',
  title: 'Fitted',
  build(m) {
    globalThis.__m = m;
    const counts = [6, 4, 8];
    const secs = counts.map((n, i) => {
      const s = m.section('S' + i, { cols: 2 });
      for (let k = 0; k < n; k++) s.knob({ label: 'K' + i + '.' + k });
      return s.el;
    });
    const root = document.getElementById('root');
    const dev = document.querySelector('.device');
    const colsOf = (sec) => Number(/repeat\((\d+)/.exec(sec.querySelector('.sec-grid').style.gridTemplateColumns)[1]);
    globalThis.__cols = () => secs.map(colsOf);

    globalThis.__model = (W, cols) => {
      const secW = cols.map((c) => c * 60 + 20);
      let lineW = 0;
      let lineH = 0;
      let h = 30;
      cols.forEach((c, i) => {
        const w = Math.min(secW[i], W);
        if (lineW > 0 && lineW + w > W) {
          h += lineH;
          lineW = 0;
          lineH = 0;
        }
        lineW += w;
        lineH = Math.max(lineH, 30 + Math.ceil(counts[i] / c) * 50);
      });
      return { w: W, h: h + lineH, secW: secW };
    };
    const now = () => {
      const W = parseFloat(root.style.width) || 0;
      return Object.assign({ W: W }, __model(W, __cols()));
    };
    Object.defineProperty(dev, 'offsetWidth', { get: () => now().w });
    Object.defineProperty(dev, 'offsetHeight', { get: () => now().h });
    secs.forEach((sec, i) => {
      Object.defineProperty(sec, 'scrollWidth', { get: () => now().secW[i] });
      Object.defineProperty(sec, 'clientWidth', { get: () => Math.min(now().secW[i], now().W) });
    });
  },
});
