// Copy Tray
//
// A beat repeater. A bar is a row of pages, one per slice; on every marked
// page the live input is replaced by the slice before it, played back out
// of a one-slice delay. A run of marked pages copies the copy: each pass
// goes once more through a lowpass, a highpass and a posterising curve and
// back into the delay at Hold times its level, so every generation comes
// out darker, thinner and coarser. The gates switch at the step times of a
// look-ahead clock on the audio timeline, so the slices stay on the grid
// whatever the page's timers do. Tap a page too often and the copier jams.
//
// The posterise curve is built before the first apply, so copies are
// posterised at the default Contrast and not only after the knob moves.
QV.define({
  kind: 'effect',
  title: 'Copy Tray',
  blurb:
    'An office copier for the beat. Each bar is a tray of pages; mark a page and instead of the live sound ' +
    'you hear a copy of the slice before it. Mark several in a row and you get copies of copies, each one ' +
    'greyer and grainier than the last. Toner darkens, Contrast posterises, Hold keeps the copies loud. ' +
    'Do not tap the same page too often.',
  thoughts: [
    'a copy of a copy is a new original',
    'every generation loses a little top and a little bottom',
    'the tray is always one slice behind',
    'it jams when you rush it, then it sulks',
  ],
  mix: 1,
  skin: 'lab',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const SLICES = { '1/4': 4, '1/8': 2, '1/16': 1 };
    const METERS = { '4/4': 16, '3/4': 12, '6/8': 12, '7/8': 14, '5/4': 20 };
    const st = { slice: '1/8', meter: '4/4', toner: 0.5, contrast: 0.4, hold: 0.9 };
    const pages = new Uint8Array(20);
    pages[3] = 1;
    pages[6] = 1;
    pages[7] = 1;
    let cur = -1;
    let gen = 0;
    let jam = 0;
    let sulk = 0;
    const taps = [];

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function sliceSteps() {
      return SLICES[st.slice] || 2;
    }

    function pagesPerBar() {
      return Math.min(20, Math.max(1, Math.round((METERS[st.meter] || 16) / sliceSteps())));
    }

    // 2. The graph: input -> direct -> out; input -> rec -> d -> lp -> hp ->
    //    crush -> loopOut -> out, and crush -> fb -> d.
    const direct = ac.createGain();
    direct.gain.value = 1;
    const rec = ac.createGain();
    rec.gain.value = 1;
    const d = ac.createDelay(3);
    const lp = ac.createBiquadFilter();
    lp.type = 'lowpass';
    lp.Q.value = -3;
    const hp = ac.createBiquadFilter();
    hp.type = 'highpass';
    hp.Q.value = -3;
    const crush = ac.createWaveShaper();
    const loopOut = ac.createGain();
    loopOut.gain.value = 0;
    const fb = ac.createGain();
    fb.gain.value = 0;

    m.input.connect(direct);
    direct.connect(m.out);
    m.input.connect(rec);
    rec.connect(d);
    d.connect(lp);
    lp.connect(hp);
    hp.connect(crush);
    crush.connect(loopOut);
    loopOut.connect(m.out);
    crush.connect(fb);
    fb.connect(d);

    // Pulls each sample toward the nearest of a few levels; more Contrast
    // means fewer levels and a harder pull.
    function posterise() {
      const n = 1024;
      const levels = Math.round(48 - 43 * st.contrast);
      const pull = 0.3 + 0.7 * st.contrast;
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const x = (2 * i) / (n - 1) - 1;
        const q = Math.round(x * levels) / levels;
        c[i] = x + (q - x) * pull;
      }
      crush.curve = c;
    }

    // 3. apply(): the toner.
    function apply() {
      glide(lp.frequency, 14000 * Math.pow(0.12, st.toner), 0.05);
      glide(hp.frequency, 40 + 420 * st.toner, 0.05);
    }
    posterise();
    apply();

    // The step clock: at each slice boundary the gates switch at that
    // step's audio time, and the screen learns the page when it sounds.
    const clock = m.clock({
      bpm: 120,
      div: 4,
      tick: function slice(time, step) {
        const L = sliceSteps();
        if (step % L !== 0) return;
        const p = Math.floor(step / L) % pagesPerBar();
        const copied = pages[p] === 1 && jam <= 0;
        d.delayTime.setValueAtTime(QV.clamp(L * clock.stepDur(), 0.02, 2.9), time);
        direct.gain.setTargetAtTime(copied ? 0 : 1, time, 0.004);
        rec.gain.setTargetAtTime(copied ? 0 : 1, time, 0.004);
        loopOut.gain.setTargetAtTime(copied ? 1 : 0, time, 0.004);
        fb.gain.setTargetAtTime(copied ? st.hold : 0, time, 0.004);
        m.at(time, function sounding() {
          cur = p;
          gen = copied ? gen + 1 : 0;
        });
      },
    });

    // 4. The jam timer: a jam runs down, then the copier sulks.
    m.every(0.25, function jamTimer() {
      if (jam <= 0) return;
      jam -= 0.25;
      if (jam <= 0) {
        jam = 0;
        sulk = 2.5;
      }
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 200, label: 'Tray', flex: true });
    const g = scr.g;

    function layout() {
      const W = scr.w;
      const H = scr.h;
      const n = pagesPerBar();
      const rows = n > 10 ? 2 : 1;
      const cols = rows === 2 ? Math.ceil(n / 2) : n;
      return { W: W, H: H, n: n, rows: rows, cols: cols, cw: W / cols, ch: (0.74 * H) / rows, top: 0.06 * H };
    }

    function pageAt(p, lay) {
      if (p.y < lay.top || p.y >= lay.top + lay.rows * lay.ch || p.x < 0 || p.x >= lay.W) return -1;
      const row = Math.floor((p.y - lay.top) / lay.ch);
      const col = Math.floor(p.x / lay.cw);
      const i = row * lay.cols + col;
      return i < lay.n ? i : -1;
    }

    // 6. Pointer: a tap marks or unmarks a page; four quick taps on one
    //    page jam the copier instead.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const i = pageAt(scr.pointer(e), layout());
      if (i < 0) return;
      const now = performance.now();
      taps.push({ page: i, at: now });
      while (taps.length && now - taps[0].at > 1500) taps.shift();
      let count = 0;
      for (const tap of taps) if (tap.page === i) count += 1;
      if (count >= 4 && jam <= 0) {
        jam = 4;
        taps.length = 0;
        return;
      }
      pages[i] = pages[i] ? 0 : 1;
    });

    // 7. Kept data: the twenty page marks as a string of digits.
    m.keep(
      function saveMarks() {
        let s = '';
        for (let i = 0; i < 20; i++) s += pages[i] ? '1' : '0';
        return s;
      },
      function loadMarks(data) {
        if (typeof data !== 'string') return;
        for (let i = 0; i < 20; i++) pages[i] = data.charAt(i) === '1' ? 1 : 0;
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

    function font(px, bold) {
      return (bold ? 'bold ' : '') + Math.round(px) + 'px ui-monospace, monospace';
    }

    function drawSpecks(i, j, x, y, w, h, u) {
      const count = Math.min(14, Math.round(j * (1.5 + 5 * st.toner)));
      g.fillStyle = C.bg;
      for (let k = 0; k < count; k++) {
        const sx = x + (((37 * i + 53 * k) % 97) / 97) * (w - 4 * u);
        const sy = y + (((17 * i + 29 * k) % 89) / 89) * (h - 4 * u);
        g.fillRect(sx, sy, (2 + (k % 3)) * u, (2 + (k % 2)) * u);
      }
    }

    function drawPage(i, run, lay, u) {
      const row = Math.floor(i / lay.cols);
      const col = i % lay.cols;
      const x = col * lay.cw + 3 * u;
      const y = lay.top + row * lay.ch + 3 * u;
      const w = lay.cw - 6 * u;
      const h = lay.ch - 6 * u;
      const marked = pages[i] === 1;
      g.fillStyle = marked ? QV.alpha(C.ink, 0.92) : QV.alpha(C.dim, 0.55);
      g.fillRect(x, y, w, h);
      if (marked) drawSpecks(i, run, x, y, w, h, u);
      const size = Math.min(0.42 * lay.cw, 0.4 * lay.ch);
      g.font = font(size, true);
      g.textAlign = 'left';
      g.textBaseline = 'top';
      g.fillStyle = marked ? C.bg : C.ink;
      g.fillText(String(i + 1), x + 2 * u, y + 2 * u);
      g.textBaseline = 'alphabetic';
      if (i === cur && m.on) {
        g.fillStyle = C.alt;
        g.fillRect(x, y + h - 5 * u, w * Math.min(1, 0.25 + 3 * m.outLevel), 5 * u);
      }
    }

    function statusText() {
      if (jam > 0) return { text: 'PAPER JAM. PLEASE WAIT.', colour: C.alt };
      if (sulk > 0) return { text: 'ok. fine.', colour: C.dim };
      return { text: 'tap a page to copy the slice before it', colour: C.dim };
    }

    m.frame(function draw(t, dt) {
      sulk = Math.max(0, sulk - dt);
      const lay = layout();
      const u = Math.min(lay.W, 1.8 * lay.H) / 360;
      g.fillStyle = C.bg;
      g.fillRect(0, 0, lay.W, lay.H);
      let run = 0;
      for (let i = 0; i < lay.n; i++) {
        run = pages[i] === 1 ? run + 1 : 0;
        drawPage(i, run, lay, u);
      }
      const status = statusText();
      g.font = font(10 * u, false);
      g.textAlign = 'left';
      g.fillStyle = status.colour;
      g.fillText(status.text, 8 * u, lay.H - 7 * u);
      g.textAlign = 'right';
      g.fillStyle = C.dim;
      g.fillText(gen > 0 ? 'GENERATION ' + gen : st.meter + ' \u00b7 ' + st.slice, lay.W - 8 * u, lay.H - 7 * u);
    });

    // 9. Controls, last.
    const copier = m.section('Copier', { cols: 3 });
    copier.knob({
      label: 'Toner',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function toner(v) {
        st.toner = v;
        apply();
      },
    });
    copier.knob({
      label: 'Contrast',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function contrast(v) {
        st.contrast = v;
        posterise();
      },
    });
    copier.knob({
      label: 'Hold',
      min: 0.5,
      max: 0.98,
      value: 0.9,
      fmt: QV.fmt.pct,
      onChange: function hold(v) {
        st.hold = v;
      },
    });
    const paper = m.section('Paper', { cols: 2 });
    paper.select({
      label: 'Slice',
      options: Object.keys(SLICES),
      value: '1/8',
      onChange: function slice(v) {
        st.slice = v;
      },
    });
    paper.select({
      label: 'Meter',
      options: Object.keys(METERS),
      value: '4/4',
      onChange: function meter(v) {
        st.meter = v;
      },
    });
  },
});
