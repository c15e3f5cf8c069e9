// Near Empty
//
// The device cost table's floor: a page that boots with the kit as the
// carried effects do (its Web Audio graph, one flex screen, a frame
// callback, the kit's Output section) and draws almost nothing. Each frame
// it moves one 2 by 2 dot along the screen's middle line, covering the old
// dot with the background, so what it costs is the device's and the kit's
// own fixed work, not drawing.
QV.define({
  kind: 'effect',
  title: 'Near Empty',
  blurb: 'A dot that walks along a line. The input passes through.',
  thoughts: ['what a page costs when it draws nothing'],
  mix: 1,
  skin: 'midnight',
  build(m) {
    const amp = m.ac.createGain();
    amp.gain.value = 1;
    m.input.connect(amp);
    amp.connect(m.out);

    const scr = m.screen({ w: 360, h: 120, label: 'Dot', flex: true });
    const g = scr.g;
    const bg = m.color('screen');
    const ink = m.color('screen-ink');
    let x = 0;
    let w = 0;
    let h = 0;

    function draw() {
      if (scr.w !== w || scr.h !== h) {
        w = scr.w;
        h = scr.h;
        g.fillStyle = bg;
        g.fillRect(0, 0, w, h);
      }
      const y = Math.floor(h / 2);
      g.fillStyle = bg;
      g.fillRect(x, y, 2, 2);
      x = x + 2 < w ? x + 2 : 0;
      g.fillStyle = ink;
      g.fillRect(x, y, 2, 2);
    }
    m.frame(draw);
  },
});
