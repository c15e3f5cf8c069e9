// Bin Shaft
//
// A falling echo line: nine floors of a rubbish chute, always in series.
// The sound passes floor k at T·((k + 1)/n)^p after it was dropped and
// reaches the bins at T, so one knob (Gravity) turns an even multi-tap echo
// into one whose repeats speed up as they fall (p = 0.5) or slow down as if
// drifting up (p = 2). Each floor darkens the sound further and taps it out
// left and right in turn; what reaches the bottom is squashed into the bins
// and part of it is recycled to the top. A floor can be jammed; a caretaker
// comments on what goes on.
//
// The timers count in whole ticks, so an emptying lasts exactly six tenths
// and a shake stops at rest instead of below it. The recycling gain starts
// at its value, so the loop is never at full strength before the first
// glide reaches the engine.
QV.define({
  kind: 'effect',
  title: 'Bin Shaft',
  blurb:
    'Your sound is dropped down the rubbish chute of a council block. It passes nine floors on the way ' +
    'down, each one answering a little darker, left and right in turn, and lands in the bins with a ' +
    'thud; some of it comes back up. Gravity decides whether the echoes speed up as they fall or float ' +
    'back up. Tap a floor to jam it, tap the bins to empty them, drag to shake the whole shaft.',
  thoughts: [
    'nine floors, one fall time',
    'gravity is just an exponent',
    'the bins always land on the beat',
    'someone keeps throwing the same mattress down',
    'the caretaker has opinions about all of it',
  ],
  mix: 0.5,
  skin: 'council',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const FALL = { '1/8': 0.5, '1/4': 1, '1/2': 2, '1 Bar': 4, '2 Bars': 8, Free: 0 };
    const st = { gravity: 1, grime: 0.4, recycle: 0.25, floors: 9, free: 1.2, fall: '1/2' };
    const jam = new Uint8Array(9);
    let shake = 0;
    let emptyTicks = 0;
    let shaking = false;
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function fallTime() {
      const beats = FALL[st.fall] || 0;
      const bpm = m.bpm > 0 ? m.bpm : 120;
      return QV.clamp(beats > 0 ? (beats * 60) / bpm : st.free, 0.12, 6);
    }

    function exponent() {
      return Math.pow(2, -st.gravity);
    }

    function label(k) {
      return 14 - k + 'F';
    }

    // 2. The graph: hatch -> nine floors in series -> bottom -> bins, and
    //    bottom -> loop -> the top floor.
    const hatch = ac.createGain();
    hatch.gain.value = 1;
    m.input.connect(hatch);
    const panL = ac.createStereoPanner();
    panL.pan.value = -0.35;
    const panR = ac.createStereoPanner();
    panR.pan.value = 0.35;
    panL.connect(m.out);
    panR.connect(m.out);
    const floors = [];
    for (let k = 0; k < 9; k++) {
      const d = ac.createDelay(6.5);
      d.delayTime.value = 0.1;
      const lp = ac.createBiquadFilter();
      lp.type = 'lowpass';
      lp.Q.value = -3;
      lp.frequency.value = 12000;
      const tap = ac.createGain();
      tap.gain.value = 0;
      const pass = ac.createGain();
      pass.gain.value = 1;
      if (k === 0) hatch.connect(d);
      else floors[k - 1].pass.connect(d);
      d.connect(lp);
      lp.connect(tap);
      lp.connect(pass);
      tap.connect(k % 2 === 0 ? panL : panR);
      floors.push({ d, lp, tap, pass });
    }
    const bottom = ac.createGain();
    bottom.gain.value = 1;
    floors[8].pass.connect(bottom);
    const loop = ac.createGain();
    loop.gain.value = 0.85 * st.recycle;
    bottom.connect(loop);
    loop.connect(floors[0].d);
    const crush = ac.createWaveShaper();
    crush.curve = crushCurve();
    const thud = ac.createBiquadFilter();
    thud.type = 'lowpass';
    thud.frequency.value = 190;
    thud.Q.value = 6;
    const bins = ac.createGain();
    bins.gain.value = 0.32;
    bottom.connect(crush);
    crush.connect(thud);
    thud.connect(bins);
    bins.connect(m.out);

    function crushCurve() {
      const n = 512;
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const x = (2 * i) / (n - 1) - 1;
        c[i] = Math.tanh(3 * x) / Math.tanh(3);
      }
      return c;
    }

    // 3. apply(): gaps, tone, taps and the recycling.
    function gap(k, T, p, n) {
      if (k >= n) return 0.003;
      return Math.max(0.004, T * Math.pow((k + 1) / n, p) - T * Math.pow(k / n, p));
    }

    function apply() {
      const T = fallTime();
      const p = exponent();
      const n = st.floors;
      const rattled = shake > 0.01;
      for (let k = 0; k < 9; k++) {
        const f = floors[k];
        const live = k < n;
        let time = gap(k, T, p, n);
        if (live && rattled) time *= 1 + (Math.random() - 0.5) * 0.05 * shake;
        glide(f.d.delayTime, Math.min(time, 6.4), rattled ? 0.015 : 0.08);
        const cut = live ? QV.clamp(14000 * Math.pow(1 - 0.42 * st.grime, k + 1), 300, 16000) : 18000;
        glide(f.lp.frequency, cut, 0.05);
        const jammed = live && jam[k] === 1;
        glide(f.tap.gain, live ? 0.55 * Math.pow(0.88, k) * (jammed ? 1.7 : 1) : 0, 0.03);
        glide(f.pass.gain, jammed ? 0.1 : 1, 0.03);
      }
      if (emptyTicks > 0) glide(loop.gain, 0, 0.02);
      else glide(loop.gain, 0.85 * st.recycle, 0.1);
    }
    apply();

    // The caretaker's line.
    const POOLS = {
      idle: [
        'quiet tonight.',
        "lift's out again.",
        'nobody throws anything after ten.',
        'smells of bleach. good.',
        'listening for the hatch.',
      ],
      busy: ['there it goes.', 'nine, eight, seven…', 'who throws away a whole chord?', 'mind your heads.', 'that one bounced.'],
      loud: ['BIG ONE.', "that'll wake 4B.", 'that was a drum kit. whole.'],
      up: ["things are going UP. I don't like it.", "it's going back to the flats."],
      round: ['it keeps coming back up. like the lift music.', 'same bag again. I know that bag.'],
    };
    const talk = { line: 'listening for the hatch.', age: 0, last: 'listening for the hatch.' };
    let pick = 0;

    function say(line) {
      talk.line = line;
      talk.last = line;
      talk.age = 0;
    }

    function topJam() {
      for (let k = 0; k < st.floors; k++) if (jam[k]) return k;
      return -1;
    }

    function poolName() {
      if (st.gravity < -0.2) return 'up';
      if (m.inLevel > 0.45) return 'loud';
      if (m.inLevel > 0.03) return st.recycle > 0.6 && pick % 2 === 1 ? 'round' : 'busy';
      return 'idle';
    }

    // 4. Timers: tempo, emptying and shake, the caretaker.
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm) return;
      lastBpm = m.bpm;
      if ((FALL[st.fall] || 0) > 0) apply();
    });
    m.every(0.1, function settle() {
      if (emptyTicks > 0) {
        emptyTicks -= 1;
        if (emptyTicks === 0) apply();
      }
      if (shake > 0 && !shaking) {
        shake = Math.max(0, shake - 0.25);
        apply();
      }
    });
    m.every(5, function caretaker() {
      pick += 1;
      const jammed = topJam();
      if (jammed >= 0 && pick % 3 === 0) {
        say(label(jammed) + ': mattress. again.');
        return;
      }
      const pool = POOLS[poolName()];
      let i = (7 * pick + m.seed) % pool.length;
      if (pool[i] === talk.last) i = (i + 1) % pool.length;
      say(pool[i]);
    });

    // 5. The screen and its drawing state.
    const scr = m.screen({ w: 360, h: 220, label: 'Chute', flex: true });
    const g = scr.g;
    const PARCELS = 24;
    const parcels = [];
    const flash = new Float32Array(10);
    const doors = new Float32Array(9);
    let pile = 0;
    let binFlash = 0;
    const DUST = 90;
    const dustX = new Float32Array(DUST);
    const dustY = new Float32Array(DUST);
    const dustVX = new Float32Array(DUST);
    const dustVY = new Float32Array(DUST);
    const dustLife = new Float32Array(DUST);
    let dustN = 0;
    const GRIME = 56;
    const grimeSide = new Uint8Array(GRIME);
    const grimeA = new Float32Array(GRIME);
    const grimeX = new Float32Array(GRIME);
    const grimeSize = new Float32Array(GRIME);
    const gr = m.rng(14);
    for (let i = 0; i < GRIME; i++) {
      grimeSide[i] = Math.floor(4 * gr());
      grimeA[i] = 2 * gr() - 1;
      grimeX[i] = gr();
      grimeSize[i] = 0.6 + 1.6 * gr();
    }
    const wave = new Float32Array(2048);
    let ox = 0;
    let oy = 0;
    let clockT = 0;
    let lastDrop = -9;

    function scaleAt(x) {
      return 0.17 + 0.83 * Math.pow(Math.max(0, 1 - x / st.floors), 1.3);
    }

    function rectAt(x) {
      const W = scr.w;
      const H = scr.h;
      const sc = scaleAt(x);
      const w = 0.92 * W * sc;
      const h = 0.8 * H * sc;
      const cx = W / 2 + ox * sc;
      const cy = 0.52 * H + oy * sc;
      return { x: cx - w / 2, y: cy - h / 2, w, h, cx, cy, sc };
    }

    function depthOf(p) {
      const W = scr.w;
      const H = scr.h;
      const s = Math.min(1, Math.max(Math.abs(p.x - W / 2) / (0.46 * W), Math.abs(p.y - 0.52 * H) / (0.4 * H)));
      return st.floors * (1 - Math.pow(QV.clamp((s - 0.17) / 0.83, 0, 1), 1 / 1.3));
    }

    function puff(x, y, count, speed) {
      for (let i = 0; i < count && dustN < DUST; i++) {
        dustX[dustN] = x;
        dustY[dustN] = y;
        dustVX[dustN] = (Math.random() - 0.5) * speed;
        dustVY[dustN] = (Math.random() - 0.8) * speed;
        dustLife[dustN] = 0.6 + 0.6 * Math.random();
        dustN++;
      }
    }

    function dropParcel(big) {
      if (parcels.length >= PARCELS) return;
      parcels.push({ age: 0, big, r: Math.random() });
      lastDrop = clockT;
    }

    function tap(p) {
      const n = st.floors;
      const depth = depthOf(p);
      if (depth > n - 0.45) {
        emptyTicks = 6;
        binFlash = 1;
        apply();
        say(pile > 0 ? "bins emptied. you're welcome." : "they're already empty.");
        const r = rectAt(n);
        puff(r.cx, r.cy, pile, 140 * unit());
        pile = 0;
        return;
      }
      const k = QV.clamp(Math.floor(depth), 0, n - 1);
      jam[k] = jam[k] ? 0 : 1;
      flash[k] = 1;
      apply();
      say(label(k) + (jam[k] ? " jammed. someone's mattress." : ' cleared. it was a sofa.'));
    }

    // 6. Pointer: press drops a parcel, a still release taps, a drag shakes.
    const press = { on: false, x: 0, y: 0, moved: 0, applied: 0 };
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      scr.canvas.setPointerCapture(e.pointerId);
      press.on = true;
      press.x = p.x;
      press.y = p.y;
      press.moved = 0;
      dropParcel(true);
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (!press.on) return;
      const p = scr.pointer(e);
      const dx = p.x - press.x;
      const dy = p.y - press.y;
      press.x = p.x;
      press.y = p.y;
      press.moved += Math.abs(dx) + Math.abs(dy);
      if (press.moved <= 14) return;
      shaking = true;
      shake = Math.min(1, shake + Math.sqrt(dx * dx + dy * dy) / (0.08 * scr.w));
      const wall = performance.now();
      if (wall - press.applied < 60) return;
      press.applied = wall;
      apply();
      if (Math.random() < 0.08) say('stop rattling it.');
    });
    scr.canvas.addEventListener('pointerup', function up(e) {
      if (press.on && press.moved <= 14) tap(scr.pointer(e));
      press.on = false;
      shaking = false;
    });
    scr.canvas.addEventListener('pointercancel', function cancel() {
      press.on = false;
      shaking = false;
    });

    // 7. Kept data: the jams, one character per floor.
    m.keep(
      function saveJams() {
        let s = '';
        for (let k = 0; k < 9; k++) s += jam[k] ? '1' : '0';
        return s;
      },
      function loadJams(data) {
        if (typeof data !== 'string') return;
        for (let k = 0; k < 9; k++) jam[k] = data[k] === '1' ? 1 : 0;
        apply();
      },
    );

    // 8. Colours and the frame.
    const C = {
      bg: m.color('screen'),
      ink: m.color('screen-ink'),
      alt: m.color('screen-alt'),
      dim: m.color('screen-dim'),
      accent: m.color('accent'),
    };
    const shadow = QV.mix(C.bg, C.dim, 0.35);
    let bands = [];
    let bandsFor = 0;
    let smooth = 0;

    function unit() {
      return Math.min(scr.w / 360, scr.h / 220);
    }

    function bandColours(n) {
      if (bandsFor === n) return bands;
      bands = [];
      for (let k = 0; k <= n; k++) {
        const t = k % 2 === 1 ? 0.18 + (0.2 * k) / n : 0.45 + (0.3 * k) / n;
        bands.push(QV.mix(C.bg, C.dim, t));
      }
      bandsFor = n;
      return bands;
    }

    function quad(ax, ay, bx, by, cx, cy, dx, dy) {
      g.beginPath();
      g.moveTo(ax, ay);
      g.lineTo(bx, by);
      g.lineTo(cx, cy);
      g.lineTo(dx, dy);
      g.closePath();
    }

    function drawWalls(n, u, dt) {
      const colours = bandColours(n);
      for (let k = 0; k <= n; k++) {
        const r = rectAt(k);
        flash[k] = Math.max(0, flash[k] - 2.6 * dt);
        g.fillStyle = flash[k] > 0.03 ? QV.mix(colours[k], C.alt, 0.55 * flash[k]) : colours[k];
        g.fillRect(r.x, r.y, r.w, r.h);
      }
      const o = rectAt(0);
      const b = rectAt(n);
      g.fillStyle = QV.alpha(shadow, 0.55);
      quad(o.x, o.y, b.x, b.y, b.x, b.y + b.h, o.x, o.y + o.h);
      g.fill();
      g.fillStyle = QV.alpha(C.ink, 0.07);
      quad(o.x, o.y, o.x + o.w, o.y, b.x + b.w, b.y, b.x, b.y);
      g.fill();
      g.strokeStyle = QV.alpha(C.ink, 0.25);
      g.lineWidth = Math.max(1, u);
      g.beginPath();
      g.moveTo(o.x, o.y);
      g.lineTo(b.x, b.y);
      g.moveTo(o.x + o.w, o.y);
      g.lineTo(b.x + b.w, b.y);
      g.moveTo(o.x, o.y + o.h);
      g.lineTo(b.x, b.y + b.h);
      g.moveTo(o.x + o.w, o.y + o.h);
      g.lineTo(b.x + b.w, b.y + b.h);
      for (let k = 1; k < n; k++) {
        const r = rectAt(k);
        g.rect(r.x, r.y, r.w, r.h);
      }
      g.stroke();
    }

    function drawGrime(n, u) {
      g.fillStyle = QV.alpha(C.dim, 0.85);
      for (let i = 0; i < GRIME; i++) {
        const r = rectAt(grimeX[i] * n);
        let x = r.cx;
        let y = r.cy;
        const side = grimeSide[i];
        if (side < 2) {
          x += (side === 0 ? -0.97 : 0.97) * (r.w / 2);
          y += grimeA[i] * (r.h / 2);
        } else {
          y += (side === 2 ? -0.95 : 0.95) * (r.h / 2);
          x += grimeA[i] * (r.w / 2);
        }
        const half = grimeSize[i] * u * (0.3 + r.sc);
        g.fillRect(x - half, y - half, 2 * half, 2 * half);
      }
    }

    function drawFloors(n, u, dt) {
      g.font = Math.max(6, Math.round(8 * u)) + 'px ui-monospace, monospace';
      g.textAlign = 'left';
      for (let k = 0; k < n; k++) {
        const a = rectAt(k);
        const b = rectAt(k + 1);
        doors[k] *= Math.pow(0.02, dt);
        if (flash[k + 1] > 0.6) doors[k] = 1;
        const x0 = a.x + a.w + (b.x + b.w - a.x - a.w) * 0.25;
        const x1 = a.x + a.w + (b.x + b.w - a.x - a.w) * 0.75;
        const h0 = 0.3 * a.h;
        const h1 = 0.3 * b.h;
        const y0 = a.cy - 0.15 * a.h;
        const y1 = b.cy - 0.15 * b.h;
        const open = doors[k];
        g.strokeStyle = QV.alpha(C.ink, 0.35);
        g.lineWidth = Math.max(1, u);
        quad(x0, y0, x1, y1, x1, y1 + h1, x0, y0 + h0);
        g.stroke();
        g.fillStyle = open < 0.02 ? QV.alpha(C.bg, 0.8) : QV.mix(shadow, C.alt, open);
        const slide = 0.6 * open;
        quad(x0, y0 + slide * h0, x1, y1 + slide * h1, x1, y1 + h1, x0, y0 + h0);
        g.fill();
        if (a.sc > 0.32) {
          g.fillStyle = QV.alpha(C.ink, Math.min(1, 0.6 + 0.4 * flash[k]));
          g.fillText(label(k), a.x + 4 * u, a.y + 10 * u);
        }
        if (jam[k]) drawMattress(k, u);
      }
    }

    function drawMattress(k, u) {
      const r = rectAt(k + 1 / 3);
      const thick = 9 * u * r.sc;
      const x = r.cx - 0.4 * r.w;
      const y = r.cy - thick / 2;
      g.fillStyle = C.accent;
      g.fillRect(x, y, 0.8 * r.w, thick);
      g.strokeStyle = QV.alpha(C.bg, 0.55);
      g.lineWidth = Math.max(1, 0.8 * u);
      g.beginPath();
      for (let s = 1; s <= 6; s++) {
        const sx = x + (0.8 * r.w * s) / 7;
        g.moveTo(sx, y + 0.2 * thick);
        g.lineTo(sx, y + 0.8 * thick);
      }
      g.stroke();
    }

    function drawBins(n, u, dt) {
      const r = rectAt(n);
      binFlash = Math.max(0, binFlash - 2.5 * dt);
      g.fillStyle = QV.mix(shadow, C.alt, 0.25 + 0.5 * binFlash);
      g.fillRect(r.x, r.y, r.w, r.h);
      const cell = Math.max(2, r.w / 8);
      for (let i = 0; i < pile; i++) {
        const col = i % 8;
        const row = Math.floor(i / 8);
        const shift = (((37 * i) % 7) / 7 - 0.5) * 0.3 * cell;
        g.fillStyle = i % 3 === 2 ? QV.mix(C.alt, C.ink, 0.4) : C.alt;
        g.fillRect(r.x + col * cell + shift, r.y + r.h - (row + 1) * cell * 0.74, 0.86 * cell, 0.74 * cell * 0.9);
      }
      m.outWave(wave);
      g.strokeStyle = C.ink;
      g.lineWidth = Math.max(1, 0.8 * u);
      g.beginPath();
      for (let i = 0; i < 48; i++) {
        const x = r.x + (r.w * i) / 47;
        const y = r.y + 0.3 * r.h - QV.clamp(wave[2048 - 48 + i], -1, 1) * 0.28 * r.h;
        if (i === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      g.stroke();
      g.strokeStyle = QV.alpha(C.ink, Math.min(1, 0.6 + 0.4 * binFlash));
      g.strokeRect(r.x, r.y, r.w, r.h);
    }

    function parcelAt(age, T, p, n, r, stretch) {
      const x = Math.pow(Math.min(1, age / T), 1 / p) * n;
      const rect = rectAt(x);
      const s = rect.sc;
      const sway = (r - 0.5) * 0.34 * scr.w * s * Math.sin(3 * age + 6 * r) * stretch;
      const off = (r - 0.5) * 0.24 * scr.h * s * stretch;
      return { x, px: rect.cx + sway, py: rect.cy + off, s };
    }

    function drawParcels(n, u, dt, T, p) {
      const jammed = topJam();
      const stop = jammed >= 0 ? jammed + 0.6 : n;
      for (let i = parcels.length - 1; i >= 0; i--) {
        const q = parcels[i];
        q.age += dt;
        const at = parcelAt(q.age, T, p, n, q.r, 1);
        if (at.x >= stop) {
          parcels.splice(i, 1);
          if (jammed < 0) {
            binFlash = Math.min(1, binFlash + (q.big ? 0.8 : 0.4));
            if (pile < 32) pile += 1;
            if (pile >= 32 && Math.random() < 0.3) say('bins are full. nobody listens.');
            const b = rectAt(n);
            puff(b.cx, b.cy, q.big ? 10 : 5, 140 * u);
          } else {
            flash[jammed] = 1;
            const b = rectAt(stop);
            puff(b.cx, b.cy, q.big ? 8 : 4, 200 * u);
          }
          continue;
        }
        const edge = Math.min(10 - 1, Math.floor(at.x) + 1);
        flash[edge] = Math.max(flash[edge], 0.75);
        const earlier = Math.max(0, at.x - 0.9);
        const back = parcelAt(T * Math.pow(earlier / n, p), T, p, n, q.r, 1.6);
        g.strokeStyle = QV.alpha(C.ink, 0.45);
        g.lineWidth = Math.max(1, u * at.s);
        g.beginPath();
        g.moveTo(back.px, back.py);
        g.lineTo(at.px, at.py);
        g.stroke();
        const size = (q.big ? 26 : 16) * u * at.s;
        const angle = q.age * (2 + 5 * q.r) + 6 * q.r;
        const c = Math.cos(angle) * size * 0.5;
        const s = Math.sin(angle) * size * 0.5;
        g.fillStyle = q.big ? C.alt : QV.mix(C.alt, C.ink, 0.25);
        quad(at.px - c + s, at.py - s - c, at.px + c + s, at.py + s - c * 0.9, at.px + c - s, at.py + s + c, at.px - c - s, at.py - s + c);
        g.fill();
        g.strokeStyle = C.ink;
        g.stroke();
        g.beginPath();
        g.arc(at.px + s * 1.1, at.py - c * 1.1, Math.max(1, 0.12 * size), 0, 2 * Math.PI);
        g.stroke();
      }
    }

    function drawDust(u, dt) {
      if (shake > 0.2 && dustN < DUST) {
        const o = rectAt(0);
        dustX[dustN] = o.x + Math.random() * o.w;
        dustY[dustN] = o.y;
        dustVX[dustN] = 0;
        dustVY[dustN] = 30 * u;
        dustLife[dustN] = 1;
        dustN++;
      }
      g.fillStyle = QV.alpha(C.ink, 0.7);
      let i = 0;
      while (i < dustN) {
        dustLife[i] -= dt;
        if (dustLife[i] <= 0) {
          dustN--;
          dustX[i] = dustX[dustN];
          dustY[i] = dustY[dustN];
          dustVX[i] = dustVX[dustN];
          dustVY[i] = dustVY[dustN];
          dustLife[i] = dustLife[dustN];
          continue;
        }
        dustVY[i] += 240 * u * dt;
        dustX[i] += dustVX[i] * dt;
        dustY[i] += dustVY[i] * dt;
        const side = Math.max(1, 2 * u * dustLife[i]);
        g.fillRect(dustX[i] - side / 2, dustY[i] - side / 2, side, side);
        i++;
      }
    }

    function drawNotes(n, u, W, H) {
      const fs = Math.max(7, Math.round(9 * u));
      g.fillStyle = QV.alpha(C.bg, 0.7);
      g.fillRect(0, 0, W, fs + 8 * u);
      g.fillRect(0, H - fs - 9 * u, W, fs + 9 * u);
      g.font = fs + 'px ui-monospace, monospace';
      g.fillStyle = QV.alpha(C.ink, 0.9);
      g.textAlign = 'left';
      g.fillText('CHUTE · BLOCK C · BINS ' + Math.round((100 * pile) / 32) + '%', 6 * u, fs + 3 * u);
      g.textAlign = 'right';
      const grav = (st.gravity < 0 ? '-' : '') + Math.abs(st.gravity).toFixed(2) + ' g';
      g.fillText(n + ' FLOORS · ' + grav, W - 6 * u, fs + 3 * u);
      const cursor = talk.age < 3 && Math.floor(talk.age * 4) % 2 === 0 ? '_' : '';
      g.textAlign = 'left';
      g.fillStyle = QV.alpha(C.alt, Math.min(1, 0.5 + Math.max(0, 1 - 0.25 * talk.age)));
      g.fillText('> ' + talk.line + cursor, 6 * u, H - 5 * u);
      if (W > 300 * u) {
        g.textAlign = 'right';
        g.fillStyle = QV.alpha(C.ink, 0.55);
        g.fillText('tap a floor · drag to shake', W - 6 * u, H - 5 * u);
      }
    }

    m.frame(function draw(t, dt) {
      clockT = t;
      const W = scr.w;
      const H = scr.h;
      const u = unit();
      const n = st.floors;
      const T = fallTime();
      const p = exponent();
      talk.age += dt;
      ox = 4 * u * shake * Math.sin(61 * t);
      oy = 3 * u * shake * Math.cos(47 * t);
      const level = m.inLevel;
      if (level > 1.6 * smooth + 0.04 && t - lastDrop > 0.12) dropParcel(level > 0.4);
      else if (level > 0.06 && t - lastDrop >= T / 2) dropParcel(false);
      smooth += (level - smooth) * 0.15;
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawWalls(n, u, dt);
      drawGrime(n, u);
      drawFloors(n, u, dt);
      drawBins(n, u, dt);
      drawParcels(n, u, dt, T, p);
      drawDust(u, dt);
      drawNotes(n, u, W, H);
    });

    // 9. Controls, last.
    const chute = m.section('Chute', { cols: 5 });
    chute.knob({
      label: 'Gravity',
      min: -1,
      max: 1,
      value: 1,
      fmt: function g2(v) {
        return v.toFixed(2) + ' g';
      },
      onChange: function gravity(v) {
        st.gravity = v;
        apply();
      },
    });
    chute.knob({
      label: 'Recycle',
      min: 0,
      max: 1,
      value: 0.25,
      fmt: QV.fmt.pct,
      onChange: function recycle(v) {
        st.recycle = v;
        apply();
      },
    });
    chute.knob({
      label: 'Grime',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function grime(v) {
        st.grime = v;
        apply();
      },
    });
    chute.knob({
      label: 'Floors',
      min: 3,
      max: 9,
      value: 9,
      step: 1,
      fmt: function whole(v) {
        return String(Math.round(v));
      },
      onChange: function count(v) {
        st.floors = QV.clamp(Math.round(v), 3, 9);
        apply();
      },
    });
    chute.knob({
      label: 'Free Time',
      min: 0.15,
      max: 4,
      value: 1.2,
      curve: 'exp',
      fmt: function secs(v) {
        return v.toFixed(2) + ' s';
      },
      onChange: function freeTime(v) {
        st.free = v;
        if (st.fall === 'Free') apply();
      },
    });
    const drop = m.section('Drop', { cols: 1 });
    drop.select({
      label: 'Fall',
      options: Object.keys(FALL),
      value: '1/2',
      onChange: function fall(v) {
        st.fall = v;
        apply();
      },
    });
  },
});
