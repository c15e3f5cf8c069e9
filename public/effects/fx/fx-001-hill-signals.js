// Hill Signals
//
// A three-voice echo. Three delay lines, each with its own filter, drive,
// pan and level, feed back together through one soft clipper, so the
// voices keep answering each other. On the screen three signallers stand
// on a hill: the first arm of each sets that voice's time, the second its
// tone. A tap on the ground starts an argument, which pushes the shared
// feedback up for two seconds of drawn frames.
//
// Loud's heat curve depends on the Heat knob; it is built before the first
// apply, so Loud is driven from the start and not only after the knob moves.
QV.define({
  kind: 'effect',
  title: 'Hill Signals',
  blurb:
    'Three signallers on a hill relay every sound you send them, each at its own pace and in its own ' +
    'colour: Dour answers late and dark, Thin early and bright, Loud on the beat and a little too hot. ' +
    'Drag their flags to change who says what and when; tap the ground and they argue louder.',
  thoughts: [
    'three delays that never quite agree',
    'the first flag is time, the second is tone',
    'an argument is just feedback with opinions',
    'the hall is small; they keep insisting it is not',
  ],
  mix: 0.42,
  skin: 'midnight',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const SYNC = { Free: 0, '1/2': 2, '1/4': 1, '1/8.': 0.75, '1/8': 0.5, '1/8T': 1 / 3, '1/16': 0.25 };
    const NAMES = ['Dour', 'Thin', 'Loud'];
    const st = { base: 0.34, sync: '1/4', stubborn: 0.45, disagree: 0.6, heat: 0.25, argue: 0 };
    const men = [
      { mult: 1.5, tone: 0.28, wave: 0, flash: 0 },
      { mult: 0.75, tone: 0.78, wave: 0, flash: 0 },
      { mult: 1, tone: 0.55, wave: 0, flash: 0 },
    ];
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function tempo() {
      return m.bpm > 0 ? m.bpm : 120;
    }

    function beatLength() {
      const beats = SYNC[st.sync] || 0;
      return beats > 0 ? (beats * 60) / tempo() : st.base;
    }

    function factor(i) {
      return 1 + (men[i].mult - 1) * st.disagree;
    }

    // 2. The graph: bus -> three voices -> sum -> fb -> clip -> bus.
    const bus = ac.createGain();
    bus.gain.value = 1;
    m.input.connect(bus);
    const sum = ac.createGain();
    sum.gain.value = 0.33;
    const fb = ac.createGain();
    fb.gain.value = st.stubborn;
    const clip = ac.createWaveShaper();
    clip.curve = clipCurve();
    sum.connect(fb);
    fb.connect(clip);
    clip.connect(bus);

    function clipCurve() {
      const n = 1024;
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const x = (2 * i) / (n - 1) - 1;
        c[i] = Math.tanh(1.6 * x) / 1.6;
      }
      return c;
    }

    function makeVoice(i) {
      const d = ac.createDelay(4);
      const f = ac.createBiquadFilter();
      if (i === 0) {
        f.type = 'lowpass';
        f.Q.value = -3;
      } else if (i === 1) {
        f.type = 'highpass';
        f.Q.value = -3;
      } else {
        f.type = 'peaking';
        f.Q.value = 0.8;
        f.gain.value = 6;
      }
      const drive = ac.createWaveShaper();
      const pan = ac.createStereoPanner();
      pan.pan.value = [-0.7, 0.7, 0][i];
      const g = ac.createGain();
      g.gain.value = [0.8, 0.7, 0.6][i];
      bus.connect(d);
      d.connect(f);
      f.connect(drive);
      drive.connect(pan);
      pan.connect(g);
      g.connect(m.out);
      g.connect(sum);
      return { d, f, drive };
    }
    const voices = [0, 1, 2].map(makeVoice);

    function heatCurve() {
      const n = 512;
      const k = 1 + 9 * st.heat;
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const x = (2 * i) / (n - 1) - 1;
        c[i] = (Math.tanh(k * x) / Math.tanh(k)) * (1 - 0.35 * st.heat);
      }
      voices[2].drive.curve = c;
    }

    // 3. apply(): times, tones and the shared feedback.
    function apply() {
      const b = beatLength();
      for (let i = 0; i < 3; i++) {
        glide(voices[i].d.delayTime, QV.clamp(b * factor(i), 0.02, 3.9), 0.08);
        const t = 0.5 + (men[i].tone - 0.5) * (0.3 + 0.7 * st.disagree);
        const freq = [300 * Math.pow(20, t), 150 * Math.pow(24, t), 400 * Math.pow(8, t)][i];
        glide(voices[i].f.frequency, QV.clamp(freq, 60, 14000), 0.05);
      }
      glide(fb.gain, QV.clamp(st.stubborn + 0.4 * st.argue, 0, 0.92), 0.05);
    }
    heatCurve();
    apply();

    // 4. The tempo timer.
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm) return;
      lastBpm = m.bpm;
      apply();
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 220, label: 'Signal Hill', flex: true });
    const g = scr.g;
    let grabbed = -1;

    function nearest(p) {
      const W = scr.w;
      const H = scr.h;
      let best = -1;
      let bestD = 0.17 * W;
      for (let i = 0; i < 3; i++) {
        const x = W * (0.2 + 0.3 * i);
        const dist = Math.sqrt(Math.pow(p.x - x, 2) + Math.pow(0.6 * (p.y - 0.62 * H), 2));
        if (dist < bestD) {
          bestD = dist;
          best = i;
        }
      }
      return best;
    }

    function drag(p) {
      const W = scr.w;
      const H = scr.h;
      const man = men[grabbed];
      const x = W * (0.2 + 0.3 * grabbed);
      man.mult = QV.clamp(1 + (p.x - x) / (0.14 * W), 0.25, 2);
      man.tone = QV.clamp(1 - p.y / H, 0, 1);
      man.flash = 1;
      apply();
    }

    // 6. Pointer: grab a signaller, or start an argument.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      grabbed = nearest(p);
      if (grabbed >= 0) {
        scr.canvas.setPointerCapture(e.pointerId);
        drag(p);
        return;
      }
      st.argue = 1;
      for (const man of men) man.flash = 1;
      apply();
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (grabbed >= 0) drag(scr.pointer(e));
    });
    function release() {
      grabbed = -1;
    }
    scr.canvas.addEventListener('pointerup', release);
    scr.canvas.addEventListener('pointercancel', release);

    // 7. Kept data: the three signallers' arms.
    function round3(v) {
      return Math.round(v * 1000) / 1000;
    }
    function numberOr(v, fallback) {
      return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
    }
    m.keep(
      function saveArms() {
        return men.map((man) => [round3(man.mult), round3(man.tone)]);
      },
      function loadArms(data) {
        if (Array.isArray(data)) {
          for (let i = 0; i < 3; i++) {
            const pair = data[i];
            if (!Array.isArray(pair)) continue;
            men[i].mult = QV.clamp(numberOr(pair[0], 1), 0.25, 2);
            men[i].tone = QV.clamp(numberOr(pair[1], 0.5), 0, 1);
          }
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
    let phase = 0;

    function font(k, u) {
      return Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function echoText(sec) {
      return sec >= 1 ? sec.toFixed(2) + ' s' : Math.round(sec * 1000) + ' ms';
    }

    function drawFlag(x, y, a, len, side, colour) {
      const dx = Math.cos(a);
      const dy = Math.sin(a);
      const ex = x + dx * len;
      const ey = y + dy * len;
      g.strokeStyle = C.ink;
      g.beginPath();
      g.moveTo(x, y);
      g.lineTo(ex, ey);
      g.stroke();
      g.fillStyle = colour;
      g.beginPath();
      g.moveTo(ex, ey);
      g.lineTo(ex - dx * side, ey - dy * side);
      g.lineTo(ex - dx * side - dy * side, ey - dy * side + dx * side);
      g.lineTo(ex - dy * side, ey + dx * side);
      g.closePath();
      g.fill();
    }

    function drawSignaller(i, b, u, W, H, dt) {
      const man = men[i];
      const x = W * (0.2 + 0.3 * i);
      const y = 0.62 * H;
      man.flash = Math.max(0, man.flash - 2 * dt);
      const swing = Math.sin((2 * Math.PI * phase) / Math.max(0.05, b * factor(i)));
      const target = m.inLevel > 0.02 ? swing : 0;
      man.wave += (target - man.wave) * Math.min(1, 12 * dt);
      const body = i === 2 ? C.alt : C.ink;
      g.strokeStyle = body;
      g.lineWidth = (i === 2 ? 2.4 : 1.6) * u;
      g.beginPath();
      g.moveTo(x, y + 40 * u);
      g.lineTo(x, y);
      g.stroke();
      g.beginPath();
      g.arc(x, y - 9 * u, 6 * u, 0, 2 * Math.PI);
      g.stroke();
      const arm = 46 * u * (grabbed === i ? 1.15 : 1);
      const a1 = -Math.PI / 2 - 0.9 - 0.9 * (man.mult - 1) + 0.35 * man.wave * (0.3 + 2 * m.outLevel);
      const a2 = -Math.PI / 2 + 0.4 + 2.2 * (1 - man.tone);
      const op = 0.35 + 0.65 * Math.max(man.flash, Math.min(1, 3 * m.outLevel));
      g.lineWidth = 1.4 * u;
      drawFlag(x, y, a1, arm, 16 * u, QV.alpha(C.ink, op));
      drawFlag(x, y, a2, arm, 16 * u, QV.alpha(C.alt, op));
      g.textAlign = 'center';
      g.font = font(10, u);
      g.fillStyle = C.ink;
      g.fillText(NAMES[i], x, y + 56 * u);
      g.fillStyle = C.dim;
      g.fillText(echoText(b * factor(i)), x, y + 68 * u);
    }

    function drawSightLines(u, W, H) {
      const y = 0.62 * H - 9 * u;
      g.lineWidth = 1;
      g.strokeStyle = QV.alpha(C.ink, 0.12 + Math.min(0.6, 2 * m.outLevel + 0.5 * st.argue));
      for (let i = 0; i < 3; i++) {
        for (let j = i + 1; j < 3; j++) {
          g.beginPath();
          g.moveTo(W * (0.2 + 0.3 * i), y);
          g.lineTo(W * (0.2 + 0.3 * j), y + 3 * u * (j - i));
          g.stroke();
        }
      }
    }

    m.frame(function draw(t, dt) {
      // The argument decays in drawn frames, so it holds while unseen.
      if (st.argue > 0) {
        st.argue = Math.max(0, st.argue - 0.5 * dt);
        if (st.argue === 0) apply();
      }
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.6 * H) / 360;
      const b = beatLength();
      phase += dt;
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      g.strokeStyle = C.dim;
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(0, 0.86 * H);
      g.quadraticCurveTo(0.5 * W, 0.7 * H, W, 0.86 * H);
      g.stroke();
      drawSightLines(u, W, H);
      for (let i = 0; i < 3; i++) drawSignaller(i, b, u, W, H, dt);
      g.font = font(10, u);
      g.textAlign = 'left';
      g.fillStyle = C.dim;
      g.fillText('drag the flags · tap the ground to start an argument', 10 * u, H - 8 * u);
      g.textAlign = 'right';
      g.fillStyle = QV.alpha(C.alt, 0.8);
      g.fillText(st.argue > 0 ? 'ORDER, ORDER' : 'HALL SIZE: SMALL', W - 10 * u, 16 * u);
    });

    // 9. Controls, last.
    const verb = m.section('Reverb (it insists)', { cols: 4 });
    verb.knob({
      label: 'Time',
      min: 0.05,
      max: 1.5,
      value: 0.34,
      curve: 'exp',
      fmt: QV.fmt.ms,
      onChange: function time(v) {
        st.base = v;
        apply();
      },
    });
    verb.knob({
      label: 'Stubborn',
      min: 0,
      max: 0.9,
      value: 0.45,
      fmt: QV.fmt.pct,
      onChange: function stubborn(v) {
        st.stubborn = v;
        apply();
      },
    });
    verb.knob({
      label: 'Disagree',
      min: 0,
      max: 1,
      value: 0.6,
      fmt: QV.fmt.pct,
      onChange: function disagree(v) {
        st.disagree = v;
        apply();
      },
    });
    verb.knob({
      label: 'Heat',
      min: 0,
      max: 1,
      value: 0.25,
      fmt: QV.fmt.pct,
      onChange: function heat(v) {
        st.heat = v;
        heatCurve();
      },
    });
    const clock = m.section('Clock', { cols: 1 });
    clock.select({
      label: 'Sync',
      options: Object.keys(SYNC),
      value: '1/4',
      onChange: function sync(v) {
        st.sync = v;
        apply();
      },
    });
  },
});
