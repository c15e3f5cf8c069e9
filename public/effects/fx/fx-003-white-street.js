// White Street
//
// A single darkening feedback echo. While sound comes in, snow builds up
// and closes the tone; in silence it melts. A slow random walk, made once
// from a seeded stream and looped, wanders the delay time by a few
// milliseconds. On the screen a street under lamps: walking on it clears
// the snow for a while, and the Plough clears it all.
//
// The feedback gain and the walk's depth get their starting values when
// they are made: until the first glide arrives in the engine a plain gain
// of 1 would let the loop ring at full strength.
QV.define({
  kind: 'effect',
  title: 'White Street',
  blurb:
    'One echo walking down a snowed-in street. The more you play, the deeper the snow and the duller ' +
    'the repeats; stop, and it slowly melts. The echo drifts a little, like footsteps that never quite ' +
    'keep time. Walk on the screen to clear a path, or send the plough.',
  thoughts: [
    'snow is a lowpass filter with patience',
    'every repeat a little further down the street',
    'the drift is a walk, not a wobble',
    'silence melts it, slowly',
  ],
  mix: 0.45,
  skin: 'ivory',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const SYNC = { Free: 0, '1/2': 2, '1/4.': 1.5, '1/4': 1, '1/8.': 0.75, '1/8': 0.5 };
    const st = { time: 0.42, sync: '1/4.', fall: 0.5, depthK: 0.55, drift: 0.4, snow: 0.25, trodden: 0 };
    let sentCut = 0;
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function beatLength() {
      const beats = SYNC[st.sync] || 0;
      const bpm = m.bpm > 0 ? m.bpm : 120;
      return beats > 0 ? (beats * 60) / bpm : st.time;
    }

    // 2. The graph: input -> d -> lp -> hp -> ap1 -> ap2 -> out, ap2 -> fb -> d.
    const d = ac.createDelay(4);
    const lp = ac.createBiquadFilter();
    lp.type = 'lowpass';
    lp.Q.value = -3;
    const hp = ac.createBiquadFilter();
    hp.type = 'highpass';
    hp.frequency.value = 90;
    hp.Q.value = -3;
    const ap1 = ac.createBiquadFilter();
    ap1.type = 'allpass';
    ap1.frequency.value = 900;
    ap1.Q.value = 0.6;
    const ap2 = ac.createBiquadFilter();
    ap2.type = 'allpass';
    ap2.frequency.value = 2600;
    ap2.Q.value = 0.6;
    const fb = ac.createGain();
    fb.gain.value = 0.35 + 0.5 * st.depthK;
    m.input.connect(d);
    d.connect(lp);
    lp.connect(hp);
    hp.connect(ap1);
    ap1.connect(ap2);
    ap2.connect(m.out);
    ap2.connect(fb);
    fb.connect(d);

    function walkBuffer() {
      const sr = ac.sampleRate;
      const n = Math.floor(8 * sr);
      const buf = ac.createBuffer(1, n, sr);
      const data = buf.getChannelData(0);
      const r = m.rng('walk');
      // Eight seconds of frames in the page's interpreter: the velocity
      // moves once per block of 64 frames, and the loops stay plain (no
      // calls per frame), which keeps the boot short.
      let v = 0;
      let vel = 0;
      let peak = 0;
      for (let block = 0; block < n; block += 64) {
        vel += (r() - 0.5) * 0.02 - 0.0015 * v - 0.02 * vel;
        const end = block + 64 < n ? block + 64 : n;
        for (let i = block; i < end; i++) {
          v += 0.02 * vel;
          data[i] = v;
          if (v > peak) peak = v;
          else if (-v > peak) peak = -v;
        }
      }
      const scale = peak > 0 ? peak : 1;
      const fade = Math.min(Math.floor(0.5 * sr), n);
      for (let i = 0; i < n; i++) data[i] /= scale;
      for (let i = 0; i < fade; i++) {
        data[i] *= i / fade;
        data[n - 1 - i] *= i / fade;
      }
      return buf;
    }
    const walk = ac.createBufferSource();
    walk.buffer = walkBuffer();
    walk.loop = true;
    const walkAmt = ac.createGain();
    walkAmt.gain.value = 0.006 * st.drift;
    walk.connect(walkAmt);
    walkAmt.connect(d.delayTime);
    walk.start();

    // 3. apply(force): the lowpass only when it moved by more than 4 %.
    function apply(force) {
      const lie = QV.clamp(1.6 * st.snow * st.depthK - 0.8 * st.trodden, 0, 1);
      const cut = 9000 * Math.pow(0.045, lie);
      if (force || Math.abs(cut - sentCut) > 0.04 * sentCut) {
        sentCut = cut;
        glide(lp.frequency, cut, 0.12);
      }
      if (!force) return;
      glide(d.delayTime, QV.clamp(beatLength(), 0.03, 3.8), 0.15);
      glide(fb.gain, 0.35 + 0.5 * st.depthK, 0.05);
      glide(walkAmt.gain, 0.006 * st.drift, 0.1);
    }
    apply(true);

    // 4. Timers: tempo, and the weather every 0.1 s (seen or not).
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm) return;
      lastBpm = m.bpm;
      apply(true);
    });
    m.every(0.1, function weather() {
      if (m.on && m.inLevel > 0.03) st.snow = QV.clamp(st.snow + 0.012 * st.fall, 0, 1);
      else st.snow = QV.clamp(st.snow - 0.002, 0, 1);
      st.trodden = Math.max(0, st.trodden - 0.012);
      apply(false);
    });

    // 5. The screen and its drawing state.
    const scr = m.screen({ w: 340, h: 220, label: 'Street', flex: true });
    const g = scr.g;
    const FLAKES = 90;
    const flakeX = new Float32Array(FLAKES);
    const flakeY = new Float32Array(FLAKES);
    const flakeS = new Float32Array(FLAKES);
    const flakeP = new Float32Array(FLAKES);
    for (let i = 0; i < FLAKES; i++) {
      flakeX[i] = Math.random();
      flakeY[i] = Math.random();
      flakeS[i] = 0.4 + Math.random();
      flakeP[i] = Math.random() * 6;
    }
    const PRINTS = 60;
    const prints = [];
    let walking = false;
    let lastStep = null;

    function tread(p) {
      const x = p.x / scr.w;
      const y = p.y / scr.h;
      if (lastStep && Math.hypot(x - lastStep.x, y - lastStep.y) < 0.045) return;
      lastStep = { x, y };
      prints.push({ x, y, age: 0, left: prints.length % 2 === 0 });
      if (prints.length > PRINTS) prints.shift();
      st.trodden = Math.min(1, st.trodden + 0.16);
      apply(false);
    }

    // 6. Pointer: walking treads footprints.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      walking = true;
      lastStep = null;
      scr.canvas.setPointerCapture(e.pointerId);
      tread(scr.pointer(e));
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (walking) tread(scr.pointer(e));
    });
    function stop() {
      walking = false;
    }
    scr.canvas.addEventListener('pointerup', stop);
    scr.canvas.addEventListener('pointercancel', stop);

    // 7. Kept data: how deep the snow lies.
    m.keep(
      function saveSnow() {
        return { s: Math.round(st.snow * 1000) / 1000 };
      },
      function loadSnow(data) {
        if (!data || typeof data.s !== 'number' || !Number.isFinite(data.s)) return;
        st.snow = QV.clamp(data.s, 0, 1);
        apply(false);
      },
    );

    // 8. Colours and the frame.
    const C = {
      bg: m.color('screen'),
      ink: m.color('screen-ink'),
      alt: m.color('screen-alt'),
      dim: m.color('screen-dim'),
    };

    function font(k, u) {
      return Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function drawLamps(u, W, H, ground, b) {
      for (let i = 0; i < 4; i++) {
        const x = W * (0.14 + 0.24 * i);
        const a = Math.pow(0.35 + 0.5 * st.depthK, i) * Math.min(1, 3 * m.outLevel + 0.12);
        g.strokeStyle = C.dim;
        g.lineWidth = 2 * u;
        g.beginPath();
        g.moveTo(x, ground);
        g.lineTo(x, 0.22 * H);
        g.lineTo(x + 10 * u, 0.22 * H);
        g.stroke();
        g.fillStyle = QV.alpha(C.alt, a);
        g.beginPath();
        g.ellipse(x + 10 * u, ground, 30 * u * (1 + 0.25 * i), 6 * u, 0, 0, 2 * Math.PI);
        g.fill();
        g.fillStyle = QV.alpha(C.alt, 0.3 + 0.7 * a);
        g.beginPath();
        g.arc(x + 10 * u, 0.22 * H + 3 * u, 3 * u, 0, 2 * Math.PI);
        g.fill();
        g.fillStyle = C.dim;
        g.textAlign = 'center';
        g.font = font(9, u);
        g.fillText(((i + 1) * b).toFixed(2) + 's', x, 0.16 * H);
      }
    }

    function drawSnow(u, W, H, ground) {
      g.fillStyle = QV.alpha(C.ink, 0.85);
      g.beginPath();
      g.moveTo(0, H);
      for (let k = 0; k <= 16; k++) g.lineTo((W * k) / 16, ground + 3 * u * Math.sin(1.7 * k + 2));
      g.lineTo(W, H);
      g.closePath();
      g.fill();
    }

    function drawPrints(u, W, H, ground, dt) {
      for (let i = prints.length - 1; i >= 0; i--) {
        const p = prints[i];
        p.age += dt;
        if (p.age >= 9) {
          prints.splice(i, 1);
          continue;
        }
        const y = Math.max(ground + 4 * u, p.y * H) + (p.left ? -3 * u : 3 * u);
        g.fillStyle = QV.alpha(C.bg, 0.7 * (1 - p.age / 9));
        g.beginPath();
        g.ellipse(p.x * W, y, 5 * u, 2.4 * u, 0, 0, 2 * Math.PI);
        g.fill();
      }
    }

    function drawFlakes(t, dt, u, W, H, ground) {
      const n = Math.round(20 + 70 * st.fall * (0.3 + Math.min(1, 4 * m.inLevel)));
      const side = 1.6 * u;
      g.fillStyle = C.ink;
      for (let i = 0; i < n && i < FLAKES; i++) {
        flakeY[i] += 0.09 * flakeS[i] * dt;
        flakeX[i] += Math.sin(1.3 * t + flakeP[i]) * 0.03 * (0.5 + 2 * st.drift) * dt;
        flakeX[i] += (Math.random() - 0.5) * 0.002 * st.drift;
        if (flakeY[i] * H > ground) {
          flakeY[i] = 0;
          flakeX[i] = Math.random();
        }
        flakeX[i] -= Math.floor(flakeX[i]);
        g.fillRect(flakeX[i] * W, flakeY[i] * H, side * flakeS[i], side * flakeS[i]);
      }
    }

    m.frame(function draw(t, dt) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.5 * H) / 340;
      const ground = H * (0.86 - 0.3 * st.snow * st.depthK);
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawLamps(u, W, H, ground, beatLength());
      drawSnow(u, W, H, ground);
      drawPrints(u, W, H, ground, dt);
      drawFlakes(t, dt, u, W, H, ground);
      g.font = font(10, u);
      g.fillStyle = C.bg;
      g.textAlign = 'left';
      g.fillText('walk here to clear a path', 8 * u, H - 7 * u);
      g.textAlign = 'right';
      g.fillText(Math.round(40 * st.snow * st.depthK) + ' cm', W - 8 * u, H - 7 * u);
    });

    // 9. Controls, last.
    const weather = m.section('Weather', { cols: 4 });
    weather.knob({
      label: 'Depth',
      min: 0,
      max: 1,
      value: 0.55,
      fmt: QV.fmt.pct,
      onChange: function depth(v) {
        st.depthK = v;
        apply(true);
      },
    });
    weather.knob({
      label: 'Snowfall',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function snowfall(v) {
        st.fall = v;
      },
    });
    weather.knob({
      label: 'Drift',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function drift(v) {
        st.drift = v;
        apply(true);
      },
    });
    weather.knob({
      label: 'Time',
      min: 0.06,
      max: 2,
      value: 0.42,
      curve: 'exp',
      fmt: QV.fmt.ms,
      onChange: function time(v) {
        st.time = v;
        apply(true);
      },
    });
    const street = m.section('Street', { cols: 2 });
    street.select({
      label: 'Sync',
      options: Object.keys(SYNC),
      value: '1/4.',
      onChange: function sync(v) {
        st.sync = v;
        apply(true);
      },
    });
    street.button({
      label: 'Plough',
      text: 'Clear',
      onPress: function plough() {
        st.snow = 0;
        st.trodden = 0;
        apply(false);
      },
    });
  },
});
