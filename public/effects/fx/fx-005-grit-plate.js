// Grit Plate
//
// A wave shaper whose transfer curve is the running sum of twenty strip
// temperatures: the quiet part of the signal on the left of the plate, the
// loud part on the right. Where a strip is hot the curve steepens and, on
// every other point, roughens. The heat spreads to its neighbours and cools
// on a timer, so the distortion keeps moving; input-following noise adds
// grit on top.
//
// The curve is built once at boot, after the first apply(), and then only
// when the metal marks it dirty, at most every 0.3 s. The rectifier of the
// noise follower has an odd number of points, so an input of exactly 0
// lands on a point of 0 and silence brings no hiss.
QV.define({
  kind: 'effect',
  title: 'Grit Plate',
  blurb:
    'Your sound is pressed against a metal plate with twenty strips, quiet on the left and loud on the ' +
    'right. Touch the plate to heat a strip: wherever it is hot the sound bends harder and turns rough. ' +
    'The heat spreads and cools by itself, so the grit never sits still, and a little hot noise follows ' +
    'whatever you play.',
  thoughts: [
    'the transfer curve is a row of temperatures',
    'hot metal is rough metal',
    'heat wanders, so the distortion wanders',
    'three hot spots deserve a compliment',
  ],
  mix: 1,
  skin: 'sulfur',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const N = 20;
    const heat = new Float64Array(N);
    for (let i = 0; i < N; i++) heat[i] = Math.max(0, 0.5 - 0.12 * Math.abs(i - 12.4));
    const st = { drive: 0.45, cool: 0.4, tone: 0.7, bias: 0.15, salt: 0.3 };
    let dirty = true;
    let joy = 0;
    let burning = false;
    const curve = new Float32Array(1024);
    const sums = new Float64Array(513);

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function rectifier(n) {
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) c[i] = Math.abs((2 * i) / (n - 1) - 1);
      return c;
    }

    // 2. The graph: pre -> heat shaper -> dc -> post -> trim -> out; the
    //    input's envelope opens a gate of high noise back into pre.
    const pre = ac.createGain();
    pre.gain.value = 0.7 + 1.6 * st.drive;
    const shaper = ac.createWaveShaper();
    const dc = ac.createBiquadFilter();
    dc.type = 'highpass';
    dc.frequency.value = 25;
    dc.Q.value = -3;
    const post = ac.createBiquadFilter();
    post.type = 'lowpass';
    post.Q.value = -3;
    post.frequency.value = 700 * Math.pow(22, st.tone);
    const trim = ac.createGain();
    trim.gain.value = 0.95 - 0.35 * st.drive;
    m.input.connect(pre);
    pre.connect(shaper);
    shaper.connect(dc);
    dc.connect(post);
    post.connect(trim);
    trim.connect(m.out);

    const rect = ac.createWaveShaper();
    rect.curve = rectifier(257);
    const env = ac.createBiquadFilter();
    env.type = 'lowpass';
    env.frequency.value = 30;
    env.Q.value = -3;
    const envAmt = ac.createGain();
    envAmt.gain.value = 0.5 * st.salt;
    const noise = ac.createBufferSource();
    noise.buffer = m.noiseBuffer;
    noise.loop = true;
    const nhp = ac.createBiquadFilter();
    nhp.type = 'highpass';
    nhp.frequency.value = 1800;
    nhp.Q.value = -3;
    const grit = ac.createGain();
    grit.gain.value = 0;
    m.input.connect(rect);
    rect.connect(env);
    env.connect(envAmt);
    envAmt.connect(grit.gain);
    noise.connect(nhp);
    nhp.connect(grit);
    grit.connect(pre);
    noise.start();

    // The heat curve: a running sum of slopes that fall toward the loud end
    // and rise where the plate is hot, scaled to end just under 0.88.
    function buildCurve() {
      let acc = 0;
      sums[0] = 0;
      for (let i = 1; i <= 512; i++) {
        const a = i / 512;
        const h = heat[Math.min(N - 1, Math.floor(N * a))];
        const w = i % 2 === 1 ? 1 : 0.25 + 0.75 * (1 - h);
        acc += Math.exp(-3.2 * st.drive * a) * (1 + 3.5 * h * w);
        sums[i] = acc;
      }
      const k = acc === 0 ? 1 : 0.88 / acc;
      for (let i = 0; i <= 512; i++) {
        const v = k * sums[i];
        if (512 + i < 1024) curve[512 + i] = v;
        curve[512 - i] = -v * (1 - (0.5 * st.bias * i) / 512);
      }
      shaper.curve = curve;
      dirty = false;
    }

    // 3. apply().
    function apply() {
      glide(pre.gain, 0.7 + 1.6 * st.drive, 0.03);
      glide(trim.gain, 0.95 - 0.35 * st.drive, 0.03);
      glide(post.frequency, 700 * Math.pow(22, st.tone), 0.04);
      glide(envAmt.gain, 0.5 * st.salt, 0.05);
    }
    apply();
    buildCurve();

    // 4. Timers: the metal spreads and cools; a dirty curve is rebuilt.
    const next = new Float64Array(N);
    m.every(0.12, function metal() {
      const k = 0.08 + 0.25 * st.cool;
      const leak = 1 - 0.035 * st.cool;
      let change = 0;
      for (let i = 0; i < N; i++) {
        const left = i > 0 ? heat[i - 1] : heat[i];
        const right = i < N - 1 ? heat[i + 1] : heat[i];
        let v = (heat[i] + k * (left + right - 2 * heat[i])) * leak;
        if (v < 0.004) v = 0;
        next[i] = v;
      }
      for (let i = 0; i < N; i++) {
        change += Math.abs(next[i] - heat[i]);
        heat[i] = next[i];
      }
      if (change > 0.004) dirty = true;
    });
    m.every(0.3, function rebuild() {
      if (dirty) buildCurve();
    });

    // 5. The screen.
    const scr = m.screen({ w: 340, h: 210, label: 'Plate', flex: true });
    const g = scr.g;

    function hotRuns() {
      let runs = 0;
      let inRun = false;
      for (let i = 0; i < N; i++) {
        const hot = heat[i] > 0.45;
        if (hot && !inRun) runs++;
        inRun = hot;
      }
      return runs;
    }

    function burn(p) {
      const W = scr.w;
      const H = scr.h;
      const i = QV.clamp(Math.floor((N * p.x) / W), 0, N - 1);
      const amount = 0.25 + 0.5 * (1 - p.y / H);
      heat[i] = Math.min(1, heat[i] + 0.5 * amount);
      if (i > 0) heat[i - 1] = Math.min(1, heat[i - 1] + 0.15 * amount);
      if (i < N - 1) heat[i + 1] = Math.min(1, heat[i + 1] + 0.15 * amount);
      dirty = true;
      if (hotRuns() >= 3 && joy === 0) joy = 1;
    }

    // 6. Pointer: heat the plate while pressed.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      burning = true;
      scr.canvas.setPointerCapture(e.pointerId);
      burn(scr.pointer(e));
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (burning) burn(scr.pointer(e));
    });
    function stop() {
      burning = false;
    }
    scr.canvas.addEventListener('pointerup', stop);
    scr.canvas.addEventListener('pointercancel', stop);

    // 7. Kept data: the twenty heats as whole numbers.
    m.keep(
      function saveHeat() {
        return Array.from(heat, (h) => Math.round(99 * h));
      },
      function loadHeat(data) {
        if (!Array.isArray(data)) return;
        for (let i = 0; i < N && i < data.length; i++) {
          const v = data[i];
          heat[i] = typeof v === 'number' && Number.isFinite(v) ? QV.clamp(v / 99, 0, 1) : 0;
        }
        dirty = true;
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
    const wave = new Float32Array(64);

    function font(k, u, bold) {
      return (bold ? 'bold ' : '') + Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function drawStrips(W, H, u) {
      const sw = W / N;
      const base = 0.82 * H;
      const lvl = Math.min(1, 2.2 * m.inLevel);
      for (let i = 0; i < N; i++) {
        const h = heat[i];
        const top = base - H * (0.12 + 0.6 * h);
        const x = i * sw + u;
        const w = Math.max(0, sw - 2 * u);
        g.fillStyle = QV.mix(C.dim, C.alt, Math.min(1, 1.3 * h));
        g.fillRect(x, top, w, base - top);
        if ((i + 0.5) / N < lvl) {
          g.fillStyle = QV.alpha(C.ink, 0.5);
          g.fillRect(x, base - 1.5 * u, w, 3 * u);
        }
        if (st.salt > 0.02) {
          g.fillStyle = QV.alpha(C.ink, 0.5 * st.salt);
          for (let k = 0; k < 3; k++) {
            const sx = x + (((7 * i + 13 * k) % 10) / 10) * w;
            const sy = top + ((5 * i + 11 * k) % 9) * u;
            g.fillRect(sx, sy, 1.5 * u, 1.5 * u);
          }
        }
      }
    }

    function drawWave(W, H, u) {
      m.outWave(wave);
      g.strokeStyle = C.ink;
      g.lineWidth = 1.6 * u;
      g.beginPath();
      for (let k = 0; k < wave.length; k++) {
        const x = (k / (wave.length - 1)) * W;
        const y = 0.14 * H - QV.clamp(wave[k], -1, 1) * 0.11 * H;
        if (k === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      g.stroke();
    }

    function drawJoy(t, W, H, u) {
      g.globalAlpha = joy;
      g.fillStyle = C.alt;
      g.textAlign = 'center';
      g.font = font(22, u, true);
      g.fillText('NICE.', W / 2, 0.36 * H);
      for (let k = 0; k < 10; k++) {
        const a = 0.63 * k + t;
        const x = W / 2 + Math.cos(a) * (1 - joy) * 0.4 * W;
        const y = 0.34 * H + Math.sin(a) * (1 - joy) * 0.3 * H;
        g.fillRect(x - 1.5 * u, y - 1.5 * u, 3 * u, 3 * u);
      }
      g.globalAlpha = 1;
    }

    m.frame(function draw(t, dt) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.6 * H) / 340;
      joy = Math.max(0, joy - 0.5 * dt);
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawStrips(W, H, u);
      drawWave(W, H, u);
      g.fillStyle = C.dim;
      g.font = font(10, u);
      const under = 0.82 * H + 13 * u;
      g.textAlign = 'left';
      g.fillText('QUIET', 4 * u, under);
      g.textAlign = 'right';
      g.fillText('LOUD', W - 4 * u, under);
      g.textAlign = 'center';
      g.fillText('touch the plate to heat it', W / 2, H - 6 * u);
      if (joy > 0) drawJoy(t, W, H, u);
    });

    // 9. Controls, last.
    const plate = m.section('Plate', { cols: 5 });
    plate.knob({
      label: 'Drive',
      min: 0,
      max: 1,
      value: 0.45,
      fmt: QV.fmt.pct,
      onChange: function drive(v) {
        st.drive = v;
        dirty = true;
        apply();
      },
    });
    plate.knob({
      label: 'Salt',
      min: 0,
      max: 1,
      value: 0.3,
      fmt: QV.fmt.pct,
      onChange: function salt(v) {
        st.salt = v;
        apply();
      },
    });
    plate.knob({
      label: 'Cool',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function cool(v) {
        st.cool = v;
      },
    });
    plate.knob({
      label: 'Bias',
      min: 0,
      max: 1,
      value: 0.15,
      fmt: QV.fmt.pct,
      onChange: function bias(v) {
        st.bias = v;
        dirty = true;
      },
    });
    plate.knob({
      label: 'Tone',
      min: 0,
      max: 1,
      value: 0.7,
      fmt: QV.fmt.pct,
      onChange: function tone(v) {
        st.tone = v;
        apply();
      },
    });
  },
});
