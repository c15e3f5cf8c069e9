// Paper Blades
//
// A tempo-synced chop with an adjustable edge: one sine oscillator runs at
// one cycle per fan blade, goes through a tanh edge curve and opens and
// closes the sound; the same oscillator wobbles a short delay for a little
// pitch flutter, and a slow second oscillator sways the result left and
// right. The screen is an electric fan: flick the blades to spin it faster
// (or hold it back), tap the base to step through five speeds.
//
// The edge curve is built before the first apply, so the default Edge
// shapes the gate from the start rather than only after the knob moves.
// The gains that drive parameters get their starting values when they are
// made: until the first glide reaches the engine a plain gain of 1 would
// swing the delay and the pan over their whole range.
QV.define({
  kind: 'effect',
  title: 'Paper Blades',
  blurb:
    'A desk fan chopping the sound into slices, one slice per blade, locked to the tempo. Edge turns the ' +
    'soft flutter of a slow fan into hard gated chops; Flutter lets the air wobble the pitch a little, and ' +
    'the whole head sways from side to side. Flick the blades to push it faster, tap the base to change speed.',
  thoughts: [
    'every blade is a slice of the beat',
    'the edge decides between breeze and blade',
    'you can slow it by hand but never turn it back',
    'leave it running a minute and the ribbon starts to dance',
  ],
  mix: 1,
  skin: 'bakelite',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const SPEEDS = { '1/4': 1, '1/8': 2, '1/8T': 3, '1/16': 4, '1/32': 8, Free: 0 };
    const BASE_ORDER = ['1/4', '1/8', '1/8T', '1/16', '1/32'];
    const st = { speed: '1/8', free: 6, blades: 3, depth: 0.8, flutter: 0.4, sway: 0.3, shape: 0.5 };
    let spin = 0;
    let kick = 0;
    let waited = 0;
    let moves = 0;
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    // Turns per second of the fan at the chosen speed.
    function rps() {
      const passes = SPEEDS[st.speed] || 0;
      if (passes > 0) return (passes * m.bpm) / 60 / st.blades;
      return st.free / st.blades;
    }

    // 2. The graph: lfo -> edge -> chopAmt -> chop.gain; input -> straight
    //    and the wobbling delay -> chop -> pan -> out.
    const lfo = ac.createOscillator();
    lfo.type = 'sine';
    lfo.frequency.value = 4;
    const edge = ac.createWaveShaper();
    const chopAmt = ac.createGain();
    chopAmt.gain.value = 0.5 * st.depth;
    const straight = ac.createGain();
    const wob = ac.createDelay(0.1);
    wob.delayTime.value = 0.008;
    const wobAmt = ac.createGain();
    wobAmt.gain.value = 0.0035 * st.flutter;
    const wobMix = ac.createGain();
    const chop = ac.createGain();
    const pan = ac.createStereoPanner();
    const turn = ac.createOscillator();
    turn.frequency.value = 0.11;
    const turnAmt = ac.createGain();
    turnAmt.gain.value = st.sway;

    lfo.connect(edge);
    edge.connect(chopAmt);
    chopAmt.connect(chop.gain);
    m.input.connect(straight);
    m.input.connect(wob);
    lfo.connect(wobAmt);
    wobAmt.connect(wob.delayTime);
    wob.connect(wobMix);
    straight.connect(chop);
    wobMix.connect(chop);
    chop.connect(pan);
    pan.connect(m.out);
    turn.connect(turnAmt);
    turnAmt.connect(pan.pan);
    lfo.start();
    turn.start();

    // Soft at Edge 0, nearly square at Edge 1.
    function edgeCurve() {
      const n = 1024;
      const k = 1 + 14 * st.shape;
      const norm = Math.tanh(k);
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const x = (2 * i) / (n - 1) - 1;
        c[i] = Math.tanh(k * x) / norm;
      }
      edge.curve = c;
    }

    // 3. apply(): rate, depth, flutter and sway.
    function apply() {
      glide(lfo.frequency, QV.clamp((rps() + kick) * st.blades, 0.05, 60), 0.05);
      glide(chop.gain, 1 - 0.5 * st.depth, 0.03);
      glide(chopAmt.gain, 0.5 * st.depth, 0.03);
      glide(wobAmt.gain, 0.0035 * st.flutter, 0.03);
      glide(wobMix.gain, 0.7 * st.flutter, 0.03);
      glide(straight.gain, 1 - 0.3 * st.flutter, 0.03);
      glide(turnAmt.gain, st.sway, 0.1);
    }
    edgeCurve();
    apply();

    // 4. The tempo timer.
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm) return;
      lastBpm = m.bpm;
      apply();
    });

    // 5. The screen.
    const scr = m.screen({ w: 320, h: 230, label: 'Fan', flex: true });
    const g = scr.g;
    let speedSelect = null;
    let held = false;
    let grabAngle = 0;
    let grabTime = 0;

    function geometry() {
      const W = scr.w;
      const H = scr.h;
      const r = Math.min(0.36 * W, 0.4 * H);
      return { W: W, H: H, cx: 0.5 * W, cy: 0.46 * H, r: r, u: r / 90 };
    }

    function angleOf(p, f) {
      return Math.atan2(p.y - f.cy, p.x - f.cx);
    }

    function wrapAngle(a) {
      let d = a;
      while (d > Math.PI) d -= 2 * Math.PI;
      while (d < -Math.PI) d += 2 * Math.PI;
      return d;
    }

    // The base steps through the first five speeds; "Free" goes to "1/8".
    // The select shows the step without storing it as a changed setting.
    function stepSpeed() {
      const i = BASE_ORDER.indexOf(st.speed);
      st.speed = i < 0 ? '1/8' : BASE_ORDER[(i + 1) % BASE_ORDER.length];
      if (speedSelect) speedSelect.set(st.speed);
      apply();
    }

    // 6. Pointer: the base or the blades.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      const f = geometry();
      waited = 0;
      if (p.y > f.cy + 1.08 * f.r) {
        stepSpeed();
        return;
      }
      held = true;
      scr.canvas.setPointerCapture(e.pointerId);
      grabAngle = angleOf(p, f);
      grabTime = performance.now();
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (!held) return;
      const f = geometry();
      const a = angleOf(scr.pointer(e), f);
      const now = performance.now();
      const d = wrapAngle(a - grabAngle);
      const dt = Math.max(8, now - grabTime) / 1000;
      kick = QV.clamp(0.6 * kick + (0.4 * d) / (2 * Math.PI) / dt, -0.95 * rps(), 12);
      spin += d;
      grabAngle = a;
      grabTime = now;
      moves += 1;
      if (moves % 3 === 0) apply();
    });
    function release() {
      held = false;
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
    let frames = 0;

    function font(k, u, bold) {
      return (bold ? 'bold ' : '') + Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function settleKick(dt) {
      if (held || kick === 0) return;
      kick *= Math.exp(-0.9 * dt);
      frames += 1;
      if (Math.abs(kick) < 0.01) {
        kick = 0;
        apply();
      } else if (frames % 6 === 0) {
        apply();
      }
    }

    function drawBase(f) {
      const barH = Math.max(6, 0.16 * f.r);
      const top = f.cy + 1.12 * f.r;
      g.fillStyle = C.dim;
      g.fillRect(f.cx - 3 * f.u, f.cy + 0.9 * f.r, 6 * f.u, 0.25 * f.r);
      g.fillRect(f.cx - 0.5 * f.r, top, f.r, barH);
      g.fillStyle = C.alt;
      g.font = font(11, f.u, true);
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillText(st.speed, f.cx, top + barH / 2);
      g.textBaseline = 'alphabetic';
    }

    function drawBlades(hx, f, turning) {
      const blur = QV.clamp(Math.abs(turning) / 6, 0, 0.75);
      const op = (0.85 - 0.6 * blur) * (0.5 + 0.5 * Math.min(1, 3 * m.outLevel + 0.3));
      const half = ((Math.PI / st.blades) * (0.9 - 0.35 * st.shape)) / 2;
      g.fillStyle = QV.alpha(C.ink, op);
      for (let i = 0; i < st.blades; i++) {
        const a = spin + (2 * Math.PI * i) / st.blades;
        g.beginPath();
        g.moveTo(hx, f.cy);
        g.arc(hx, f.cy, 0.86 * f.r, a - half, a + half);
        g.closePath();
        g.fill();
      }
    }

    function drawGrille(hx, f) {
      g.strokeStyle = QV.alpha(C.ink, 0.5);
      g.lineWidth = 1;
      g.beginPath();
      for (let i = 0; i < 24; i++) {
        const a = (2 * Math.PI * i) / 24;
        g.moveTo(hx + 0.16 * f.r * Math.cos(a), f.cy + 0.16 * f.r * Math.sin(a));
        g.lineTo(hx + f.r * Math.cos(a), f.cy + f.r * Math.sin(a));
      }
      g.stroke();
      g.strokeStyle = C.ink;
      g.lineWidth = 2 * f.u;
      g.beginPath();
      g.arc(hx, f.cy, f.r, 0, 2 * Math.PI);
      g.stroke();
      g.fillStyle = C.alt;
      g.beginPath();
      g.arc(hx, f.cy, 0.16 * f.r, 0, 2 * Math.PI);
      g.fill();
    }

    function drawRibbon(hx, f, t, turning) {
      g.strokeStyle = C.alt;
      g.lineWidth = 2 * f.u;
      g.beginPath();
      for (let k = 0; k < 13; k++) {
        const x = hx + 0.2 * f.r + 0.09 * f.r * k;
        const y = f.cy + 0.55 * f.r + Math.sin(9 * t + 0.9 * k) * (2 + 0.5 * k) * f.u * (0.4 + 0.2 * Math.abs(turning));
        if (k === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      g.stroke();
    }

    m.frame(function draw(t, dt) {
      settleKick(dt);
      const turning = rps() + kick;
      spin = (spin + 2 * Math.PI * turning * dt) % (2 * Math.PI);
      if (m.inLevel > 0.03) waited += dt;
      const f = geometry();
      g.fillStyle = C.bg;
      g.fillRect(0, 0, f.W, f.H);
      drawBase(f);
      const hx = f.cx + 10 * f.u * st.sway * Math.sin(0.22 * Math.PI * t);
      drawBlades(hx, f, turning);
      drawGrille(hx, f);
      if (waited > 60) drawRibbon(hx, f, t, turning);
      g.font = font(10, f.u, false);
      g.textAlign = 'left';
      g.fillStyle = C.dim;
      g.fillText('flick the blades \u00b7 tap the base for speed', 8 * f.u, f.H - 7 * f.u);
    });

    // 9. Controls, last.
    const fan = m.section('Fan', { cols: 5 });
    fan.knob({
      label: 'Depth',
      min: 0,
      max: 1,
      value: 0.8,
      fmt: QV.fmt.pct,
      onChange: function depth(v) {
        st.depth = v;
        apply();
      },
    });
    fan.knob({
      label: 'Flutter',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function flutter(v) {
        st.flutter = v;
        apply();
      },
    });
    fan.knob({
      label: 'Edge',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function shape(v) {
        st.shape = v;
        edgeCurve();
      },
    });
    fan.knob({
      label: 'Sway',
      min: 0,
      max: 1,
      value: 0.3,
      fmt: QV.fmt.pct,
      onChange: function sway(v) {
        st.sway = v;
        apply();
      },
    });
    fan.knob({
      label: 'Blades',
      min: 2,
      max: 7,
      step: 1,
      value: 3,
      fmt: QV.fmt.int,
      onChange: function blades(v) {
        st.blades = Math.round(v);
        apply();
      },
    });
    const speed = m.section('Speed', { cols: 2 });
    speed.knob({
      label: 'Free Rate',
      min: 0.5,
      max: 30,
      value: 6,
      curve: 'exp',
      fmt: QV.fmt.hz,
      onChange: function freeRate(v) {
        st.free = v;
        apply();
      },
    });
    speedSelect = speed.select({
      label: 'Speed',
      options: Object.keys(SPEEDS),
      value: '1/8',
      onChange: function pickSpeed(v) {
        st.speed = v;
        apply();
      },
    });
  },
});
