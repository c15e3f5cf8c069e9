// Coil Tumble
//
// A multi-tap echo of up to six taps down a staircase. The input first runs
// through four resonant all-passes, so every landing chirps like a spring;
// then each step's delay lands it later, darker and quieter, alternating
// left and right. The taps are spread over one fall time in proportion to
// six step heights, which the user drags on the screen. The last live step
// feeds back to the top; when the step count changes, that one connection
// is moved.
//
// The startle after a loud input counts down in tenths and stops at exactly
// 0, so the next loud input can startle it again. The return's gain starts
// at its value: until the first glide reaches the engine a plain gain of 1
// would feed the loop at full strength.
QV.define({
  kind: 'effect',
  title: 'Coil Tumble',
  blurb:
    'Every sound you play falls down a staircase of springs. Each step catches it a little later, a ' +
    'little darker and quieter, bouncing from left to right, and the landing chirps like a coil. Drag ' +
    'the steps to change how far each fall is; the bottom step throws some of it back up to the top.',
  thoughts: [
    'six landings, one fall time',
    'the all-passes are the springs',
    'a loud hit makes it flinch',
    'the bottom step always wants to go round again',
  ],
  mix: 0.5,
  skin: 'riso',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const SYNC = { Free: 0, '2 bars': 8, '1 bar': 4, '1/2': 2, '1/4': 1 };
    const AP_BASE = [520, 880, 1400, 2300];
    const st = { fall: 1.1, sync: '1 bar', steps: 5, boing: 0.55, damp: 0.5, ret: 0.25, flinch: 0 };
    const rise = [];
    for (let i = 0; i < 6; i++) rise.push(1 - 0.11 * i + m.range(-0.04, 0.04));
    const times = new Float64Array(6);
    let retFrom = -1;
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function fallTime() {
      const beats = SYNC[st.sync] || 0;
      const bpm = m.bpm > 0 ? m.bpm : 120;
      return beats > 0 ? (beats * 60) / bpm : st.fall;
    }

    // 2. The graph: top -> four all-passes -> six steps; the last live
    //    step's lowpass -> bottom -> back -> top.
    const top = ac.createGain();
    top.gain.value = 1;
    m.input.connect(top);
    const aps = AP_BASE.map(function makeAllpass(f) {
      const ap = ac.createBiquadFilter();
      ap.type = 'allpass';
      ap.frequency.value = f;
      return ap;
    });
    top.connect(aps[0]);
    for (let k = 1; k < 4; k++) aps[k - 1].connect(aps[k]);
    const bottom = ac.createGain();
    bottom.gain.value = 0.7 * st.ret;
    const back = ac.createGain();
    back.gain.value = 1;
    bottom.connect(back);
    back.connect(top);
    const steps = [];
    for (let i = 0; i < 6; i++) {
      const d = ac.createDelay(4.5);
      const lp = ac.createBiquadFilter();
      lp.type = 'lowpass';
      lp.Q.value = -3;
      const pan = ac.createStereoPanner();
      pan.pan.value = (i % 2 === 0 ? -1 : 1) * (0.35 + 0.08 * i);
      const g = ac.createGain();
      aps[3].connect(d);
      d.connect(lp);
      lp.connect(pan);
      pan.connect(g);
      g.connect(m.out);
      steps.push({ d, lp, g });
    }

    // 3. apply(): landing times, tones, springs, and the return.
    function liveSum() {
      let s = 0;
      for (let i = 0; i < st.steps; i++) s += rise[i];
      return s;
    }

    function apply() {
      const T = fallTime();
      const S = liveSum();
      let A = 0;
      for (let i = 0; i < 6; i++) {
        const s = steps[i];
        const live = i < st.steps;
        if (live) {
          A += rise[i];
          times[i] = QV.clamp((A / S) * T, 0.02, 4.4);
          glide(s.d.delayTime, times[i], 0.06);
        } else {
          times[i] = 0;
        }
        glide(s.lp.frequency, 9000 * Math.pow(0.5 + 0.4 * (1 - st.damp), i + 1) + 300, 0.05);
        glide(s.g.gain, live ? 0.75 * Math.pow(0.84, i) : 0, 0.04);
      }
      for (let k = 0; k < 4; k++) {
        glide(aps[k].Q, 0.4 + 9 * st.boing, 0.05);
        glide(aps[k].frequency, AP_BASE[k] * (1 + 0.7 * st.flinch), 0.03);
      }
      const last = st.steps - 1;
      if (last !== retFrom) {
        if (retFrom >= 0) steps[retFrom].lp.disconnect(bottom);
        steps[last].lp.connect(bottom);
        retFrom = last;
      }
      glide(bottom.gain, 0.7 * st.ret, 0.05);
    }
    apply();

    // 4. Timers: tempo, and the startle after a loud input.
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm) return;
      lastBpm = m.bpm;
      apply();
    });
    m.every(0.1, function startle() {
      if (m.inLevel > 0.75 && st.flinch === 0) {
        st.flinch = 1;
        apply();
      } else if (st.flinch > 0) {
        // Five tenths of 0.2 do not sum to exactly 1 in binary, so the
        // last step is snapped to 0 instead of leaving a tiny remainder.
        const next = st.flinch - 0.2;
        st.flinch = next < 1e-9 ? 0 : next;
        apply();
      }
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 220, label: 'Stairs', flex: true });
    const g = scr.g;
    const HOPS = 5;
    const hops = [];
    let grabbed = -1;
    let lastY = 0;

    function stepWidth() {
      return (0.8 * scr.w) / st.steps;
    }

    // 6. Pointer: grab a step and drag its height.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      grabbed = QV.clamp(Math.floor((p.x - 0.1 * scr.w) / stepWidth()), 0, st.steps - 1);
      lastY = p.y;
      scr.canvas.setPointerCapture(e.pointerId);
      hops.push({ t: 0 });
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (grabbed < 0) return;
      const p = scr.pointer(e);
      rise[grabbed] = QV.clamp(rise[grabbed] + (p.y - lastY) / (0.35 * scr.h), 0.15, 1.6);
      lastY = p.y;
      apply();
    });
    function release() {
      grabbed = -1;
    }
    scr.canvas.addEventListener('pointerup', release);
    scr.canvas.addEventListener('pointercancel', release);

    // 7. Kept data: the six rises.
    m.keep(
      function saveRises() {
        return rise.map((r) => Math.round(r * 1000) / 1000);
      },
      function loadRises(data) {
        if (!Array.isArray(data)) return;
        for (let i = 0; i < 6 && i < data.length; i++) {
          const v = data[i];
          if (typeof v === 'number' && Number.isFinite(v)) rise[i] = QV.clamp(v, 0.15, 1.6);
        }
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
    let smooth = 0;

    function font(k, u, bold) {
      return (bold ? 'bold ' : '') + Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function landingText(sec) {
      return sec >= 1 ? sec.toFixed(2) + 's' : Math.round(sec * 1000) + 'ms';
    }

    function stepTop(i, W, H, S) {
      let A = 0;
      for (let k = 0; k <= i; k++) A += rise[k];
      return { x: W * (0.1 + (0.8 * i) / st.steps), y: H * (0.2 + (0.62 * A) / S) };
    }

    function drawSteps(u, W, H, S, sw) {
      for (let i = 0; i < st.steps; i++) {
        const p = stepTop(i, W, H, S);
        g.fillStyle = grabbed === i ? C.alt : C.ink;
        g.fillRect(p.x, p.y, sw + 1, H - p.y);
        g.fillStyle = C.bg;
        g.textAlign = 'left';
        g.font = 'bold ' + Math.round(Math.min(0.3 * sw, 15 * u)) + 'px ui-monospace, monospace';
        g.fillText(String(i + 1), p.x + 4 * u, p.y + 15 * u);
        g.font = font(8, u);
        g.fillText(landingText(times[i]), p.x + 4 * u, p.y + 26 * u);
      }
    }

    function drawHop(hop, u, W, H, S, sw) {
      const last = st.steps - 1;
      let i = 0;
      while (i < last && times[i] < hop.t) i++;
      const t0 = i > 0 ? times[i - 1] : 0;
      const f = QV.clamp((hop.t - t0) / Math.max(0.02, times[i] - t0), 0, 1);
      const to = stepTop(i, W, H, S);
      const x1 = to.x + sw / 2;
      const y1 = to.y;
      let x0;
      let y0;
      if (i === 0) {
        x0 = to.x - 0.3 * sw;
        y0 = to.y - 20 * u;
      } else {
        const from = stepTop(i - 1, W, H, S);
        x0 = from.x + sw / 2;
        y0 = from.y;
      }
      g.strokeStyle = C.alt;
      g.lineWidth = 1.4 * u;
      g.beginPath();
      for (let k = 0; k <= 10; k++) {
        const q = QV.clamp(1.6 * f - 0.06 * k, 0, 1);
        const x = x0 + (x1 - x0) * q;
        const y = y0 + (y1 - y0) * q - 34 * u * (1 - 0.6 * st.flinch) * Math.sin(Math.PI * q);
        g.moveTo(x - 7 * u, y);
        g.lineTo(x + 7 * u, y - 3 * u);
      }
      g.stroke();
    }

    m.frame(function draw(t, dt) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.6 * H) / 360;
      const S = liveSum();
      const sw = stepWidth();
      const T = fallTime();
      if (m.inLevel > smooth + 0.12 && hops.length < HOPS) hops.push({ t: 0 });
      smooth += (m.inLevel - smooth) * Math.min(1, 8 * dt);
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawSteps(u, W, H, S, sw);
      for (let h = hops.length - 1; h >= 0; h--) {
        hops[h].t += dt;
        if (hops[h].t > T + 0.3) hops.splice(h, 1);
      }
      for (const hop of hops) drawHop(hop, u, W, H, S, sw);
      if (st.flinch > 0) {
        g.fillStyle = C.alt;
        g.textAlign = 'right';
        g.font = font(11, u, true);
        g.fillText('!', W - 10 * u, 18 * u);
      }
      g.fillStyle = C.dim;
      g.textAlign = 'left';
      g.font = font(10, u);
      g.fillText('drag a step up or down', 8 * u, 14 * u);
    });

    // 9. Controls, last.
    const spring = m.section('Spring', { cols: 5 });
    spring.knob({
      label: 'Boing',
      min: 0,
      max: 1,
      value: 0.55,
      fmt: QV.fmt.pct,
      onChange: function boing(v) {
        st.boing = v;
        apply();
      },
    });
    spring.knob({
      label: 'Return',
      min: 0,
      max: 1,
      value: 0.25,
      fmt: QV.fmt.pct,
      onChange: function ret(v) {
        st.ret = v;
        apply();
      },
    });
    spring.knob({
      label: 'Damp',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function damp(v) {
        st.damp = v;
        apply();
      },
    });
    spring.knob({
      label: 'Fall',
      min: 0.2,
      max: 4,
      value: 1.1,
      curve: 'exp',
      fmt: QV.fmt.ms,
      onChange: function fall(v) {
        st.fall = v;
        apply();
      },
    });
    spring.knob({
      label: 'Steps',
      min: 2,
      max: 6,
      value: 5,
      step: 1,
      fmt: QV.fmt.int,
      onChange: function count(v) {
        st.steps = QV.clamp(Math.round(v), 2, 6);
        apply();
      },
    });
    const clock = m.section('Clock', { cols: 1 });
    clock.select({
      label: 'Sync',
      options: Object.keys(SYNC),
      value: '1 bar',
      onChange: function sync(v) {
        st.sync = v;
        apply();
      },
    });
  },
});
