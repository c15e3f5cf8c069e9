// One flex screen of 320 by 200 that paints a known picture every frame
// (background, a frame of screen-ink two units in, a bar at a quarter)
// and counts its resize calls.
QV.define({
  kind: 'effect',
  title: 'Screen',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const scr = m.screen({ w: 320, h: 200, label: 'Scope', flex: true });
    globalThis.__scr = scr;
    globalThis.__resizes = [];
    scr.onResize((w, h) => __resizes.push([w, h]));
    const g = scr.g;
    m.frame(() => {
      const W = scr.w;
      const H = scr.h;
      g.fillStyle = m.color('screen');
      g.fillRect(0, 0, W, H);
      g.strokeStyle = m.color('screen-ink');
      g.lineWidth = 2;
      g.strokeRect(2, 2, W - 4, H - 4);
      g.fillStyle = m.color('screen-alt');
      g.fillRect(W / 4, H / 4, W / 2, H / 2);
    });
    m.section('Main').knob({ label: 'Amount' });
  },
});
