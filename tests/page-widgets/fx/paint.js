// A typical effect screen: every frame a full clear, about 200 strokes
// and 10 texts over a flex screen of 628 by 130.
QV.define({
  kind: 'effect',
  title: 'Paint',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const scr = m.screen({ w: 628, h: 130, flex: true });
    const g = scr.g;
    const ink = m.color('screen-ink');
    const dim = m.color('screen-dim');
    m.frame((t) => {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.6 * H) / 360;
      g.fillStyle = m.color('screen');
      g.fillRect(0, 0, W, H);
      g.lineWidth = Math.max(1, u);
      for (let i = 0; i < 200; i++) {
        g.strokeStyle = i % 3 ? ink : dim;
        g.beginPath();
        const x = (i / 200) * W;
        g.moveTo(x, H / 2);
        g.lineTo(x + 4 * u, H / 2 + Math.sin(t * 3 + i * 0.2) * H * 0.4);
        g.stroke();
      }
      g.fillStyle = ink;
      g.font = Math.round(10 * u) + 'px ui-monospace, monospace';
      for (let i = 0; i < 10; i++) g.fillText('level ' + i, 8 + i * 60 * u, H - 8);
    });
    m.section('Main').knob({ label: 'Amount' });
  },
});
