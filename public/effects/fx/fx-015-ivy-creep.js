// Ivy Creep
//
// Seven very narrow band-passes tuned to the page's key, one per vine on a
// wall. While the page is on the vines grow by themselves over minutes and
// each band gets louder as its vine climbs, while the dry sound is shaded
// darker the more of the wall they cover. The user prunes or grafts vines on
// the screen; a snail wanders along and eats the tallest.
//
// The dotted wall is painted into one off-screen canvas, made once and
// repainted only when the screen's size changes: canvases of the page live
// until the page ends, so a new one per size would pile up.
QV.define({
  kind: 'effect',
  title: 'Ivy Creep',
  blurb:
    'Seven vines of ivy climb a wall, each one a very narrow filter tuned to the key. Leave the page on and ' +
    'they grow by themselves over minutes, louder as they climb, while the plain sound underneath turns ' +
    'darker in their shade. Drag a vine down to prune it, tap above it to graft it higher. A snail keeps ' +
    'the tallest in check.',
  thoughts: [
    'resonance that grows while you are not looking',
    'shade is a lowpass on the dry side',
    'the snail has opinions about tall vines',
    'pruning is an edit, grafting is a wish',
  ],
  mix: 0.6,
  skin: 'textmode',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const V = 7;
    const DEG = m.pick([
      [0, 2, 4, 7, 9, 11, 14],
      [0, 4, 7, 8, 11, 14, 18],
      [0, 3, 4, 7, 10, 12, 14],
    ]);
    const h = new Float64Array(V);
    const vigor = new Float64Array(V);
    for (let i = 0; i < V; i++) {
      h[i] = m.range(0.15, 0.55);
      vigor[i] = m.range(0.55, 1.45);
    }
    const flash = new Float64Array(V);
    const sent = new Float64Array(V).fill(-1);
    let sentCover = -1;
    const st = { grow: 0.4, cling: 90, shade: 0.5, appetite: 0.35 };
    const snailA = m.range(1, 5);
    const snail = { a: snailA, target: Math.round(snailA), eat: 0, hide: 0 };
    const snailRng = m.rng(15);
    const wiggle = [];
    for (let i = 0; i < V; i++) {
      const row = new Float32Array(13);
      for (let k = 0; k < 13; k++) row[k] = m.range(-1, 1);
      wiggle.push(row);
    }
    let key = '';

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function cover() {
      let s = 0;
      for (let i = 0; i < V; i++) s += h[i];
      return s / V;
    }

    // 2. The graph: a shaded dry path, and grit -> seven vines -> sum ->
    //    pre -> clip.
    const lp = ac.createBiquadFilter();
    lp.type = 'lowpass';
    lp.frequency.value = 12000;
    lp.Q.value = -3;
    const shadeG = ac.createGain();
    shadeG.gain.value = 0.72;
    m.input.connect(lp);
    lp.connect(shadeG);
    shadeG.connect(m.out);
    const grit = ac.createWaveShaper();
    const gritCurve = new Float32Array(1024);
    for (let i = 0; i < 1024; i++) gritCurve[i] = Math.tanh(2 * ((2 * i) / 1023 - 1)) / Math.tanh(2);
    grit.curve = gritCurve;
    m.input.connect(grit);
    const sum = ac.createGain();
    sum.gain.value = 1;
    const pre = ac.createGain();
    pre.gain.value = 1 / 3;
    const clip = ac.createWaveShaper();
    const clipCurve = new Float32Array(1024);
    for (let i = 0; i < 1024; i++) clipCurve[i] = 0.5 * Math.tanh(2 * 3 * ((2 * i) / 1023 - 1));
    clip.curve = clipCurve;
    const vines = [];
    for (let i = 0; i < V; i++) {
      const bp = ac.createBiquadFilter();
      bp.type = 'bandpass';
      bp.Q.value = st.cling;
      const gn = ac.createGain();
      gn.gain.value = 0;
      const pan = ac.createStereoPanner();
      pan.pan.value = 0.6 * ((2 * i) / 6 - 1);
      grit.connect(bp);
      bp.connect(gn);
      gn.connect(pan);
      pan.connect(sum);
      vines.push({ bp, g: gn });
    }
    sum.connect(pre);
    pre.connect(clip);
    clip.connect(m.out);

    // 3. Retune and apply(tc).
    function pitchOf(i) {
      return QV.clamp(m.freq(DEG[i], 1), 60, 8000);
    }
    function retune() {
      for (let i = 0; i < V; i++) glide(vines[i].bp.frequency, pitchOf(i), 0.05);
      key = m.root + ' ' + m.scale;
    }
    function apply(tc) {
      const comp = Math.sqrt(st.cling / 90);
      for (let i = 0; i < V; i++) {
        if (sent[i] >= 0 && Math.abs(h[i] - sent[i]) < 0.003) continue;
        sent[i] = h[i];
        glide(vines[i].g.gain, 5 * h[i] * comp, tc);
      }
      const c = cover() * st.shade;
      if (sentCover < 0 || Math.abs(c - sentCover) > 0.003) {
        sentCover = c;
        glide(lp.frequency, QV.clamp(16000 * Math.pow(0.05, c), 500, 16000), tc);
        glide(shadeG.gain, 0.78 - 0.22 * c, tc);
      }
    }
    function unsend() {
      sent.fill(-1);
      sentCover = -1;
    }
    for (let i = 0; i < V; i++) vines[i].bp.frequency.value = pitchOf(i);
    retune();
    apply(0.05);

    // 4. The wall's clock: growth, the snail, the key (it runs while unseen).
    function snailPicks() {
      const here = snail.target;
      let best = -1;
      let bestScore = -Infinity;
      for (let j = here - 2; j <= here + 2; j++) {
        if (j < 0 || j >= V || j === here) continue;
        if (h[j] + 0.15 * snailRng() > bestScore) {
          best = j;
          bestScore = h[j] + 0.15 * snailRng();
        }
      }
      if (best >= 0) snail.target = best;
      snail.eat = 8 + 14 * snailRng();
    }

    function moveSnail(dt) {
      if (snail.hide > 0) {
        snail.hide = Math.max(0, snail.hide - dt);
        return;
      }
      const d = snail.target - snail.a;
      if (Math.abs(d) > 0.02) {
        snail.a += QV.clamp(d, -0.08 * dt, 0.08 * dt);
        return;
      }
      const i = snail.target;
      if (m.on && h[i] > 0.05) h[i] = Math.max(0.03, h[i] - 0.016 * st.appetite * dt);
      snail.eat -= dt;
      if (snail.eat <= 0) snailPicks();
    }

    m.every(0.25, function wallClock() {
      const dt = 0.25;
      if (m.on) {
        for (let i = 0; i < V; i++) h[i] = Math.min(1, h[i] + 0.006 * st.grow * vigor[i] * dt);
      }
      moveSnail(dt);
      apply(0.4);
      if (m.root + ' ' + m.scale !== key) retune();
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 220, label: 'Wall', flex: true });
    const g = scr.g;
    const wallCanvas = document.createElement('canvas');
    const wg = wallCanvas.getContext('2d');
    let wallKey = '';
    let mode = '';
    let gardening = false;

    function unit() {
      return Math.min(scr.w, 1.6 * scr.h) / 360;
    }
    function base() {
      return 0.8 * scr.h;
    }
    function wallTop() {
      return 0.18 * scr.h;
    }
    function vineX(i) {
      return (scr.w * (i + 0.5)) / V;
    }
    function heightAt(y) {
      return QV.clamp((base() - y) / (base() - wallTop()), 0, 1);
    }
    function snailPos() {
      const W = scr.w;
      const a = QV.clamp(snail.a, 0, V - 1);
      const i0 = Math.floor(a);
      const i1 = Math.min(V - 1, i0 + 1);
      const f = a - i0;
      const hh = h[i0] + (h[i1] - h[i0]) * f;
      const x = (W * (a + 0.5)) / V;
      const y = base() - hh * (base() - wallTop()) - 6 * unit();
      return { x, y };
    }

    // 6. Pointer: the snail hides or comes out; elsewhere prune or graft.
    function touch(p, first) {
      const i = QV.clamp(Math.floor((p.x / scr.w) * V), 0, V - 1);
      const at = heightAt(p.y);
      if (first) mode = at > h[i] + 0.04 ? 'graft' : 'prune';
      const want = mode === 'graft' ? Math.max(h[i], at) : Math.min(h[i], at);
      if (first || Math.abs(want - h[i]) > 0.002) {
        h[i] = want;
        flash[i] = 1;
        apply(0.03);
      }
    }
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      const s = snailPos();
      if (Math.hypot(p.x - s.x, p.y - s.y) <= 16 * unit()) {
        snail.hide = snail.hide > 0 ? 0 : 20;
        return;
      }
      gardening = true;
      scr.canvas.setPointerCapture(e.pointerId);
      touch(p, true);
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (gardening) touch(scr.pointer(e), false);
    });
    function stop() {
      gardening = false;
    }
    scr.canvas.addEventListener('pointerup', stop);
    scr.canvas.addEventListener('pointercancel', stop);

    // 7. Kept data: heights and the snail.
    m.keep(
      function saveIvy() {
        return {
          h: Array.from(h, (x) => Math.round(x * 1000) / 1000),
          a: Math.round(snail.a * 100) / 100,
          t: snail.target,
        };
      },
      function loadIvy(data) {
        if (!data || typeof data !== 'object' || !Array.isArray(data.h)) return;
        for (let i = 0; i < V && i < data.h.length; i++) {
          const v = data.h[i];
          h[i] = typeof v === 'number' && Number.isFinite(v) ? QV.clamp(v, 0, 1) : 0;
        }
        if (typeof data.a === 'number' && Number.isFinite(data.a)) snail.a = QV.clamp(data.a, 0, 6);
        if (typeof data.t === 'number' && Number.isFinite(data.t)) snail.target = QV.clamp(Math.round(data.t), 0, 6);
        unsend();
        apply(0.05);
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
    const wave = new Float32Array(128);
    const px = new Float64Array(13);
    const py = new Float64Array(13);

    function font(k, u) {
      return Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function paintWall(W, H, u) {
      wallCanvas.width = W;
      wallCanvas.height = H;
      wg.fillStyle = C.bg;
      wg.fillRect(0, 0, W, H);
      const s = Math.max(4, 7 * u);
      const foot = 0.8 * H;
      const from = 0.6 * 0.18 * H;
      const dot = Math.max(1, u);
      wg.fillStyle = QV.alpha(C.dim, 0.55);
      let row = 0;
      for (let y = from; y <= foot; y += s, row++) {
        for (let x = row % 2 ? s / 2 : 0; x < W; x += s) wg.fillRect(x, y, dot, dot);
      }
      wg.fillStyle = QV.alpha(C.dim, 0.9);
      row = 0;
      for (let y = foot + 0.6 * s; y < H; y += 0.7 * s, row++) {
        for (let x = row % 2 ? s : 0; x < W; x += 2 * s) wg.fillRect(x, y, Math.max(1, 1.4 * u), dot);
      }
    }

    function drawWave(W, H, u) {
      m.wave(wave);
      g.strokeStyle = QV.alpha(C.ink, 0.5 + Math.min(0.5, 2 * m.inLevel));
      g.lineWidth = 1.2 * u;
      g.beginPath();
      for (let k = 0; k < wave.length; k++) {
        const x = (k / (wave.length - 1)) * W;
        const y = 0.9 * H - QV.clamp(wave[k], -1, 1) * 0.07 * H;
        if (k === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      g.stroke();
    }

    function drawVine(i, t, W, H, u, lvl) {
      const x0 = vineX(i);
      const span = base() - wallTop();
      const segs = Math.max(1, Math.ceil(12 * h[i]));
      px[0] = x0;
      py[0] = base();
      for (let k = 1; k <= segs; k++) {
        const f = k / 12;
        px[k] = x0 + wiggle[i][k] * 0.22 * (W / V) * f + Math.sin(0.7 * t + 1.3 * i + 0.45 * k) * u * (0.8 + 5 * lvl) * f;
        py[k] = base() - Math.min(f, h[i]) * span;
      }
      g.strokeStyle = QV.alpha(C.ink, 0.75 + 0.25 * flash[i]);
      g.lineWidth = (1 + 0.8 * h[i]) * u;
      g.beginPath();
      g.moveTo(px[0], py[0]);
      for (let k = 1; k <= segs; k++) g.lineTo(px[k], py[k]);
      g.stroke();
      g.fillStyle = QV.alpha(C.ink, 0.6);
      for (let k = 1; k < segs; k++) {
        const side = k % 2 ? 1 : -1;
        g.beginPath();
        g.ellipse(px[k] + side * 4 * u, py[k], 1.8 * u, 0.9 * u, side * 0.5, 0, 2 * Math.PI);
        g.fill();
      }
      const glow = Math.min(1, flash[i] + 3 * lvl * h[i]);
      g.fillStyle = QV.mix(C.ink, C.alt, glow);
      g.beginPath();
      g.arc(px[segs], py[segs], (2.2 + 2 * glow) * u, 0, 2 * Math.PI);
      g.fill();
      g.fillStyle = QV.alpha(C.ink, 0.55 + 0.45 * h[i]);
      g.textAlign = 'center';
      g.font = font(9, u);
      g.fillText(QV.noteName(m.midi(DEG[i], 1)), x0, base() + 11 * u);
    }

    function drawSnail(t, u) {
      const s = snailPos();
      g.strokeStyle = C.accent;
      g.lineWidth = 1.4 * u;
      if (snail.hide <= 0) {
        g.beginPath();
        g.moveTo(s.x - 9 * u, s.y + 5 * u);
        g.lineTo(s.x + 9 * u, s.y + 5 * u);
        g.moveTo(s.x + 8 * u, s.y + 5 * u);
        g.lineTo(s.x + 11 * u, s.y - 2 * u + Math.sin(3 * t) * u);
        g.stroke();
      }
      g.fillStyle = C.bg;
      g.beginPath();
      g.arc(s.x, s.y, 5.5 * u, 0, 2 * Math.PI);
      g.fill();
      g.stroke();
      g.beginPath();
      g.arc(s.x, s.y, 2.5 * u, 0, 1.6 * Math.PI);
      g.stroke();
      g.fillStyle = C.accent;
      g.textAlign = 'left';
      g.font = font(9, u);
      g.fillText('agnes' + (snail.hide > 0 ? ' (in her shell)' : ''), s.x + 12 * u, s.y - 9 * u);
    }

    m.frame(function draw(t) {
      const W = scr.w;
      const H = scr.h;
      const u = unit();
      const lvl = m.outLevel;
      const size = Math.round(W) + 'x' + Math.round(H);
      if (size !== wallKey) {
        wallKey = size;
        paintWall(Math.round(W), Math.round(H), u);
      }
      g.drawImage(wallCanvas, 0, 0, W, H);
      drawWave(W, H, u);
      for (let i = 0; i < V; i++) {
        flash[i] = Math.max(0, flash[i] - 0.04);
        drawVine(i, t, W, H, u, lvl);
      }
      drawSnail(t, u);
      g.font = font(9, u);
      g.textAlign = 'left';
      g.fillStyle = QV.alpha(C.ink, 0.8);
      g.fillText('drag a vine down to prune', 6 * u, 12 * u);
      g.fillText('tap above it to graft', 6 * u, 23 * u);
      g.textAlign = 'right';
      g.fillText('the ivy  ' + Math.round(100 * cover()) + '%', W - 6 * u, 12 * u);
      g.fillStyle = C.dim;
      g.fillText(st.grow > 0 ? 'growing' : 'dormant', W - 6 * u, 23 * u);
    });

    // 9. Controls, last.
    const ivy = m.section('Ivy', { cols: 4 });
    ivy.knob({
      label: 'Grow',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function growKnob(v) {
        st.grow = v;
      },
    });
    ivy.knob({
      label: 'Cling',
      min: 20,
      max: 300,
      value: 90,
      curve: 'exp',
      fmt: function clingText(v) {
        return 'Q ' + Math.round(v);
      },
      onChange: function cling(v) {
        st.cling = v;
        for (let i = 0; i < V; i++) glide(vines[i].bp.Q, st.cling, 0.05);
        unsend();
        apply(0.05);
      },
    });
    ivy.knob({
      label: 'Shade',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function shade(v) {
        st.shade = v;
        sentCover = -1;
        apply(0.05);
      },
    });
    ivy.knob({
      label: 'Appetite',
      min: 0,
      max: 1,
      value: 0.35,
      fmt: QV.fmt.pct,
      onChange: function appetite(v) {
        st.appetite = v;
      },
    });
    const keySec = m.section('Key', { cols: 1 });
    keySec.select({
      label: 'Scale',
      options: m.scaleNames,
      value: m.scale,
      onChange: function scale(v) {
        m.setScale(v);
        retune();
      },
    });
  },
});
