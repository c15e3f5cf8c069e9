// Hall Light
//
// A ping-pong echo down a stairwell on a timed hall light. Each echo comes
// back one flight later from the other side. While the light is on the
// echoes are clear; in the dark they dull, and a narrow band of highs
// glints, in proportion to the frost that grows on the window. The light
// is switched by a tap, by a sensor that hears a rising level, or by a
// broken switch that flickers on its own; the frost is wiped by hand.
//
// The building's clock runs on a timer, so the light times out and the
// frost grows while the box is not seen. The feedback gains start at their
// value: until the first glide reaches the engine a plain gain of 1 would
// let the two delays ring at full strength.
QV.define({
  kind: 'effect',
  title: 'Hall Light',
  blurb:
    'A ping-pong echo down the stairwell of a block of flats, lit by a hall light on a timer. With the ' +
    'light on, the echoes bounce clear from landing to landing; when it clicks off they go dull, and the ' +
    'frost creeping over the window adds a cold glint. Tap to switch it on, wipe the window to see out.',
  thoughts: [
    'every landing answers from the other side',
    'the timer is always a little too short',
    'frost is a lowpass that grows in the dark',
    'someone keeps pressing the switch',
  ],
  mix: 0.45,
  skin: 'phosphor',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const SYNC = { '1/4': 1, '1/8.': 0.75, '1/8': 0.5, '1/16': 0.25, Free: 0 };
    const WORDS = ["who's that?", 'again?', 'evening', 'hello?', 'go on then'];
    const st = { sync: '1/8.', free: 0.35, floors: 0.55, timer: 8, frost: 0.5, mode: 'Sensor' };
    const light = { on: false, until: 0, length: 1, onAt: -9, wipedAt: -9, flickAt: -9, pressN: 0 };
    let quietFor = 0;
    const CELLS = 80;
    const fr = new Float32Array(CELLS);
    let ice = 0;
    let sentIce = -1;
    const r = m.rng(14);
    const grow = new Float32Array(CELLS);
    for (let i = 0; i < CELLS; i++) grow[i] = 0.6 + 0.8 * r();
    const crystA = new Float32Array(CELLS);
    const crystB = new Float32Array(CELLS);
    const crystL = new Float32Array(CELLS);
    for (let i = 0; i < CELLS; i++) {
      crystA[i] = Math.PI * r();
      crystB[i] = 0.8 + 1.2 * r();
      crystL[i] = 0.35 + 0.4 * r();
    }
    const across = new Uint8Array(24);
    for (let i = 0; i < 24; i++) across[i] = r() < 0.35 ? 1 : 0;
    let lastBpm = m.bpm;

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function tempo() {
      return QV.clamp(m.bpm > 0 ? m.bpm : 120, 30, 300);
    }

    function flight() {
      const beats = SYNC[st.sync] || 0;
      return QV.clamp(beats > 0 ? (beats * 60) / tempo() : st.free, 0.06, 1.5);
    }

    function feedback() {
      return 0.2 + 0.65 * st.floors;
    }

    function meanIce() {
      let s = 0;
      for (let i = 0; i < CELLS; i++) s += fr[i];
      return s / CELLS;
    }

    // 2. The graph: A and B hand each echo to each other.
    const hp = ac.createBiquadFilter();
    hp.type = 'highpass';
    hp.frequency.value = 110;
    hp.Q.value = -3;
    const inG = ac.createGain();
    inG.gain.value = 0.55;
    const wet = ac.createGain();
    wet.gain.value = 0.75;
    const glint = ac.createBiquadFilter();
    glint.type = 'bandpass';
    glint.frequency.value = 5200;
    glint.Q.value = 5;
    const glintG = ac.createGain();
    glintG.gain.value = 0;
    function side(panValue) {
      const d = ac.createDelay(2);
      d.delayTime.value = flight();
      const f = ac.createBiquadFilter();
      f.type = 'lowpass';
      f.frequency.value = 9000;
      f.Q.value = -3;
      const gain = ac.createGain();
      gain.gain.value = feedback();
      const pan = ac.createStereoPanner();
      pan.pan.value = panValue;
      d.connect(f);
      f.connect(gain);
      f.connect(pan);
      pan.connect(wet);
      d.connect(glint);
      return { d, f, gain };
    }
    const A = side(-0.55);
    const B = side(0.55);
    m.input.connect(hp);
    hp.connect(inG);
    inG.connect(A.d);
    A.gain.connect(B.d);
    B.gain.connect(A.d);
    wet.connect(m.out);
    glint.connect(glintG);
    glintG.connect(m.out);

    // 3. apply(): flight, feedback, and the tone of light or dark.
    function apply() {
      const t = flight();
      const fb = feedback();
      glide(A.d.delayTime, t, 0.04);
      glide(B.d.delayTime, t, 0.04);
      glide(A.gain.gain, fb, 0.05);
      glide(B.gain.gain, fb, 0.05);
      if (light.on) {
        glide(A.f.frequency, 9000, 0.03);
        glide(B.f.frequency, 9000, 0.03);
        glide(wet.gain, 0.75, 0.03);
        glide(glintG.gain, 0, 0.3);
      } else {
        glide(A.f.frequency, 5000 - 4300 * ice, 0.35);
        glide(B.f.frequency, 5000 - 4300 * ice, 0.35);
        glide(wet.gain, 0.75 * (0.9 - 0.3 * ice), 0.35);
        glide(glintG.gain, 0.7 * ice, 0.3);
      }
      sentIce = ice;
    }
    apply();

    function lightFor(now, seconds) {
      light.on = true;
      light.until = now + seconds;
      light.length = seconds;
    }

    function press() {
      const now = ac.currentTime;
      if (!light.on) {
        light.onAt = now;
        light.pressN += 1;
      }
      lightFor(now, (st.timer * 60) / tempo());
      apply();
    }

    // 4. The building's clock, every 0.1 s, seen or not.
    let prevNow = ac.currentTime;
    let prevLevel = m.inLevel;
    function growFrost(dt) {
      const cap = 0.1 + 0.9 * st.frost;
      const rate = light.on ? -0.02 : 0.03 + 0.1 * st.frost;
      for (let i = 0; i < CELLS; i++) {
        let v = fr[i] + dt * rate * grow[i];
        if (rate > 0) v = Math.min(v, Math.max(cap, fr[i]));
        fr[i] = QV.clamp(v, 0, 1);
      }
    }
    m.every(0.1, function building() {
      const now = ac.currentTime;
      const dt = QV.clamp(now - prevNow, 0, 0.5);
      prevNow = now;
      const level = m.inLevel;
      quietFor = level > 0.02 ? 0 : quietFor + dt;
      if (st.mode === 'Sensor' && level > 0.18 && level - prevLevel > 0.08) press();
      prevLevel = level;
      if (st.mode === 'Broken' && Math.random() < 0.05) {
        light.flickAt = now;
        if (light.on) light.on = false;
        else lightFor(now, ((0.25 + 1.5 * Math.random()) * 60) / tempo());
        apply();
      }
      if (light.on && now >= light.until) {
        light.on = false;
        apply();
      }
      growFrost(dt);
      ice = meanIce();
      if (!light.on && Math.abs(ice - sentIce) > 0.02) apply();
      if (m.bpm !== lastBpm) {
        lastBpm = m.bpm;
        apply();
      }
    });

    // 5. The screen and its layout.
    const scr = m.screen({ w: 360, h: 220, label: 'Stairwell C', flex: true });
    const g = scr.g;
    const DROPS = 16;
    const drops = [];
    const MARKS = 30;
    const marks = [];
    let glow = 0;
    let tapFx = 0;
    let wiping = false;

    function unit() {
      return Math.min(scr.w, 1.6 * scr.h) / 360;
    }

    function windowBox() {
      const W = scr.w;
      const H = scr.h;
      return { x: 0.67 * W, y: 0.14 * H, w: 0.28 * W, h: 0.7 * H };
    }

    function wipe(p) {
      const win = windowBox();
      const cx = ((p.x - win.x) / win.w) * 8;
      const cy = ((p.y - win.y) / win.h) * 10;
      for (let j = 0; j < 10; j++) {
        for (let i = 0; i < 8; i++) {
          const d = Math.sqrt(Math.pow(i + 0.5 - cx, 2) + Math.pow(0.8 * (j + 0.5 - cy), 2));
          if (d >= 1.4) continue;
          const k = j * 8 + i;
          fr[k] = d < 0.8 ? 0 : fr[k] * 0.3;
        }
      }
      marks.push({ u: (p.x - win.x) / win.w, v: (p.y - win.y) / win.h, age: 0 });
      if (marks.length > MARKS) marks.shift();
      light.wipedAt = ac.currentTime;
      ice = meanIce();
      if (!light.on && Math.abs(ice - sentIce) > 0.01) apply();
    }

    // 6. Pointer: the window wipes, anything else is the switch.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      const win = windowBox();
      const pad = 10 * unit();
      scr.canvas.setPointerCapture(e.pointerId);
      const inWindow =
        p.x >= win.x - pad && p.x <= win.x + win.w + pad && p.y >= win.y - pad && p.y <= win.y + win.h + pad;
      if (inWindow) {
        wiping = true;
        wipe(p);
      } else {
        press();
        tapFx = 1;
      }
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (wiping) wipe(scr.pointer(e));
    });
    function endWipe() {
      wiping = false;
    }
    scr.canvas.addEventListener('pointerup', endWipe);
    scr.canvas.addEventListener('pointercancel', endWipe);

    // 7. Kept data: the frost, one digit per cell.
    m.keep(
      function saveFrost() {
        let f = '';
        for (let i = 0; i < CELLS; i++) f += String(Math.round(9 * fr[i]));
        return { f };
      },
      function loadFrost(data) {
        if (!data || typeof data.f !== 'string') return;
        for (let i = 0; i < CELLS && i < data.f.length; i++) {
          const c = data.f.charCodeAt(i) - 48;
          if (c >= 0 && c <= 9) fr[i] = c / 9;
        }
        ice = meanIce();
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
    let prevFrameLevel = 0;

    function layout(W, H, u) {
      const y0 = 0.17 * H;
      const y1 = 0.84 * H;
      const s0 = 0.05 * W + 16 * u;
      const s1 = 0.6 * W;
      const nF = QV.clamp(Math.round((y1 - y0) / (22 * u)) + 1, 5, 14);
      return { y0, y1, s0, s1, nF, lw: 0.16 * (s1 - s0) };
    }

    function landingY(L, k) {
      return L.y0 + (k * (L.y1 - L.y0)) / (L.nF - 1);
    }

    function drawStairs(L, u) {
      g.strokeStyle = QV.mix(C.dim, C.ink, 0.8 * glow);
      g.lineWidth = Math.max(1, 1.4 * u);
      g.beginPath();
      for (let k = 0; k < L.nF; k++) {
        const y = landingY(L, k);
        g.moveTo(L.s0, y);
        g.lineTo(L.s0 + L.lw, y);
        g.moveTo(L.s1 - L.lw, y);
        g.lineTo(L.s1, y);
        if (k + 1 < L.nF) {
          const yn = landingY(L, k + 1);
          if (k % 2 === 0) {
            g.moveTo(L.s0 + L.lw, y);
            g.lineTo(L.s1 - L.lw, yn);
          } else {
            g.moveTo(L.s1 - L.lw, y);
            g.lineTo(L.s0 + L.lw, yn);
          }
        }
      }
      g.stroke();
      g.fillStyle = C.dim;
      g.textAlign = 'right';
      for (let k = 0; k < L.nF; k++) {
        const n = L.nF - 1 - k;
        const label = n === 0 ? 'G' : String(n).padStart(2, '0');
        g.fillText(label, L.s0 - 5 * u, landingY(L, k) + 3 * u);
      }
      if (glow > 0.05) {
        g.fillStyle = QV.alpha(C.alt, 0.8 * glow);
        for (let k = 0; k < L.nF; k++) {
          g.beginPath();
          g.arc((L.s0 + L.s1) / 2, landingY(L, k) - 7 * u, 1.8 * u, 0, 2 * Math.PI);
          g.fill();
        }
      }
    }

    function dropPoint(L, k) {
      const x = k % 2 === 0 ? L.s0 + L.lw / 2 : L.s1 - L.lw / 2;
      return { x, y: landingY(L, k) };
    }

    function drawDrops(L, u, dt) {
      const t = flight();
      const fb = feedback();
      for (let i = drops.length - 1; i >= 0; i--) {
        const drop = drops[i];
        drop.t += dt;
        const f = drop.t / t;
        const k = Math.floor(f);
        const strength = drop.a * Math.pow(fb, k) * (0.4 + 0.6 * glow);
        if (k >= L.nF - 1 || strength < 0.04) {
          drops.splice(i, 1);
          continue;
        }
        const from = dropPoint(L, k);
        const to = { x: from.x, y: landingY(L, k + 1) };
        const hx = from.x + (to.x - from.x) * (f - k);
        const hy = from.y + (to.y - from.y) * (f - k);
        g.strokeStyle = QV.alpha(C.ink, 0.6 * strength);
        g.lineWidth = Math.max(1, u);
        g.beginPath();
        g.moveTo(from.x, from.y);
        g.lineTo(hx, hy);
        g.stroke();
        g.fillStyle = QV.alpha(glow > 0.5 ? C.ink : C.alt, strength);
        g.beginPath();
        g.arc(hx, hy, 2.4 * u, 0, 2 * Math.PI);
        g.fill();
      }
    }

    function drawSwitch(L, u, now, dt) {
      const x = L.s0 + 2 * u;
      const y = L.y1 - 16 * u;
      g.fillStyle = light.on ? QV.alpha(C.ink, 0.5) : C.alt;
      g.fillRect(x, y, 11 * u, 9 * u);
      tapFx = Math.max(0, tapFx - 2.5 * dt);
      if (tapFx > 0) {
        g.strokeStyle = QV.alpha(C.alt, tapFx);
        g.lineWidth = Math.max(1, u);
        g.beginPath();
        g.arc(x + 5.5 * u, y + 4.5 * u, (1 - tapFx) * 40 * u + 6 * u, 0, 2 * Math.PI);
        g.stroke();
      }
      if (light.on) {
        const left = QV.clamp((light.until - now) / light.length, 0, 1);
        g.fillStyle = QV.alpha(C.alt, 0.85);
        g.fillRect(L.s0, L.y0 - 12 * u, (L.s1 - L.s0) * left, 2 * u);
      }
    }

    function drawWindow(u, dt) {
      const win = windowBox();
      const cw = win.w / 8;
      const ch = win.h / 10;
      g.fillStyle = QV.alpha(C.alt, Math.max(0, 0.55 - 0.4 * ice));
      for (let row = 0; row < 6; row++) {
        for (let col = 0; col < 4; col++) {
          if (!across[row * 4 + col]) continue;
          const x = win.x + (0.14 + 0.22 * col) * win.w;
          const y = win.y + (0.12 + 0.14 * row) * win.h;
          g.fillRect(x, y, 0.12 * win.w, 0.07 * win.h);
        }
      }
      g.lineWidth = Math.max(0.7, 0.8 * u);
      for (let q = 0; q < 4; q++) {
        g.strokeStyle = QV.alpha(C.ink, 0.22 + 0.2 * q);
        g.beginPath();
        for (let k = 0; k < CELLS; k++) {
          if (fr[k] <= 0.08 || Math.min(3, Math.floor(4 * fr[k])) !== q) continue;
          const x = win.x + ((k % 8) + 0.5) * cw;
          const y = win.y + (Math.floor(k / 8) + 0.5) * ch;
          const len = Math.min(cw, ch) * crystL[k] * (0.5 + fr[k]);
          for (const a of [crystA[k], crystA[k] + crystB[k]]) {
            g.moveTo(x - Math.cos(a) * len, y - Math.sin(a) * len);
            g.lineTo(x + Math.cos(a) * len, y + Math.sin(a) * len);
          }
        }
        g.stroke();
      }
      for (let i = marks.length - 1; i >= 0; i--) {
        const mk = marks[i];
        mk.age += dt;
        if (mk.age >= 2) {
          marks.splice(i, 1);
          continue;
        }
        g.fillStyle = QV.alpha(C.ink, 0.25 * (1 - mk.age / 2));
        g.fillRect(win.x + mk.u * win.w - 6 * u, win.y + mk.v * win.h - 0.6 * u, 12 * u, 1.2 * u);
      }
      g.strokeStyle = C.ink;
      g.lineWidth = Math.max(1, 1.5 * u);
      g.strokeRect(win.x, win.y, win.w, win.h);
      g.beginPath();
      g.moveTo(win.x + win.w / 2, win.y);
      g.lineTo(win.x + win.w / 2, win.y + win.h);
      g.moveTo(win.x, win.y + 0.45 * win.h);
      g.lineTo(win.x + win.w, win.y + 0.45 * win.h);
      g.stroke();
      return win;
    }

    m.frame(function draw(t, dt) {
      const W = scr.w;
      const H = scr.h;
      const u = unit();
      const now = ac.currentTime;
      const L = layout(W, H, u);
      glow += ((light.on ? 1 : 0) - glow) * Math.min(1, 14 * dt);
      const level = m.inLevel;
      if (level > 0.12 && level - prevFrameLevel > 0.05 && drops.length < DROPS) {
        drops.push({ t: 0, a: Math.min(1, 2 * level) });
      }
      prevFrameLevel = level;
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      if (glow > 0.01) {
        g.fillStyle = QV.alpha(C.alt, 0.07 * glow);
        g.fillRect(L.s0 - 6 * u, L.y0 - 6 * u, L.s1 - L.s0 + 12 * u, L.y1 - L.y0 + 12 * u);
      }
      g.font = Math.max(7, Math.round(8.5 * u)) + 'px ui-monospace, monospace';
      drawStairs(L, u);
      drawDrops(L, u, dt);
      drawSwitch(L, u, now, dt);
      const win = drawWindow(u, dt);
      g.fillStyle = C.dim;
      g.textAlign = 'left';
      const left = Math.max(0, light.until - now);
      g.fillText(light.on ? 'LIGHT ON  ' + left.toFixed(1) + ' S' : 'LIGHT OFF', L.s0, L.y0 - 18 * u);
      g.fillText('tap: light   drag the window: wipe', L.s0, H - 6 * u);
      g.textAlign = 'right';
      g.fillText('FROST ' + Math.round(100 * ice) + '%', win.x + win.w, win.y - 6 * u);
    });

    // 9. Controls, last.
    const stairs = m.section('Stairwell', { cols: 4 });
    stairs.knob({
      label: 'Floors',
      min: 0,
      max: 1,
      value: 0.55,
      fmt: QV.fmt.pct,
      onChange: function floors(v) {
        st.floors = v;
        apply();
      },
    });
    stairs.knob({
      label: 'Timer',
      min: 1,
      max: 32,
      value: 8,
      step: 1,
      fmt: function beats(v) {
        return Math.round(v) + ' beats';
      },
      onChange: function timer(v) {
        st.timer = v;
      },
    });
    stairs.knob({
      label: 'Frost',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function frost(v) {
        st.frost = v;
      },
    });
    stairs.knob({
      label: 'Time',
      min: 0.06,
      max: 1.5,
      value: 0.35,
      curve: 'exp',
      fmt: function millis(v) {
        return Math.round(1000 * v) + ' ms';
      },
      onChange: function time(v) {
        st.free = v;
        apply();
      },
    });
    const sw = m.section('Switch', { cols: 3 });
    sw.select({
      label: 'Sync',
      options: Object.keys(SYNC),
      value: '1/8.',
      onChange: function sync(v) {
        st.sync = v;
        apply();
      },
    });
    sw.select({
      label: 'Switch',
      options: ['Button', 'Sensor', 'Broken'],
      value: 'Sensor',
      onChange: function mode(v) {
        st.mode = v;
      },
    });
    const readout = sw.readout({ label: 'Light', value: 'lights out' });
    let shown = 'lights out';

    function lightText(now) {
      if (st.mode === 'Broken' && now - light.flickAt < 0.6) return 'not again';
      if (light.on && now - light.onAt < 0.9) return WORDS[light.pressN % 5];
      if (light.on) {
        const beatsLeft = ((light.until - now) * tempo()) / 60;
        return beatsLeft < 1.5 ? 'going dark' : Math.ceil(beatsLeft) + ' to go';
      }
      if (now - light.wipedAt < 1.5) return 'better.';
      if (ice > 0.6) return 'frosting up';
      if (quietFor > 8) return 'anyone?';
      return 'lights out';
    }
    m.every(0.25, function sayLight() {
      const text = lightText(ac.currentTime);
      if (text === shown) return;
      shown = text;
      readout.set(text);
    });
  },
});
