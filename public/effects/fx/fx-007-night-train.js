// Night Train
//
// A Doppler pass-by made only of nodes. A position signal (a tempo-synced
// triangle, or a steady level set by hand) runs through a distance curve
// that drives, all at once, a delay time (its rate of change is the pitch
// bend), a lowpass (air), a level and a pan; two short crossed echoes make
// the tunnel ring. Once built nothing here touches the sound while it
// plays, apart from following the tempo, unless someone drags the train.
//
// The gains that drive the delay and the pan get their starting values
// when they are made, so nothing swings wide before the first glide lands.
QV.define({
  kind: 'effect',
  title: 'Night Train',
  blurb:
    'The sound rides a night train through a tunnel: it comes in from one mouth, bends down in pitch as it ' +
    'passes you and goes dull and quiet toward the other end, while the tunnel rings behind it. Passes ' +
    'follow the tempo, one every few bars, or take the lamp and drag the train yourself.',
  thoughts: [
    'pitch is just distance changing its mind',
    'the tunnel answers twice, from both sides',
    'the ducks have seen every train',
    'how fast you drag is how far it bends',
  ],
  mix: 0.85,
  skin: 'ultraviolet',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const PASSES = { '1 bar': 4, '2 bars': 8, '4 bars': 16, '8 bars': 32, Free: 0 };
    const st = { every: '2 bars', free: 0.2, depth: 0.5, tunnel: 0.45, width: 0.8, auto: true };
    let hand = 0;
    let held = false;
    let sent = 0;
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    // Passes per second: one back-and-forth cycle of the train.
    function rate() {
      const beats = PASSES[st.every] || 0;
      return beats > 0 ? 1 / ((beats * 60) / m.bpm) : st.free;
    }

    // 2. The graph. pos is the train's place (-1 one mouth, 1 the other);
    //    dist is 0 beside the listener and 1 at either mouth.
    const lfo = ac.createOscillator();
    lfo.type = 'triangle';
    lfo.frequency.value = 0.25;
    const autoAmt = ac.createGain();
    const ones = ac.createBuffer(1, 2048, ac.sampleRate);
    ones.getChannelData(0).fill(1);
    const one = ac.createBufferSource();
    one.buffer = ones;
    one.loop = true;
    const handAmt = ac.createGain();
    handAmt.gain.value = 0;
    const pos = ac.createGain();
    pos.gain.value = 1;
    const dist = ac.createWaveShaper();
    dist.curve = distanceCurve();
    const bend = ac.createGain();
    bend.gain.value = 0.01 + 0.22 * st.depth;
    const dull = ac.createGain();
    dull.gain.value = -5200;
    const fade = ac.createGain();
    fade.gain.value = -0.72;
    const side = ac.createGain();
    side.gain.value = st.width;

    const d = ac.createDelay(1);
    d.delayTime.value = 0.03;
    const air = ac.createBiquadFilter();
    air.type = 'lowpass';
    air.frequency.value = 9000;
    air.Q.value = -3;
    const vol = ac.createGain();
    vol.gain.value = 1;
    const pan = ac.createStereoPanner();
    const ring = ac.createGain();
    const tl = ac.createBiquadFilter();
    tl.type = 'lowpass';
    tl.frequency.value = 2600;
    tl.Q.value = -3;
    const t1 = ac.createDelay(0.2);
    t1.delayTime.value = 0.031;
    const t2 = ac.createDelay(0.2);
    t2.delayTime.value = 0.047;
    const f1 = ac.createGain();
    f1.gain.value = 0.62;
    const f2 = ac.createGain();
    f2.gain.value = 0.62;
    const tp1 = ac.createStereoPanner();
    tp1.pan.value = -0.6;
    const tp2 = ac.createStereoPanner();
    tp2.pan.value = 0.6;

    lfo.connect(autoAmt);
    autoAmt.connect(pos);
    one.connect(handAmt);
    handAmt.connect(pos);
    pos.connect(dist);
    pos.connect(side);
    dist.connect(bend);
    dist.connect(dull);
    dist.connect(fade);
    bend.connect(d.delayTime);
    dull.connect(air.frequency);
    fade.connect(vol.gain);
    side.connect(pan.pan);

    m.input.connect(d);
    d.connect(air);
    air.connect(vol);
    vol.connect(pan);
    pan.connect(m.out);
    vol.connect(ring);
    ring.connect(tl);
    tl.connect(t1);
    tl.connect(t2);
    t1.connect(f1);
    t2.connect(f2);
    f1.connect(t2);
    f2.connect(t1);
    t1.connect(tp1);
    t2.connect(tp2);
    tp1.connect(m.out);
    tp2.connect(m.out);
    lfo.start();
    one.start();

    function distanceCurve() {
      const n = 1024;
      const near = Math.sqrt(0.02);
      const span = Math.sqrt(1.02) - near;
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const x = (2 * i) / (n - 1) - 1;
        c[i] = (Math.sqrt(x * x + 0.02) - near) / span;
      }
      return c;
    }

    // 3. apply(): the oscillator's rate and share, the bend, the tunnel and
    //    the width.
    function apply() {
      glide(lfo.frequency, QV.clamp(rate(), 0.005, 4), 0.1);
      glide(autoAmt.gain, st.auto && !held ? 1 : 0, 0.08);
      glide(bend.gain, 0.01 + 0.22 * st.depth, 0.05);
      glide(ring.gain, 0.5 * st.tunnel, 0.05);
      glide(side.gain, st.width, 0.05);
    }
    apply();

    // The hand: a steady position; how fast it moves is how far the pitch
    // bends, so small jitters are not sent.
    function sendHand(v, tau) {
      glide(handAmt.gain, v, tau);
      sent = v;
    }

    // 4. The tempo timer.
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm) return;
      lastBpm = m.bpm;
      apply();
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 210, label: 'Tunnel', flex: true });
    const g = scr.g;
    const marks = [];

    function drive(p) {
      const W = scr.w;
      const H = scr.h;
      hand = QV.clamp((2 * p.x) / W - 1, -1, 1);
      if (Math.abs(hand - sent) > 0.01) sendHand(hand, 0.06);
      marks.push({ x: p.x / W, y: p.y / H, age: 0 });
      if (marks.length > 40) marks.shift();
    }

    // 6. Pointer: the hand drives the train while pressed.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      held = true;
      scr.canvas.setPointerCapture(e.pointerId);
      apply();
      drive(scr.pointer(e));
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (held) drive(scr.pointer(e));
    });
    function release() {
      if (!held) return;
      held = false;
      if (st.auto) sendHand(0, 0.3);
      apply();
    }
    scr.canvas.addEventListener('pointerup', release);
    scr.canvas.addEventListener('pointercancel', release);

    // 8. Colours and the frame.
    const C = {
      bg: m.color('screen'),
      ink: m.color('screen-ink'),
      alt: m.color('screen-alt'),
      dim: m.color('screen-dim'),
    };
    let phase = 0;
    let shown = 0;

    function triangle(ph) {
      if (ph < 0.25) return 4 * ph;
      if (ph < 0.75) return 2 - 4 * ph;
      return 4 * ph - 4;
    }

    function drawRibs(cx, cy, W, H, u, lvl) {
      for (let k = 0; k < 7; k++) {
        const s = Math.pow(0.68, k);
        const x0 = cx - 0.5 * W * s;
        const x1 = cx + 0.5 * W * s;
        const foot = cy + 0.44 * H * s;
        const shoulder = cy - 0.3 * 0.44 * H * s;
        const op = 0.25 + 0.6 * lvl * (1 - Math.abs(Math.abs(shown) - (1 - s)));
        g.strokeStyle = QV.alpha(k % 2 === 1 ? C.ink : C.dim, op);
        g.lineWidth = Math.max(1, 3 * u * s);
        g.beginPath();
        g.moveTo(x0, foot);
        g.lineTo(x0, shoulder);
        g.quadraticCurveTo(cx, cy - 1.25 * 0.44 * H * s, x1, shoulder);
        g.lineTo(x1, foot);
        g.stroke();
      }
      g.strokeStyle = C.dim;
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(cx - 0.5 * W, cy + 0.44 * H);
      g.lineTo(cx - 4 * u, cy + 3 * u);
      g.moveTo(cx + 0.5 * W, cy + 0.44 * H);
      g.lineTo(cx + 4 * u, cy + 3 * u);
      g.stroke();
    }

    function drawLamp(cx, cy, W, H, u, near) {
      const radius = (4 + 26 * near * near) * u;
      const x = cx + 0.42 * W * shown * (0.25 + 0.75 * near);
      const y = cy + 0.16 * H * near;
      g.fillStyle = QV.alpha(C.alt, 0.25 + 0.5 * near);
      g.beginPath();
      g.arc(x, y, 1.8 * radius, 0, 2 * Math.PI);
      g.fill();
      g.fillStyle = C.alt;
      g.beginPath();
      g.arc(x, y, radius, 0, 2 * Math.PI);
      g.fill();
    }

    function drawMarks(W, H, u, dt) {
      for (let i = marks.length - 1; i >= 0; i--) {
        marks[i].age += dt;
        if (marks[i].age >= 5) marks.splice(i, 1);
      }
      for (const mark of marks) {
        g.fillStyle = QV.alpha(C.ink, 0.5 * (1 - mark.age / 5));
        g.fillRect(mark.x * W - 6 * u, mark.y * H - 0.75 * u, 12 * u, 1.5 * u);
      }
    }

    function drawPuddle(cx, W, H, u, t, lvl, near) {
      g.fillStyle = QV.alpha(C.dim, 0.6);
      g.beginPath();
      g.ellipse(cx, 0.9 * H, 0.3 * W, 7 * u, 0, 0, 2 * Math.PI);
      g.fill();
      g.fillStyle = C.alt;
      for (let k = 0; k < 3; k++) {
        const x = cx + 0.13 * W * (k - 1) + 6 * u * Math.sin(0.7 * t + 2 * k);
        const y = 0.9 * H - 4 * u + (1 + 5 * lvl + 4 * near) * u * Math.sin(t * (2 + 0.6 * k) + k);
        g.beginPath();
        g.ellipse(x, y, 7 * u, 4.5 * u, 0, 0, 2 * Math.PI);
        g.fill();
        g.beginPath();
        g.arc(x + 5 * u, y - 5 * u, 3.2 * u, 0, 2 * Math.PI);
        g.fill();
      }
    }

    m.frame(function draw(t, dt) {
      const hz = rate();
      phase = (phase + dt * hz) % 1;
      const target = held || !st.auto ? hand : triangle(phase);
      shown += (target - shown) * Math.min(1, dt * (held ? 18 : 30));
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.7 * H) / 360;
      const cx = W / 2;
      const cy = 0.45 * H;
      const lvl = Math.min(1, 3 * m.outLevel);
      const near = 1 - Math.min(1, Math.abs(shown));
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawRibs(cx, cy, W, H, u, lvl);
      drawLamp(cx, cy, W, H, u, near);
      drawMarks(W, H, u, dt);
      drawPuddle(cx, W, H, u, t, lvl, near);
      g.font = Math.round(10 * u) + 'px ui-monospace, monospace';
      g.textAlign = 'left';
      g.fillStyle = C.dim;
      g.fillText('drag the lamp along the tunnel', 8 * u, 14 * u);
    });

    // 9. Controls, last.
    const train = m.section('Train', { cols: 4 });
    train.knob({
      label: 'Doppler',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function doppler(v) {
        st.depth = v;
        apply();
      },
    });
    train.knob({
      label: 'Tunnel',
      min: 0,
      max: 1,
      value: 0.45,
      fmt: QV.fmt.pct,
      onChange: function tunnel(v) {
        st.tunnel = v;
        apply();
      },
    });
    train.knob({
      label: 'Width',
      min: 0,
      max: 1,
      value: 0.8,
      fmt: QV.fmt.pct,
      onChange: function width(v) {
        st.width = v;
        apply();
      },
    });
    train.knob({
      label: 'Free Rate',
      min: 0.02,
      max: 2,
      value: 0.2,
      curve: 'exp',
      fmt: QV.fmt.hz,
      onChange: function freeRate(v) {
        st.free = v;
        apply();
      },
    });
    const timetable = m.section('Timetable', { cols: 2 });
    timetable.select({
      label: 'Passes',
      options: Object.keys(PASSES),
      value: '2 bars',
      onChange: function passes(v) {
        st.every = v;
        apply();
      },
    });
    timetable.toggle({
      label: 'Auto',
      value: true,
      onChange: function autoPass(on) {
        st.auto = !!on;
        if (st.auto) sendHand(0, 0.2);
        else sendHand(hand, 0.1);
        apply();
      },
    });
  },
});
