// Dial Drift
//
// A long echo heard through a small radio tuned a little off the station:
// two band-passes, a soft clip, a heterodyne whistle by ring modulation and
// static as loud as the programme, all fed back on itself. An inverted
// follower on the input silences the radio while the player plays; it
// speaks once the input's envelope has fallen.
//
// Both followers rectify with an odd number of points, so an input of
// exactly 0 lands on a point of 0: with nothing in memory there is no
// static at all. The memory loop's gain starts at its value, so no echo is
// fed back at full strength before the first glides arrive.
QV.define({
  kind: 'effect',
  title: 'Dial Drift',
  blurb:
    'An old radio in the corner, tuned a little off the station, remembers what you just played and ' +
    'tells it back with a whistle and some static, over and over, fainter each time. It is polite: it ' +
    'keeps quiet while you play and only speaks when you stop. Drag the needle to retune it.',
  thoughts: [
    'an echo that waits its turn',
    'the follower is inverted, so silence is the cue',
    'the static is only as loud as the story',
    'every retelling a little further off the station',
  ],
  mix: 0.6,
  skin: 'phosphor',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const SYNC = { Free: 0, '1 bar': 4, '1/2': 2, '1/4.': 1.5, '1/4': 1, '1/8.': 0.75 };
    const st = {
      tune: 0.45,
      memory: 0.75,
      sync: '1/2',
      patience: 0.4,
      whistle: 0.3,
      staticAmt: 0.3,
      retell: 0.5,
    };
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function echoLength() {
      const beats = SYNC[st.sync] || 0;
      const bpm = m.bpm > 0 ? m.bpm : 120;
      return QV.clamp(beats > 0 ? (beats * 60) / bpm : st.memory, 0.05, 4.9);
    }

    function shaper(n, fn) {
      const node = ac.createWaveShaper();
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) c[i] = fn((2 * i) / (n - 1) - 1);
      node.curve = c;
      return node;
    }

    function lowpass(freq) {
      const f = ac.createBiquadFilter();
      f.type = 'lowpass';
      f.frequency.value = freq;
      f.Q.value = -3;
      return f;
    }

    function bandpass(freq, q) {
      const f = ac.createBiquadFilter();
      f.type = 'bandpass';
      f.frequency.value = freq;
      f.Q.value = q;
      return f;
    }

    // 2. The graph: the memory loop mem -> band -> band2 -> grit -> again;
    //    the radio (ring, clean, hiss) -> speak -> outG, silenced by the
    //    inverted input follower.
    const hz0 = 350 * Math.pow(9, st.tune);
    const mem = ac.createDelay(5);
    mem.delayTime.value = echoLength();
    const band = bandpass(hz0, 1.6);
    const band2 = bandpass(1.35 * hz0, 2.4);
    const grit = shaper(512, (x) => 0.5 * Math.tanh(2 * x));
    const again = ac.createGain();
    again.gain.value = 0.8 * st.retell;
    m.input.connect(mem);
    mem.connect(band);
    band.connect(band2);
    band2.connect(grit);
    grit.connect(again);
    again.connect(mem);

    const het = ac.createOscillator();
    het.frequency.value = 900;
    const hetAmt = ac.createGain();
    hetAmt.gain.value = 0.9 * st.whistle;
    const ringG = ac.createGain();
    ringG.gain.value = 0;
    const clean = ac.createGain();
    clean.gain.value = 1 - 0.6 * st.whistle;
    het.connect(hetAmt);
    hetAmt.connect(ringG.gain);
    grit.connect(ringG);
    grit.connect(clean);

    const noise = ac.createBufferSource();
    noise.buffer = m.noiseBuffer;
    noise.loop = true;
    const nb = bandpass(3200, 0.5);
    const hiss = ac.createGain();
    hiss.gain.value = 0;
    noise.connect(nb);
    nb.connect(hiss);

    // The programme's envelope opens the static, in proportion to it.
    const progRect = shaper(257, Math.abs);
    const progLp = lowpass(12);
    const progPos = shaper(513, (x) => Math.max(0, x));
    const hissAmt = ac.createGain();
    hissAmt.gain.value = 0.6 * st.staticAmt;
    grit.connect(progRect);
    progRect.connect(progLp);
    progLp.connect(progPos);
    progPos.connect(hissAmt);
    hissAmt.connect(hiss.gain);

    // The input's envelope, inverted: 1 - 9 * env, held at 0 from 1/9 on.
    const inRect = shaper(257, Math.abs);
    const smooth = lowpass(9 * Math.pow(0.08, st.patience));
    const inv = shaper(513, (x) => -Math.min(1, Math.max(0, 9 * x)));
    const speak = ac.createGain();
    speak.gain.value = 1;
    m.input.connect(inRect);
    inRect.connect(smooth);
    smooth.connect(inv);
    inv.connect(speak.gain);
    ringG.connect(speak);
    clean.connect(speak);
    hiss.connect(speak);
    const outG = ac.createGain();
    outG.gain.value = 2.2;
    speak.connect(outG);
    outG.connect(m.out);
    het.start();
    noise.start();

    // 3. apply().
    function apply() {
      const hz = 350 * Math.pow(9, st.tune);
      glide(band.frequency, hz, 0.05);
      glide(band2.frequency, 1.35 * hz, 0.05);
      glide(het.frequency, 0.53 * hz + 120, 0.08);
      glide(hetAmt.gain, 0.9 * st.whistle, 0.05);
      glide(clean.gain, 1 - 0.6 * st.whistle, 0.05);
      glide(mem.delayTime, echoLength(), 0.2);
      glide(again.gain, 0.8 * st.retell, 0.05);
      glide(hissAmt.gain, 0.6 * st.staticAmt, 0.05);
      glide(smooth.frequency, 9 * Math.pow(0.08, st.patience), 0.05);
    }
    apply();

    // 4. Timers: the tempo.
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm) return;
      lastBpm = m.bpm;
      apply();
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 200, label: 'Dial', flex: true });
    const g = scr.g;
    let tuning = false;
    let tuneKnob = null;

    // 6. Pointer: drag the needle.
    function needleTo(p) {
      st.tune = QV.clamp((p.x / scr.w - 0.08) / 0.84, 0, 1);
      if (tuneKnob) tuneKnob.set(st.tune);
      apply();
    }
    scr.canvas.addEventListener('pointerdown', function down(e) {
      tuning = true;
      scr.canvas.setPointerCapture(e.pointerId);
      needleTo(scr.pointer(e));
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (tuning) needleTo(scr.pointer(e));
    });
    function stop() {
      tuning = false;
    }
    scr.canvas.addEventListener('pointerup', stop);
    scr.canvas.addEventListener('pointercancel', stop);

    // 7. Nothing is kept beyond the controls.

    // 8. Colours and the frame.
    const C = {
      bg: m.color('screen'),
      ink: m.color('screen-ink'),
      alt: m.color('screen-alt'),
      dim: m.color('screen-dim'),
    };
    const STATIONS = ['HILVERSUM', 'LUXEMBOURG', 'KALUNDBORG', 'MOTALA', 'ATHLONE', 'DROITWICH'];
    let quiet = 0;
    let said = '';

    function font(k, u, bold) {
      return (bold ? 'bold ' : '') + Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function drawScale(W, H, u) {
      const x0 = 0.08 * W;
      const x1 = 0.92 * W;
      const y0 = 0.3 * H;
      const y1 = 0.62 * H;
      g.strokeStyle = C.dim;
      g.lineWidth = 1;
      g.beginPath();
      for (let k = 0; k <= 40; k++) {
        const x = x0 + (k / 40) * (x1 - x0);
        g.moveTo(x, y1);
        g.lineTo(x, y1 - (k % 5 === 0 ? 11 : 5) * u);
      }
      g.stroke();
      g.textAlign = 'center';
      g.font = font(9, u);
      for (let i = 0; i < STATIONS.length; i++) {
        const pos = (i + 0.5) / 6;
        const near = 1 - Math.min(1, 9 * Math.abs(pos - st.tune));
        g.fillStyle = QV.alpha(C.ink, 0.25 + 0.75 * near);
        g.fillText(STATIONS[i], x0 + pos * (x1 - x0), i % 2 ? y0 + 13 * u : y0);
      }
      const nx = x0 + st.tune * (x1 - x0);
      g.strokeStyle = C.alt;
      g.lineWidth = 2.5 * u;
      g.beginPath();
      g.moveTo(nx, y0 - 14 * u);
      g.lineTo(nx, y1 + 6 * u);
      g.stroke();
      g.fillStyle = C.alt;
      g.beginPath();
      g.arc(nx, y1 + 10 * u, 5 * u, 0, 2 * Math.PI);
      g.fill();
    }

    function drawLamp(label, cx, y, u, lit, lvl) {
      const w = 68 * u;
      const h = 16 * u;
      g.fillStyle = lit ? QV.alpha(C.alt, 0.4 + Math.min(0.6, 2 * lvl)) : QV.alpha(C.dim, 0.6);
      g.fillRect(cx - w / 2, y - h / 2, w, h);
      g.fillStyle = lit ? C.bg : C.ink;
      g.textAlign = 'center';
      g.font = font(10, u, true);
      g.fillText(label, cx, y + 3.5 * u);
    }

    m.frame(function draw(t, dt) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.8 * H) / 360;
      const playing = m.inLevel > 0.05;
      const speaking = !playing && m.outLevel > 0.02;
      quiet = playing ? 0 : quiet + dt;
      if (playing) said = 'after you.';
      else if (speaking) said = quiet > 3 ? 'as I was saying,' : 'if I may\u2026';
      else said = 'no, please. you first.';
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawScale(W, H, u);
      drawLamp('YOU', 0.3 * W, 0.74 * H, u, playing, m.inLevel);
      drawLamp('RADIO', 0.7 * W, 0.74 * H, u, speaking, m.outLevel);
      if (speaking && st.staticAmt > 0.02) {
        g.fillStyle = QV.alpha(C.ink, 0.5);
        for (let k = 0; k < 40; k++) g.fillRect(Math.random() * W, Math.random() * 0.16 * H, 2 * u, u);
      }
      g.fillStyle = QV.alpha(C.ink, 0.9);
      g.textAlign = 'center';
      g.font = font(11, u);
      g.fillText(said, W / 2, 0.74 * H + 12 * u);
      g.fillStyle = C.dim;
      g.textAlign = 'left';
      g.font = font(10, u);
      g.fillText('drag the needle \u00b7 then stop playing', 8 * u, H - 7 * u);
    });

    // 9. Controls, last.
    const set = m.section('Set', { cols: 3 });
    tuneKnob = set.knob({
      label: 'Tune',
      min: 0,
      max: 1,
      value: 0.45,
      fmt: function station(v) {
        return Math.round(350 * Math.pow(9, v)) + ' Hz';
      },
      onChange: function tune(v) {
        st.tune = v;
        apply();
      },
    });
    function pctKnob(label, value, change) {
      set.knob({ label, min: 0, max: 1, value, fmt: QV.fmt.pct, onChange: change });
    }
    pctKnob('Patience', 0.4, function patience(v) {
      st.patience = v;
      apply();
    });
    pctKnob('Retell', 0.5, function retell(v) {
      st.retell = v;
      apply();
    });
    pctKnob('Whistle', 0.3, function whistle(v) {
      st.whistle = v;
      apply();
    });
    pctKnob('Static', 0.3, function staticKnob(v) {
      st.staticAmt = v;
      apply();
    });
    set.knob({
      label: 'Memory',
      min: 0.1,
      max: 4,
      value: 0.75,
      curve: 'exp',
      fmt: QV.fmt.ms,
      onChange: function memory(v) {
        st.memory = v;
        apply();
      },
    });
    const clock = m.section('Clock', { cols: 1 });
    clock.select({
      label: 'Sync',
      options: Object.keys(SYNC),
      value: '1/2',
      onChange: function sync(v) {
        st.sync = v;
        apply();
      },
    });
  },
});
