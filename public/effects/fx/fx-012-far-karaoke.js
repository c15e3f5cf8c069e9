// Far Karaoke
//
// The sound moves a number of streets away from the bar where it is sung.
// The street distance darkens it through two lowpasses, raises a low
// shelf, lowers the level and pans it; one looped random-walk signal (the
// wind) leans on level, tone, pitch and position together, so they move in
// gusts. Two wavering copies sing along, a slap comes off the houses
// opposite, and a follower on the input shuts the bar's door (pulls the
// first lowpass down) when it is loud inside. No timers: after the build
// only the screen and the controls change it.
//
// Streets moves the listener along the line to the bar. Standing on the
// bar there is no line to scale, so the knob walks out along the way in
// from the start point instead of staying stuck at distance 0.
QV.define({
  kind: 'effect',
  title: 'Far Karaoke',
  blurb:
    'Somebody is singing at the karaoke bar a few streets away, and you hear it the way the neighbourhood ' +
    'does: dull through the walls, boomy, drifting with the wind, with the crowd singing along and the ' +
    'houses opposite throwing it back. Walk closer or further on the map; when it gets too loud inside, ' +
    'they shut the door.',
  thoughts: [
    'distance is a lowpass with a map',
    'the wind moves everything at once',
    'the crowd is always a little late and a little flat',
    'a loud song shuts its own door',
  ],
  mix: 1,
  skin: 'midnight',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const BAR = { x: 0.72, y: 0.3 };
    const START = { x: 0.22, y: 0.7 };
    const me = { x: START.x, y: START.y };
    const st = { wind: 0.45, crowd: 0.35, night: 0.4, door: 0.5 };
    let kiteA = 0;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    // Blocks along the streets from the bar.
    function streetsAt(x, y) {
      return Math.abs(x - BAR.x) / 0.2 + Math.abs(y - BAR.y) / 0.25;
    }

    function place(x, y) {
      me.x = QV.clamp(x, 0.04, 0.96);
      me.y = QV.clamp(y, 0.06, 0.94);
    }

    // One channel of 13 s of slow random walk, normalised to its peak and
    // faded in and out over a second so the loop has no seam. The walk's
    // velocity takes a new draw every 128 frames, so the frames of one
    // block share one step (the build's costliest loop: kept plain).
    function gustBuffer() {
      const sr = ac.sampleRate;
      const n = Math.floor(13 * sr);
      const buf = ac.createBuffer(1, n, sr);
      const x = buf.getChannelData(0);
      const r = m.rng('gust');
      let v = 0;
      let vel = 0;
      let peak = 0;
      for (let i = 0; i < n; i += 128) {
        vel += (r() - 0.5) * 0.03 - 0.002 * v - 0.03 * vel;
        const step = 0.01 * vel;
        const end = Math.min(n, i + 128);
        for (let j = i; j < end; j++) {
          v += step;
          x[j] = v;
          if (v > peak) peak = v;
          else if (-v > peak) peak = -v;
        }
      }
      const scale = peak > 0 ? 1 / peak : 1;
      for (let i = 0; i < n; i++) x[i] *= scale;
      const fadeLen = Math.min(Math.floor(sr), Math.floor(n / 2));
      for (let i = 0; i < fadeLen; i++) {
        x[i] *= i / fadeLen;
        x[n - 1 - i] *= i / fadeLen;
      }
      return buf;
    }

    // What the distance and the knobs ask of the graph.
    function scene() {
      const s = QV.clamp(streetsAt(me.x, me.y), 0, 6);
      const far = s / 6;
      const cut = 16000 * Math.pow(0.012, Math.pow(far, 0.8));
      const level = 1 / (1 + 0.5 * s);
      return {
        far: far,
        cut: cut,
        level: level,
        shut: -0.85 * st.door * cut,
        gLevel: 0.75 * st.wind * level * Math.min(1, 0.3 + far),
        gTone: 0.7 * st.wind * cut,
        gPitch: 0.004 * st.wind * (0.3 + far),
        gPan: 0.35 * st.wind,
        side: QV.clamp(2.2 * (BAR.x - me.x), -1, 1) * Math.min(1, 0.4 + far),
      };
    }

    function curve(n, fn) {
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) c[i] = fn((2 * i) / (n - 1) - 1);
      return c;
    }

    function lowpass(freq) {
      const f = ac.createBiquadFilter();
      f.type = 'lowpass';
      f.Q.value = -3;
      if (freq !== undefined) f.frequency.value = freq;
      return f;
    }

    // 2. The graph. The gains that drive parameters start at their values
    //    for the starting spot: a plain gain of 1 would throw the delay,
    //    the level and the pan about until the first glide lands.
    const start = scene();
    const sing = ac.createGain();
    sing.gain.value = 1;
    const c1 = ac.createDelay(0.2);
    c1.delayTime.value = 0.027;
    const c2 = ac.createDelay(0.2);
    c2.delayTime.value = 0.041;
    const wob = ac.createOscillator();
    wob.frequency.value = 0.37;
    const w1 = ac.createGain();
    w1.gain.value = 0.0021;
    const w2 = ac.createGain();
    w2.gain.value = -0.0028;
    const cg = ac.createGain();
    const wall1 = lowpass();
    const wall2 = lowpass();
    const thump = ac.createBiquadFilter();
    thump.type = 'lowshelf';
    thump.frequency.value = 140;
    const air = ac.createDelay(0.3);
    air.delayTime.value = 0.05;
    const carried = ac.createGain();
    const pan = ac.createStereoPanner();
    const gust = ac.createBufferSource();
    gust.buffer = gustBuffer();
    gust.loop = true;
    const gPitch = ac.createGain();
    gPitch.gain.value = start.gPitch;
    const gLevel = ac.createGain();
    gLevel.gain.value = start.gLevel;
    const gTone = ac.createGain();
    gTone.gain.value = start.gTone;
    const gPan = ac.createGain();
    gPan.gain.value = start.gPan;
    const rect = ac.createWaveShaper();
    rect.curve = curve(256, Math.abs);
    const slow = lowpass(2.5);
    const most = ac.createWaveShaper();
    most.curve = curve(256, function saturate(x) {
      return Math.min(1, Math.max(0, 3 * x));
    });
    const shut = ac.createGain();
    shut.gain.value = start.shut;
    const slap = ac.createDelay(0.5);
    slap.delayTime.value = 0.137;
    const sfb = ac.createGain();
    sfb.gain.value = 0.35;
    const sg = ac.createGain();
    const sp = ac.createStereoPanner();

    m.input.connect(sing);
    m.input.connect(c1);
    m.input.connect(c2);
    wob.connect(w1);
    wob.connect(w2);
    w1.connect(c1.delayTime);
    w2.connect(c2.delayTime);
    c1.connect(cg);
    c2.connect(cg);
    cg.connect(sing);
    sing.connect(wall1);
    wall1.connect(wall2);
    wall2.connect(thump);
    thump.connect(air);
    air.connect(carried);
    carried.connect(pan);
    pan.connect(m.out);
    gust.connect(gPitch);
    gust.connect(gLevel);
    gust.connect(gTone);
    gust.connect(gPan);
    gPitch.connect(air.delayTime);
    gLevel.connect(carried.gain);
    gTone.connect(wall2.frequency);
    gPan.connect(pan.pan);
    m.input.connect(rect);
    rect.connect(slow);
    slow.connect(most);
    most.connect(shut);
    shut.connect(wall1.frequency);
    carried.connect(slap);
    slap.connect(sfb);
    sfb.connect(slap);
    slap.connect(sg);
    sg.connect(sp);
    sp.connect(m.out);
    wob.start();
    gust.start();

    // 3. apply(): everything follows from the distance and the knobs.
    function apply() {
      const v = scene();
      glide(wall1.frequency, v.cut, 0.08);
      glide(wall2.frequency, 1.6 * v.cut + 200, 0.08);
      glide(thump.gain, 9 * v.far, 0.08);
      glide(shut.gain, v.shut, 0.1);
      glide(carried.gain, v.level, 0.08);
      glide(gLevel.gain, v.gLevel, 0.1);
      glide(gTone.gain, v.gTone, 0.1);
      glide(gPitch.gain, v.gPitch, 0.1);
      glide(gPan.gain, v.gPan, 0.1);
      glide(pan.pan, 0.8 * v.side, 0.08);
      glide(sp.pan, -0.7 * v.side, 0.08);
      glide(cg.gain, 0.8 * st.crowd, 0.05);
      glide(sg.gain, 0.6 * st.night * Math.min(1, 0.3 + v.far), 0.05);
    }
    apply();

    // The Streets knob walks straight toward or away from the bar. On the
    // bar itself the offset is zero, so it walks out along the way in from
    // the start point.
    function walkTo(v) {
      const now = streetsAt(me.x, me.y);
      if (me.x === BAR.x && me.y === BAR.y) {
        const k = v / streetsAt(START.x, START.y);
        place(BAR.x + (START.x - BAR.x) * k, BAR.y + (START.y - BAR.y) * k);
      } else {
        const k = v / Math.max(0.01, now);
        place(BAR.x + (me.x - BAR.x) * k, BAR.y + (me.y - BAR.y) * k);
      }
      apply();
    }

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 220, label: 'Neighbourhood', flex: true });
    const g = scr.g;
    let walking = false;
    let streetsKnob = null;

    // The knob shows the new distance without storing it as a changed
    // setting.
    function walk(p) {
      place(p.x / scr.w, p.y / scr.h);
      if (streetsKnob) streetsKnob.set(QV.clamp(streetsAt(me.x, me.y), 0, 6));
      apply();
    }

    // 6. Pointer: walking.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      walking = true;
      scr.canvas.setPointerCapture(e.pointerId);
      walk(scr.pointer(e));
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (walking) walk(scr.pointer(e));
    });
    function release() {
      walking = false;
    }
    scr.canvas.addEventListener('pointerup', release);
    scr.canvas.addEventListener('pointercancel', release);

    // 7. Kept data: where the listener stands.
    function round3(v) {
      return Math.round(v * 1000) / 1000;
    }
    m.keep(
      function saveSpot() {
        return [round3(me.x), round3(me.y)];
      },
      function loadSpot(data) {
        if (!Array.isArray(data) || !Number.isFinite(data[0]) || !Number.isFinite(data[1])) return;
        place(data[0], data[1]);
        apply();
      },
    );

    // 8. Colours and the frame.
    const C = {
      bg: m.color('screen'),
      ink: m.color('screen-ink'),
      alt: m.color('screen-alt'),
      dim: m.color('screen-dim'),
    };

    function font(k, u, bold) {
      return (bold ? 'bold ' : '') + Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function drawBlocks(W, H) {
      g.fillStyle = QV.alpha(C.dim, 0.75);
      for (let i = 0; i < 5; i++) {
        for (let j = 0; j < 4; j++) g.fillRect((0.2 * i + 0.035) * W, (0.25 * j + 0.05) * H, 0.13 * W, 0.15 * H);
      }
    }

    function drawBar(W, H, u, loud) {
      const bx = BAR.x * W;
      const by = BAR.y * H;
      let glow = Math.min(1, 3 * m.inLevel);
      if (loud) glow *= 0.4;
      g.fillStyle = QV.alpha(C.alt, 0.15 + 0.3 * glow);
      g.beginPath();
      g.arc(bx, by, (26 + 26 * glow) * u, 0, 2 * Math.PI);
      g.fill();
      g.fillStyle = C.alt;
      g.fillRect(bx - 0.065 * W, by - 0.075 * H, 0.13 * W, 0.15 * H);
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.font = font(9, u, true);
      g.fillStyle = C.bg;
      g.fillText('KARAOKE', bx, by + 3 * u);
      g.font = font(9, u, false);
      g.fillStyle = QV.alpha(C.ink, 0.9);
      g.fillText(loud ? 'door closed. sorry.' : 'door open', bx, by + 0.075 * H + 12 * u);
      g.textBaseline = 'alphabetic';
    }

    function drawWay(W, H, u, t) {
      const mx = me.x * W;
      g.strokeStyle = QV.alpha(C.ink, 0.25 + Math.min(0.6, 3 * m.outLevel));
      g.lineWidth = 2 * u;
      g.setLineDash([4 * u, 5 * u]);
      g.lineDashOffset = -20 * t;
      g.beginPath();
      g.moveTo(BAR.x * W, BAR.y * H);
      g.lineTo(mx, BAR.y * H);
      g.lineTo(mx, me.y * H);
      g.stroke();
      g.setLineDash([]);
      g.lineDashOffset = 0;
    }

    function drawListener(W, H, u) {
      const x = me.x * W;
      const y = me.y * H;
      g.fillStyle = C.ink;
      g.beginPath();
      g.arc(x, y, (walking ? 9 : 7) * u, 0, 2 * Math.PI);
      g.fill();
      g.font = font(8, u, true);
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillStyle = C.bg;
      g.fillText('YOU', x, y);
      g.textBaseline = 'alphabetic';
    }

    function drawKite(W, H, u, t) {
      kiteA += (0.5 * Math.sin(0.5 * t) + 0.3 * Math.sin(1.3 * t)) * 0.02 * st.wind;
      const kx = 0.14 * W + 0.06 * W * st.wind * Math.sin(0.4 * t + kiteA);
      const ky = 0.18 * H + 0.05 * H * st.wind * Math.cos(0.7 * t);
      g.strokeStyle = QV.alpha(C.ink, 0.6);
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(0.06 * W, 0.5 * H);
      g.quadraticCurveTo(0.08 * W, ky + 20 * u, kx, ky + 11 * u);
      g.stroke();
      g.fillStyle = C.alt;
      g.beginPath();
      g.moveTo(kx, ky - 9 * u);
      g.lineTo(kx + 7 * u, ky);
      g.lineTo(kx, ky + 11 * u);
      g.lineTo(kx - 7 * u, ky);
      g.closePath();
      g.fill();
    }

    m.frame(function draw(t) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.6 * H) / 360;
      const loud = m.inLevel > 0.7 && st.door > 0.05;
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawBlocks(W, H);
      drawBar(W, H, u, loud);
      drawWay(W, H, u, t);
      drawListener(W, H, u);
      drawKite(W, H, u, t);
      g.font = font(10, u, false);
      g.textAlign = 'left';
      g.fillStyle = C.dim;
      g.fillText('walk around \u00b7 ' + streetsAt(me.x, me.y).toFixed(1) + ' streets away', 8 * u, H - 6 * u);
    });

    // 9. Controls, last.
    const tonight = m.section('Tonight', { cols: 5 });
    streetsKnob = tonight.knob({
      label: 'Streets',
      min: 0,
      max: 6,
      value: streetsAt(START.x, START.y),
      fmt: function streetsFmt(v) {
        return v.toFixed(1);
      },
      onChange: walkTo,
    });
    tonight.knob({
      label: 'Wind',
      min: 0,
      max: 1,
      value: 0.45,
      fmt: QV.fmt.pct,
      onChange: function wind(v) {
        st.wind = v;
        apply();
      },
    });
    tonight.knob({
      label: 'Crowd',
      min: 0,
      max: 1,
      value: 0.35,
      fmt: QV.fmt.pct,
      onChange: function crowd(v) {
        st.crowd = v;
        apply();
      },
    });
    tonight.knob({
      label: 'Night',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function night(v) {
        st.night = v;
        apply();
      },
    });
    tonight.knob({
      label: 'Door',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function door(v) {
        st.door = v;
        apply();
      },
    });
  },
});
