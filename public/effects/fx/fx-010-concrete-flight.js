// Concrete Flight
//
// Five resonant band-passes, one per landing of a stairwell drawn as a floor
// plan: a landing's place left to right is its pitch, bottom to top its
// level. With In Key the pitches snap to the page's key and scale. The sum
// returns through a short delay whose length is the path through the
// landings, so the building flutters.
//
// Several landings can share one pitch (In Key snaps close points together,
// and saved data may stack all five), so the return is held to half the
// inverse of the summed landing gains: the loop never gains more than 0.9 a
// pass. The return starts closed and the landing gains start at their
// targets, so nothing rings up before the first glides arrive. The grit
// curve is built at boot as well as on every change.
QV.define({
  kind: 'effect',
  title: 'Concrete Flight',
  blurb:
    'A stairwell in a concrete block, five landings high. Each landing rings at its own pitch, snapped to ' +
    'the key if you like, and the sound you play climbs between them and flutters back down the shortest ' +
    'way through. Drag the landings around the floor plan: left is low, right is high, up is loud. The ' +
    'caretaker keeps a log.',
  thoughts: [
    'five band-passes and a floor plan',
    'the echo is the length of the walk between them',
    'in key, the building hums the page',
    'the caretaker notices everything and fixes nothing',
  ],
  mix: 0.7,
  skin: 'textmode',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const P = 5;
    const LOG = [
      'floor 4. the bike again.',
      'lift: out of order.',
      'someone is frying onions.',
      'floor 9 light: flickers.',
      'who has the roof key.',
      'damp on 2. growing.',
      'it hums when it rains.',
      'door B does not close.',
      'note to self: listen less.',
    ];
    const pts = [];
    for (let i = 0; i < P; i++) {
      const x = 0.12 + 0.19 * i + m.range(-0.04, 0.04);
      const y = m.range(0.35, 0.8);
      pts.push({ x, y });
    }
    let logAt = m.int(0, 8);
    const st = { concrete: 0.55, flutter: 0.35, grit: 0.25, height: 0, inKey: true, floors: 5 };
    let pathLen = 0;
    let key = '';
    const order = [0, 1, 2, 3, 4];
    const hzOf = new Float64Array(P);

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function pitch(x) {
      let hz = 90 * Math.pow(4200 / 90, QV.clamp(x, 0, 1)) * Math.pow(2, st.height / 12);
      if (st.inKey) hz = QV.mtof(m.quantize(Math.round(QV.ftom(hz))));
      return QV.clamp(hz, 40, 9000);
    }

    function gainOf(i) {
      return i < st.floors ? 0.2 + 0.75 * pts[i].y : 0;
    }

    // How much of the bank sounds at hz: every live landing's gain times
    // its band-pass's response there (1 at its own pitch).
    function bankAt(hz) {
      const q = 2 + 34 * st.concrete;
      let sum = 0;
      for (let i = 0; i < st.floors && i < P; i++) {
        const r = hz / hzOf[i] - hzOf[i] / hz;
        sum += gainOf(i) / Math.sqrt(1 + q * q * r * r);
      }
      return sum;
    }

    // The most the bank passes at any pitch: landings add up only where
    // they share a band. Read at each live landing's pitch and halfway
    // (geometrically) between neighbouring pitches, where two overlapping
    // bands add up most.
    function bankPeak() {
      const live = [];
      for (let i = 0; i < st.floors && i < P; i++) live.push(hzOf[i]);
      live.sort((a, b) => a - b);
      let most = 0;
      for (let k = 0; k < live.length; k++) {
        most = Math.max(most, bankAt(live[k]));
        if (k > 0) most = Math.max(most, bankAt(Math.sqrt(live[k - 1] * live[k])));
      }
      return most;
    }

    // The return, held so that the whole loop stays under 0.9 a pass even
    // when every live landing sits on one pitch; landings on pitches apart
    // do not hold it back.
    function returnGain() {
      const S = bankPeak();
      const want = 0.45 * st.flutter;
      return S > 0 ? Math.min(want, 0.5 / S) : want;
    }

    function wallTime() {
      return QV.clamp(0.012 + 0.09 * pathLen, 0.012, 0.45);
    }

    // 2. The graph: grit -> bank -> five band/gain/pan -> sum -> makeup;
    //    sum -> wall -> wlp -> fb -> bank.
    const pre = ac.createWaveShaper();
    const bank = ac.createGain();
    bank.gain.value = 1;
    const sum = ac.createGain();
    sum.gain.value = 1;
    const makeup = ac.createGain();
    makeup.gain.value = 1.5;
    const wall = ac.createDelay(0.5);
    const wlp = ac.createBiquadFilter();
    wlp.type = 'lowpass';
    wlp.frequency.value = 3200;
    wlp.Q.value = -3;
    const fb = ac.createGain();
    fb.gain.value = 0;
    m.input.connect(pre);
    pre.connect(bank);
    const voices = [];
    for (let i = 0; i < P; i++) {
      const f = ac.createBiquadFilter();
      f.type = 'bandpass';
      f.frequency.value = pitch(pts[i].x);
      f.Q.value = 2 + 34 * st.concrete;
      const gn = ac.createGain();
      gn.gain.value = gainOf(i);
      const pan = ac.createStereoPanner();
      pan.pan.value = (1.2 * i) / 4 - 0.6;
      bank.connect(f);
      f.connect(gn);
      gn.connect(pan);
      pan.connect(sum);
      voices.push({ f, g: gn });
    }
    sum.connect(makeup);
    makeup.connect(m.out);
    sum.connect(wall);
    wall.connect(wlp);
    wlp.connect(fb);
    fb.connect(bank);

    function buildGrit() {
      const k = 1 + 7 * st.grit;
      const c = new Float32Array(512);
      const norm = Math.tanh(k);
      for (let i = 0; i < 512; i++) {
        const x = (2 * i) / 511 - 1;
        c[i] = (Math.tanh(k * x) / norm) * (1 - 0.3 * st.grit);
      }
      pre.curve = c;
    }
    buildGrit();

    // 3. apply().
    function measurePath() {
      order.sort((a, b) => pts[a].x - pts[b].x);
      let len = 0;
      for (let k = 1; k < P; k++) {
        const a = order[k - 1];
        const b = order[k];
        if (a >= st.floors || b >= st.floors) continue;
        const dx = pts[b].x - pts[a].x;
        const dy = 0.6 * (pts[b].y - pts[a].y);
        len += Math.sqrt(dx * dx + dy * dy);
      }
      pathLen = len;
    }

    function apply() {
      measurePath();
      for (let i = 0; i < P; i++) {
        const v = voices[i];
        hzOf[i] = pitch(pts[i].x);
        glide(v.f.frequency, hzOf[i], 0.04);
        glide(v.f.Q, 2 + 34 * st.concrete, 0.05);
        glide(v.g.gain, gainOf(i), 0.04);
      }
      glide(wall.delayTime, wallTime(), 0.1);
      glide(fb.gain, returnGain(), 0.05);
      glide(makeup.gain, 1.4 + 1.6 * st.concrete, 0.05);
      key = m.root + ' ' + m.scale;
    }
    wall.delayTime.value = 0.012;
    apply();

    // 4. Timers: the key, and the caretaker's log.
    let readout = null;
    m.every(0.5, function watchKey() {
      if (st.inKey && m.root + ' ' + m.scale !== key) apply();
    });
    m.every(7, function nextEntry() {
      logAt = (logAt + 1) % LOG.length;
      if (readout) readout.set(LOG[logAt]);
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 210, label: 'Floor Plan', flex: true });
    const g = scr.g;
    let grabbed = -1;

    // 6. Pointer: the nearest live landing follows the pointer.
    function moveTo(i, p) {
      pts[i].x = QV.clamp(p.x / scr.w, 0.03, 0.97);
      pts[i].y = QV.clamp(1 - p.y / scr.h, 0.05, 0.95);
      apply();
    }
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      let best = -1;
      let bestD = Infinity;
      for (let i = 0; i < st.floors; i++) {
        const dx = pts[i].x * scr.w - p.x;
        const dy = (1 - pts[i].y) * scr.h - p.y;
        const d = dx * dx + dy * dy;
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
      if (best < 0) return;
      grabbed = best;
      scr.canvas.setPointerCapture(e.pointerId);
      moveTo(grabbed, p);
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (grabbed >= 0) moveTo(grabbed, scr.pointer(e));
    });
    function release() {
      grabbed = -1;
    }
    scr.canvas.addEventListener('pointerup', release);
    scr.canvas.addEventListener('pointercancel', release);

    // 7. Kept data: the five landings.
    function num(v) {
      return typeof v === 'number' && Number.isFinite(v) ? v : 0.5;
    }
    m.keep(
      function savePoints() {
        return pts.map((p) => [Math.round(p.x * 1000) / 1000, Math.round(p.y * 1000) / 1000]);
      },
      function loadPoints(data) {
        if (!Array.isArray(data)) return;
        for (let i = 0; i < P && i < data.length; i++) {
          const d = data[i];
          if (!Array.isArray(d)) continue;
          pts[i].x = QV.clamp(num(d[0]), 0.03, 0.97);
          pts[i].y = QV.clamp(num(d[1]), 0.05, 0.95);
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

    function font(k, u) {
      return Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function drawPlan(W, H, u) {
      g.strokeStyle = QV.alpha(C.dim, 0.5);
      g.lineWidth = u;
      g.beginPath();
      for (let k = 1; k <= 6; k++) {
        g.moveTo(0, (k / 7) * H);
        g.lineTo(W, (k / 7) * H);
      }
      for (let k = 1; k <= 4; k++) {
        g.moveTo((k / 5) * W, 0);
        g.lineTo((k / 5) * W, H);
      }
      g.stroke();
    }

    function drawNetwork(t, W, H, u, lvl) {
      g.strokeStyle = QV.alpha(C.ink, 0.35 + 0.6 * lvl);
      g.lineWidth = (1 + 3 * st.flutter) * u;
      g.beginPath();
      let n = 0;
      for (let k = 0; k < P; k++) {
        const i = order[k];
        if (i >= st.floors) continue;
        const x = pts[i].x * W;
        const y = (1 - pts[i].y) * H;
        if (n === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
        n++;
      }
      g.stroke();
      g.fillStyle = C.alt;
      let prev = -1;
      let link = 0;
      for (let k = 0; k < P; k++) {
        const i = order[k];
        if (i >= st.floors) continue;
        if (prev >= 0) {
          const f = (t * (0.4 + 1.5 * lvl) + 0.37 * link) % 1;
          const x = (pts[prev].x + (pts[i].x - pts[prev].x) * f) * W;
          const y = (1 - (pts[prev].y + (pts[i].y - pts[prev].y) * f)) * H;
          g.beginPath();
          g.arc(x, y, 2.5 * u, 0, 2 * Math.PI);
          g.fill();
          link++;
        }
        prev = i;
      }
    }

    function drawLandings(W, H, u, lvl) {
      g.textAlign = 'center';
      g.font = font(9, u);
      for (let i = 0; i < st.floors; i++) {
        const x = pts[i].x * W;
        const y = (1 - pts[i].y) * H;
        let r = (7 + 7 * pts[i].y + 5 * lvl) * u;
        if (grabbed === i) r *= 1.3;
        g.strokeStyle = C.ink;
        g.lineWidth = 1.5 * u;
        g.beginPath();
        g.arc(x, y, r, 0, 2 * Math.PI);
        g.stroke();
        g.fillStyle = QV.alpha(C.alt, 0.35 + 0.6 * lvl);
        g.beginPath();
        g.arc(x, y, 0.55 * r, 0, 2 * Math.PI);
        g.fill();
        g.fillStyle = C.ink;
        const label = st.inKey ? QV.noteName(Math.round(QV.ftom(hzOf[i]))) : String(Math.round(hzOf[i]));
        g.fillText(label, x, y - r - 4 * u);
      }
    }

    m.frame(function draw(t) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W, 1.7 * H) / 360;
      const lvl = Math.min(1, 3 * m.outLevel);
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawPlan(W, H, u);
      drawNetwork(t, W, H, u, lvl);
      drawLandings(W, H, u, lvl);
      g.fillStyle = C.dim;
      g.font = font(10, u);
      g.textAlign = 'left';
      g.fillText('drag the landings: low \u2194 high, quiet \u2195 loud', 6 * u, H - 6 * u);
      g.textAlign = 'right';
      g.fillText('path ' + Math.round(343 * (0.012 + 0.09 * pathLen)) + ' m', W - 6 * u, 13 * u);
    });

    // 9. Controls, last.
    const building = m.section('Building', { cols: 5 });
    building.knob({
      label: 'Concrete',
      min: 0,
      max: 1,
      value: 0.55,
      fmt: QV.fmt.pct,
      onChange: function concrete(v) {
        st.concrete = v;
        apply();
      },
    });
    building.knob({
      label: 'Flutter',
      min: 0,
      max: 1,
      value: 0.35,
      fmt: QV.fmt.pct,
      onChange: function flutter(v) {
        st.flutter = v;
        apply();
      },
    });
    building.knob({
      label: 'Grit',
      min: 0,
      max: 1,
      value: 0.25,
      fmt: QV.fmt.pct,
      onChange: function gritKnob(v) {
        st.grit = v;
        buildGrit();
      },
    });
    building.knob({
      label: 'Height',
      min: -12,
      max: 12,
      value: 0,
      step: 1,
      fmt: QV.fmt.st,
      onChange: function height(v) {
        st.height = v;
        apply();
      },
    });
    building.knob({
      label: 'Landings',
      min: 2,
      max: 5,
      value: 5,
      step: 1,
      fmt: QV.fmt.int,
      onChange: function landings(v) {
        st.floors = QV.clamp(Math.round(v), 2, 5);
        apply();
      },
    });
    const caretaker = m.section('Caretaker', { cols: 3 });
    caretaker.toggle({
      label: 'In Key',
      value: true,
      onChange: function inKey(v) {
        st.inKey = !!v;
        apply();
      },
    });
    caretaker.select({
      label: 'Scale',
      options: m.scaleNames,
      value: m.scale,
      onChange: function scale(v) {
        m.setScale(v);
        apply();
      },
    });
    readout = caretaker.readout({ label: 'Log', value: LOG[logAt] });
  },
});
