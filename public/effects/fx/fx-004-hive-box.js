// Hive Box
//
// Six sympathetic strings, each a short feedback delay tuned to a chord in
// the page's scale, excited by the input and by strummed noise. One shared
// sawtooth shakes all six delay times at buzzing speed, so the strings
// rattle like a box full of bees; a loud hit makes the swarm panic, and it
// settles in three aftershocks.
//
// No string is tuned above sampleRate/128 * 0.96: a higher chord tone is
// dropped by octaves, so no string's period is shorter than one render
// quantum. The string loops start at their pitch and feedback, so nothing
// rings at a wrong pitch before the first glides arrive.
QV.define({
  kind: 'effect',
  title: 'Hive Box',
  blurb:
    'A wooden box strung with six strings tuned to a chord in the key of the page, with a hive inside. ' +
    'Whatever you play makes the strings ring along, and the bees make them buzz. Strum across the sound ' +
    'hole, press a string to stop it; hit hard and the swarm gets upset, then calms down in a few ' +
    'aftershocks.',
  thoughts: [
    'six delays, one chord',
    'the bees are a sawtooth on the delay times',
    'a hard hit is news in the hive',
    'the highest string knows how short a quantum is',
  ],
  mix: 0.5,
  skin: 'moss',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const S = 6;
    const CHORDS = {
      Open: [0, 4, 7, 9, 11, 14],
      Fifths: [0, 4, 7, 11, 14, 18],
      Cluster: [0, 1, 2, 4, 5, 7],
      Stack: [0, 2, 4, 6, 8, 10],
    };
    const st = { chord: 'Open', sustain: 0.6, buzz: 0.4, swarm: 0.5, bright: 0.6 };
    let panic = 0;
    let aftershocks = 0;
    const hold = [false, false, false, false, false, false];
    const ring = new Float64Array(S);
    const hz = new Float64Array(S);
    let key = '';
    const maxHz = (ac.sampleRate / 128) * 0.96;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function tune() {
      const degrees = CHORDS[st.chord] || CHORDS.Open;
      for (let i = 0; i < S; i++) {
        let f = m.freq(degrees[i], -1);
        while (f > maxHz) f /= 2;
        hz[i] = f;
      }
    }
    tune();

    // A string's loop delay, kept under the delay line's 0.06 s even for a
    // root the host has moved very low.
    function periodOf(i) {
      return Math.min(0.055, 1 / hz[i]);
    }
    function feedbackOf(i) {
      return hold[i] ? 0.2 : 0.8 + 0.175 * st.sustain;
    }
    function buzzOf(i) {
      return (0.00012 * st.buzz + 0.0005 * panic) * (220 / hz[i]) * 0.5;
    }

    // 2. The graph: input and the strum burst -> feed -> six strings; the
    //    bee shakes every string's delay time.
    const feed = ac.createGain();
    feed.gain.value = 0.22;
    const noise = ac.createBufferSource();
    noise.buffer = m.noiseBuffer;
    noise.loop = true;
    const nf = ac.createBiquadFilter();
    nf.type = 'bandpass';
    nf.frequency.value = 1800;
    nf.Q.value = 0.6;
    const strumEnv = ac.createGain();
    strumEnv.gain.value = 0;
    const strumBus = ac.createGain();
    strumBus.gain.value = 1;
    const bee = ac.createOscillator();
    bee.type = 'sawtooth';
    bee.frequency.value = 180;
    m.input.connect(feed);
    noise.connect(nf);
    nf.connect(strumEnv);
    strumEnv.connect(strumBus);
    strumBus.connect(feed);
    const strings = [];
    for (let i = 0; i < S; i++) {
      const d = ac.createDelay(0.06);
      d.delayTime.value = periodOf(i);
      const amt = ac.createGain();
      amt.gain.value = buzzOf(i);
      const lp = ac.createBiquadFilter();
      lp.type = 'lowpass';
      lp.Q.value = -3;
      lp.frequency.value = 600 + 5200 * st.bright;
      const fb = ac.createGain();
      fb.gain.value = feedbackOf(i);
      const pan = ac.createStereoPanner();
      pan.pan.value = (1.4 * i) / 5 - 0.7;
      const gn = ac.createGain();
      gn.gain.value = 0.3;
      feed.connect(d);
      bee.connect(amt);
      amt.connect(d.delayTime);
      d.connect(lp);
      lp.connect(fb);
      fb.connect(d);
      lp.connect(pan);
      pan.connect(gn);
      gn.connect(m.out);
      strings.push({ d, amt, lp, fb });
    }
    noise.start();
    bee.start();

    // 3. apply().
    function apply() {
      tune();
      for (let i = 0; i < S; i++) {
        const s = strings[i];
        glide(s.d.delayTime, periodOf(i), 0.02);
        glide(s.lp.frequency, 600 + 5200 * st.bright, 0.05);
        glide(s.fb.gain, feedbackOf(i), 0.03);
        glide(s.amt.gain, buzzOf(i), 0.05);
      }
      glide(bee.frequency, 110 + 190 * st.swarm + 90 * panic, 0.1);
      key = m.root + ' ' + m.scale + ' ' + st.chord;
    }
    apply();

    // 4. Timers: the key, and the swarm (it runs while unseen).
    m.every(0.4, function watchKey() {
      if (m.root + ' ' + m.scale + ' ' + st.chord !== key) apply();
    });
    let lastIn = m.inLevel;
    m.every(0.08, function swarmTick() {
      const was = panic;
      const rise = m.inLevel - lastIn;
      lastIn = m.inLevel;
      if (rise > 0.22 && aftershocks === 0) {
        panic = 1;
        aftershocks = 3;
        apply();
        return;
      }
      if (panic > 0.01) panic *= 0.9;
      if (panic < 0.25 && aftershocks > 0) {
        aftershocks--;
        panic = 0.25 + 0.18 * aftershocks;
      }
      if (panic <= 0.012 && was > 0) {
        panic = 0;
        apply();
      } else if (Math.abs(panic - was) > 0.03) {
        apply();
      }
    });

    // 5. The screen.
    const scr = m.screen({ w: 340, h: 220, label: 'Sound Hole', flex: true });
    const g = scr.g;
    let held = -1;
    let lastY = 0;
    let pressing = false;

    function lineY(i) {
      return scr.h * (0.2 + 0.12 * i);
    }

    function strum(y0, y1) {
      const lo = Math.min(y0, y1);
      const hi = Math.max(y0, y1);
      let any = false;
      for (let i = 0; i < S; i++) {
        const y = lineY(i);
        if (y >= lo && y <= hi) {
          ring[i] = 1;
          any = true;
        }
      }
      if (!any) return;
      const now = ac.currentTime;
      strumEnv.gain.cancelScheduledValues(now);
      strumEnv.gain.setValueAtTime(0.5, now);
      strumEnv.gain.setTargetAtTime(0, now + 0.004, 0.012);
    }

    function letGo() {
      if (held < 0) return;
      hold[held] = false;
      held = -1;
      apply();
    }

    // 6. Pointer: press a string to hold it, or strum across them.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      scr.canvas.setPointerCapture(e.pointerId);
      pressing = true;
      lastY = p.y;
      let hit = -1;
      for (let i = 0; i < S; i++) if (Math.abs(p.y - lineY(i)) <= 0.035 * scr.h) hit = i;
      if (hit >= 0) {
        held = hit;
        hold[hit] = true;
        apply();
      } else {
        strum(p.y, p.y + 0.13 * scr.h);
      }
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (!pressing) return;
      const p = scr.pointer(e);
      if (held >= 0 && Math.abs(p.y - lineY(held)) > 0.05 * scr.h) letGo();
      if (held < 0 && p.y !== lastY) strum(lastY, p.y);
      lastY = p.y;
    });
    function up() {
      pressing = false;
      letGo();
    }
    scr.canvas.addEventListener('pointerup', up);
    scr.canvas.addEventListener('pointercancel', up);

    // 7. Nothing is kept beyond the controls.

    // 8. Colours and the frame.
    const C = {
      bg: m.color('screen'),
      ink: m.color('screen-ink'),
      alt: m.color('screen-alt'),
      dim: m.color('screen-dim'),
    };
    const BEES = 14;
    const beeAngle = new Float64Array(BEES);
    for (let i = 0; i < BEES; i++) beeAngle[i] = 2.4 * i;

    function font(k, u) {
      return Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function drawString(i, t, W, u, lvl) {
      const y = lineY(i);
      let amp = (3 * lvl + 5 * ring[i] + 3 * panic) * u;
      if (hold[i]) amp *= 0.1;
      g.strokeStyle = hold[i] ? C.dim : C.ink;
      g.lineWidth = (1 + 0.35 * (5 - i)) * u;
      g.beginPath();
      for (let k = 0; k <= 12; k++) {
        const x = (k / 12) * W;
        const yy = y + Math.sin(0.52 * Math.PI * k + t * (30 + 7 * i)) * Math.sin((Math.PI * k) / 12) * amp;
        if (k === 0) g.moveTo(x, yy);
        else g.lineTo(x, yy);
      }
      g.stroke();
      g.fillStyle = C.dim;
      g.textAlign = 'left';
      g.font = font(9, u);
      g.fillText(QV.noteName(Math.round(QV.ftom(hz[i]))), 4 * u, y - 3 * u);
    }

    function drawBees(t, dt, W, H, u) {
      const cx = W / 2;
      const cy = H / 2;
      const R = Math.min(0.3 * W, 0.42 * H);
      g.fillStyle = C.alt;
      for (let i = 0; i < BEES; i++) {
        const factor = 0.3 + 0.12 * (i % 5);
        const speed = 0.7 + 0.4 * (i % 3);
        beeAngle[i] += dt * speed * (1.5 + 4 * st.swarm + 14 * panic);
        const a = beeAngle[i];
        const dist = R * factor * (1 + 1.6 * panic) * (0.8 + 0.2 * Math.sin(3 * t + a));
        const x = cx + 1.2 * dist * Math.cos(a);
        const y = cy + 0.8 * dist * Math.sin(1.3 * a);
        g.fillRect(x - 2 * u, y - 1.5 * u, 4 * u, 3 * u);
      }
    }

    m.frame(function draw(t, dt) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.5 * H) / 340;
      const lvl = Math.min(1, 3 * m.outLevel);
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      g.strokeStyle = C.dim;
      g.lineWidth = 2 * u;
      g.beginPath();
      g.arc(W / 2, H / 2, Math.min(0.3 * W, 0.42 * H), 0, 2 * Math.PI);
      g.stroke();
      for (let i = 0; i < S; i++) {
        ring[i] = Math.max(0, ring[i] - 1.2 * dt);
        drawString(i, t, W, u, lvl);
      }
      drawBees(t, dt, W, H, u);
      g.font = font(10, u);
      g.fillStyle = C.dim;
      g.textAlign = 'left';
      g.fillText('strum \u00b7 press a string to hold it', 6 * u, H - 6 * u);
      g.fillStyle = QV.alpha(C.alt, 0.9);
      g.textAlign = 'right';
      g.fillText(panic > 0.2 ? 'BEES: UPSET' : 'IN TUNE: YES', W - 6 * u, H - 6 * u);
    });

    // 9. Controls, last.
    const hive = m.section('Hive', { cols: 4 });
    function pctKnob(label, value, set) {
      hive.knob({ label, min: 0, max: 1, value, fmt: QV.fmt.pct, onChange: set });
    }
    pctKnob('Sustain', 0.6, function sustain(v) {
      st.sustain = v;
      apply();
    });
    pctKnob('Buzz', 0.4, function buzz(v) {
      st.buzz = v;
      apply();
    });
    pctKnob('Swarm', 0.5, function swarm(v) {
      st.swarm = v;
      apply();
    });
    pctKnob('Bright', 0.6, function bright(v) {
      st.bright = v;
      apply();
    });
    const tuning = m.section('Tuning', { cols: 2 });
    tuning.select({
      label: 'Chord',
      options: Object.keys(CHORDS),
      value: 'Open',
      onChange: function chord(v) {
        st.chord = v;
        apply();
      },
    });
    tuning.select({
      label: 'Scale',
      options: m.scaleNames,
      value: m.scale,
      onChange: function scale(v) {
        m.setScale(v);
        apply();
      },
    });
  },
});
