// Steam Lid
//
// No delay at all: a slow follower turns the recent loudness into pressure,
// which squeezes the sound harder into a soft clipper and closes a resonant
// lowpass, the lid. Past a threshold set by the moon's phase a valve opens:
// a weight rattles the level and the sound whistles through a narrow
// band-pass. Steam is let off by hand, or every few bars on the clock.
//
// The pressure is a node graph (rectifier, two slow lowpasses, shaping
// curves) driving parameters, so it follows the input while the box is
// unseen. The rectifiers have an odd number of points, so silence lands on
// a point of 0 and builds no pressure. Every drive gain starts at its value,
// so the lid does not open wide before the first glides arrive.
QV.define({
  kind: 'effect',
  title: 'Steam Lid',
  blurb:
    'A pot on the stove with a heavy lid. Play loud for a while and the pressure builds: the sound gets ' +
    'squeezed and darker under the lid, until the weight starts to rattle and the steam whistles out. ' +
    'Hold the lid to let the steam off, tap beside the pot to knock it, and drag the moon: a fuller moon ' +
    'is a heavier weight.',
  thoughts: [
    'pressure is a follower you can hear',
    'the valve is a smoothstep and a moon',
    'every few bars it lets off a little steam',
    'a knock is a tremolo that knows when to stop',
    'tonight\u2019s moon is computed, not chosen',
  ],
  mix: 1,
  skin: 'riso',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const MONTH = 29.530588853;
    const NEW_MOON = Date.UTC(2000, 0, 6, 18, 14);
    const age = ((((Date.now() - NEW_MOON) / 86400000) % MONTH) + MONTH) % MONTH;
    const tonight = Math.round((100 * (1 - Math.cos((2 * Math.PI * age) / MONTH))) / 2) / 100;
    const waxing = age < MONTH / 2;
    const VENT = { Off: 0, '1 Bar': 1, '2 Bars': 2, '4 Bars': 4, '8 Bars': 8 };
    const st = { heat: 0.5, lidTone: 0.6, rattle: 0.5, moon: tonight, whistle: 0.45, every: '4 Bars' };
    let venting = 0;
    let autoVent = 0;
    let knockVis = 0;
    let ventVis = 1;
    let pressure = 0;
    let beats = 0;
    const drops = [];
    for (let i = 0; i < 46; i++) {
      const angle = 2 * Math.PI * m.rand();
      const dist = Math.sqrt(m.rand());
      const size = 0.6 + 1.6 * m.rand();
      drops.push({ angle, dist, size });
    }
    const PUFFS = 28;
    const puffs = [];
    for (let i = 0; i < PUFFS; i++) puffs.push({ x: 0, y: 0, life: 0, size: 1 });
    let nextPuff = 0;
    let spawnDue = 0;
    const scorch = [];

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    function lidFreq() {
      return 900 * Math.pow(16, st.lidTone);
    }

    function curveOf(n, fn) {
      const c = new Float32Array(n);
      for (let i = 0; i < n; i++) c[i] = fn((2 * i) / (n - 1) - 1);
      return c;
    }

    function shaper(n, fn) {
      const node = ac.createWaveShaper();
      node.curve = curveOf(n, fn);
      return node;
    }

    function gain(v) {
      const node = ac.createGain();
      node.gain.value = v;
      return node;
    }

    function filter(type, freq, q) {
      const f = ac.createBiquadFilter();
      f.type = type;
      f.frequency.value = freq;
      f.Q.value = q;
      return f;
    }

    // 2. The graph: the pot (pre -> shaper -> lid -> chatter -> trim), the
    //    whistle (bp -> whistleG -> shaper), and the pressure (rect -> env1
    //    -> env2 -> heatG -> ventG -> squeeze and valve) driving them.
    const pre = gain(0.9);
    const clipper = shaper(1024, (x) => Math.tanh(1.6 * x) / Math.tanh(1.6));
    const lid = filter('lowpass', lidFreq(), 3);
    const chatter = gain(1);
    const trim = gain(0.55);
    m.input.connect(pre);
    pre.connect(clipper);
    clipper.connect(lid);
    lid.connect(chatter);
    chatter.connect(trim);
    trim.connect(m.out);

    const bp = filter('bandpass', 2200 * (1 + 0.5 * st.moon), 16);
    const whistleG = gain(0);
    m.input.connect(bp);
    bp.connect(whistleG);
    whistleG.connect(clipper);

    const rect = shaper(257, Math.abs);
    const env1 = filter('lowpass', 3, -3);
    const env2 = filter('lowpass', 3, -3);
    const heatG = gain(0.3 + 2.2 * st.heat);
    const ventG = gain(1);
    const squeeze = shaper(513, (x) => (x > 0 ? Math.tanh(2.5 * x) : 0));
    const valve = ac.createWaveShaper();
    m.input.connect(rect);
    rect.connect(env1);
    env1.connect(env2);
    env2.connect(heatG);
    heatG.connect(ventG);
    ventG.connect(squeeze);
    ventG.connect(valve);

    const lidMod = gain(-0.72 * lidFreq());
    const preMod = gain(0.2 + 0.8 * st.heat);
    squeeze.connect(lidMod);
    squeeze.connect(preMod);
    lidMod.connect(lid.frequency);
    preMod.connect(pre.gain);

    const jig = ac.createOscillator();
    jig.type = 'triangle';
    jig.frequency.value = 5;
    const jigDepth = gain(0);
    const chatAmt = gain(0.45 * st.rattle);
    const rateAmt = gain(9);
    const whAmt = gain(4 * st.whistle);
    jig.connect(jigDepth);
    jigDepth.connect(chatter.gain);
    valve.connect(chatAmt);
    chatAmt.connect(jigDepth.gain);
    valve.connect(rateAmt);
    rateAmt.connect(jig.frequency);
    valve.connect(whAmt);
    whAmt.connect(whistleG.gain);

    const steam = ac.createConstantSource();
    steam.offset.value = 0;
    steam.connect(whistleG.gain);
    jig.start();
    steam.start();

    // A full moon is a heavier weight: the valve opens later.
    function buildValve() {
      const th = 0.14 + 0.34 * st.moon;
      valve.curve = curveOf(512, function smooth(x) {
        const u = QV.clamp((x - th) / 0.3, 0, 1);
        return u * u * (3 - 2 * u);
      });
    }

    // 3. apply().
    function apply() {
      const f = lidFreq();
      glide(heatG.gain, 0.3 + 2.2 * st.heat, 0.05);
      glide(lid.frequency, f, 0.05);
      glide(lidMod.gain, -0.72 * f, 0.05);
      glide(preMod.gain, 0.2 + 0.8 * st.heat, 0.05);
      glide(chatAmt.gain, 0.45 * st.rattle, 0.05);
      glide(whAmt.gain, 4 * st.whistle, 0.05);
      glide(bp.frequency, 2200 * (1 + 0.5 * st.moon), 0.1);
    }
    buildValve();
    apply();

    function vent(a, t) {
      ventG.gain.setTargetAtTime(1 - 0.97 * a, t, 0.06);
      steam.offset.setTargetAtTime(3 * a * st.whistle, t, 0.03);
    }
    function close(t) {
      ventG.gain.setTargetAtTime(1, t, 1 + 1.5 * st.moon);
      steam.offset.setTargetAtTime(0, t, 0.25);
    }
    function knock() {
      const now = ac.currentTime;
      jigDepth.gain.cancelScheduledValues(now);
      jigDepth.gain.setTargetAtTime(0.4, now, 0.008);
      jigDepth.gain.setTargetAtTime(0, now + 0.06, 0.25);
      knockVis = 1;
    }

    // 4. Timers: one beat per step on the clock vents every few bars; the
    //    host tempo is handed to the clock.
    let lastBpm = m.bpm;
    const clock = m.clock({
      bpm: m.bpm,
      div: 1,
      tick: function beat(time) {
        beats++;
        const n = VENT[st.every] || 0;
        if (n <= 0 || venting > 0 || beats % (4 * n) !== 0) return;
        vent(0.85, time);
        close(time + Math.min(0.6, 30 / clock.bpm));
        m.at(time, function letOff() {
          autoVent = 1;
        });
      },
    });
    m.every(0.5, function watchTempo() {
      if (m.bpm === lastBpm || !(m.bpm > 0)) return;
      lastBpm = m.bpm;
      clock.bpm = m.bpm;
    });

    // 5. The screen.
    const scr = m.screen({ w: 340, h: 230, label: 'Lid', flex: true });
    const g = scr.g;
    let moonKnob = null;
    let gesture = '';
    let lastX = 0;

    function geometry() {
      const W = scr.w;
      const H = scr.h;
      const mm = Math.min(W, H);
      return {
        cx: 0.42 * W,
        cy: 0.54 * H,
        r: Math.min(0.4 * H, 0.3 * W),
        mx: W - 0.17 * mm,
        my: 0.2 * mm,
        mr: Math.max(8, 0.09 * mm),
      };
    }

    function holdAt(p, G) {
      const d = Math.hypot(p.x - G.cx, p.y - G.cy);
      venting = QV.clamp(1 - (0.6 * d) / G.r, 0.35, 1);
      vent(venting, ac.currentTime);
    }

    // 6. Pointer: the moon, the lid, or a knock beside the pot.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      const G = geometry();
      scr.canvas.setPointerCapture(e.pointerId);
      lastX = p.x;
      if (Math.hypot(p.x - G.mx, p.y - G.my) <= 2.2 * G.mr) {
        gesture = 'moon';
      } else if (Math.hypot(p.x - G.cx, p.y - G.cy) <= 1.08 * G.r) {
        gesture = 'lid';
        holdAt(p, G);
        scorch.push(Math.round(Math.atan2(p.y - G.cy, p.x - G.cx) * 100) / 100);
        if (scorch.length > 24) scorch.shift();
      } else {
        gesture = '';
        knock();
      }
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (!gesture) return;
      const p = scr.pointer(e);
      if (gesture === 'lid') {
        holdAt(p, geometry());
      } else {
        st.moon = QV.clamp(st.moon + (p.x - lastX) / Math.max(80, 0.5 * scr.w), 0, 1);
        if (moonKnob) moonKnob.set(st.moon);
        buildValve();
        apply();
      }
      lastX = p.x;
    });
    function up() {
      if (gesture === 'lid') {
        venting = 0;
        close(ac.currentTime);
      }
      gesture = '';
    }
    scr.canvas.addEventListener('pointerup', up);
    scr.canvas.addEventListener('pointercancel', up);

    // 7. Kept data: the scorch marks.
    m.keep(
      function saveScorch() {
        return scorch.slice();
      },
      function loadScorch(data) {
        if (!Array.isArray(data)) return;
        const last = data.slice(-24);
        for (let i = 0; i < last.length; i++) {
          const v = last[i];
          if (typeof v === 'number' && Number.isFinite(v)) scorch.push(Math.round(v * 100) / 100);
        }
        while (scorch.length > 24) scorch.shift();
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

    function drawLid(t, G, u, open) {
      const shiver = (open * st.rattle + knockVis) * 1.6 * u;
      g.fillStyle = QV.alpha(C.ink, 0.55);
      for (let i = 0; i < drops.length; i++) {
        const d = drops[i];
        const s = d.size * u;
        const x = G.cx + Math.cos(d.angle) * d.dist * 0.92 * G.r + shiver * Math.sin(37 * t + i);
        const y = G.cy + Math.sin(d.angle) * d.dist * 0.92 * G.r + shiver * Math.cos(41 * t + 2 * i);
        g.fillRect(x - s / 2, y - s / 2, s, s);
      }
      g.strokeStyle = C.ink;
      g.lineWidth = 1.4 * u;
      g.beginPath();
      g.arc(G.cx, G.cy, G.r, 0, 2 * Math.PI);
      g.stroke();
      g.strokeStyle = QV.alpha(C.alt, 0.7);
      g.lineWidth = 2 * u;
      g.beginPath();
      for (let i = 0; i < scorch.length; i++) {
        const a = scorch[i];
        g.moveTo(G.cx + Math.cos(a) * 1.02 * G.r, G.cy + Math.sin(a) * 1.02 * G.r);
        g.lineTo(G.cx + Math.cos(a) * 1.1 * G.r, G.cy + Math.sin(a) * 1.1 * G.r);
      }
      g.stroke();
      g.strokeStyle = QV.alpha(C.ink, 0.45 + 0.4 * open);
      g.lineWidth = Math.max(0.6, 0.8 * u);
      g.beginPath();
      for (let k = 0; k < 26; k++) {
        const a = 2.3999 * k + 0.05 * Math.sin(0.3 * t + k);
        const len = G.r * (0.25 + 0.7 * Math.min(1, pressure)) * (0.45 + 0.55 * Math.abs(Math.sin(7.13 * k)));
        g.moveTo(G.cx, G.cy);
        g.lineTo(G.cx + Math.cos(a) * len, G.cy + Math.sin(a) * len);
      }
      g.stroke();
    }

    function drawWeight(t, G, u, open) {
      const lift = venting > 0 ? 6 * u * venting : 6 * u * 0.8 * autoVent;
      const rock = (open * st.rattle + knockVis) * 0.35 * Math.sin(2 * Math.PI * t * (5 + 9 * open));
      g.save();
      g.translate(G.cx, G.cy - lift);
      g.rotate(rock);
      g.fillStyle = venting > 0 || autoVent > 0.2 ? C.alt : C.ink;
      g.fillRect(-7 * u, -7 * u, 14 * u, 14 * u);
      g.restore();
    }

    function drawSteam(dt, G, u, open) {
      const W = scr.w;
      const H = scr.h;
      spawnDue = Math.min(PUFFS, spawnDue + (40 * venting + 30 * autoVent + 14 * open) * dt);
      while (spawnDue >= 1) {
        const p = puffs[nextPuff];
        nextPuff = (nextPuff + 1) % PUFFS;
        p.x = G.cx / W + m.range(-0.01, 0.01);
        p.y = G.cy / H;
        p.life = 1;
        p.size = 0.6 + m.rand();
        spawnDue -= 1;
      }
      const tx = G.mx / W;
      const ty = G.my / H;
      g.fillStyle = QV.alpha(C.ink, 0.8);
      for (let i = 0; i < PUFFS; i++) {
        const p = puffs[i];
        if (p.life <= 0) continue;
        p.life -= 0.45 * dt;
        if (p.life <= 0) continue;
        p.x += (tx - p.x) * 0.7 * dt;
        p.y += (ty - p.y) * 0.7 * dt - 0.05 * dt;
        const s = 2 * u * p.size * (1 + 3 * (1 - p.life));
        g.globalAlpha = 0.6 * p.life;
        g.fillRect(p.x * W - s / 2, p.y * H - s / 2, s, s);
      }
      g.globalAlpha = 1;
    }

    function drawMoon(G) {
      g.save();
      g.beginPath();
      g.arc(G.mx, G.my, G.mr, 0, 2 * Math.PI);
      g.fillStyle = C.dim;
      g.fill();
      g.clip();
      g.fillStyle = C.alt;
      g.fillRect(G.mx - G.mr, G.my - G.mr, 2 * G.mr, 2 * G.mr);
      g.fillStyle = C.dim;
      g.beginPath();
      const shift = 2 * G.mr * st.moon * (waxing ? -1 : 1);
      g.arc(G.mx + shift, G.my, 1.02 * G.mr, 0, 2 * Math.PI);
      g.fill();
      g.restore();
      g.strokeStyle = QV.alpha(C.ink, 0.6);
      g.lineWidth = 1;
      g.beginPath();
      g.arc(G.mx, G.my, G.mr, 0, 2 * Math.PI);
      g.stroke();
    }

    function stateText(open) {
      if (venting > 0) return 'VENTING';
      if (autoVent > 0.1) return 'LETTING  OFF';
      if (open > 0.05) return 'RATTLING';
      return 'VALVE  SHUT';
    }

    function drawCaptions(G, u, open) {
      const W = scr.w;
      const H = scr.h;
      const size = 8.5 * u;
      const line = 1.3 * size;
      g.font = Math.max(7, Math.round(size)) + 'px ui-monospace, Menlo, monospace';
      g.fillStyle = QV.alpha(C.ink, 0.85);
      g.textAlign = 'left';
      g.fillText('STEAM  LID', 8 * u, 14 * u);
      g.fillText('NO. 013', 8 * u, 14 * u + line);
      g.fillText('PRESSURE  ' + Math.min(1, pressure).toFixed(2), 8 * u, H - 8 * u - line);
      g.fillText(stateText(open), 8 * u, H - 8 * u);
      g.textAlign = 'right';
      const my = G.my + G.mr + 1.6 * size;
      g.fillText('MOON  ' + Math.round(100 * st.moon) + '%', G.mx + G.mr, my);
      g.fillText(st.moon === tonight ? 'TONIGHT' : 'DRAGGED', G.mx + G.mr, my + line);
      g.fillStyle = QV.alpha(C.ink, 0.5);
      g.fillText('hold the lid \u00b7 let off steam', W - 8 * u, H - 8 * u - line);
      g.fillText('tap beside it \u00b7 knock', W - 8 * u, H - 8 * u);
    }

    m.frame(function draw(t, dt) {
      const W = scr.w;
      const H = scr.h;
      const u = Math.min(W / 340, H / 230);
      const G = geometry();
      if (venting > 0) ventVis += (1 - 0.97 * venting - ventVis) * Math.min(1, 12 * dt);
      else ventVis += (1 - ventVis) * Math.min(1, (dt * 0.6) / (1 + 1.5 * st.moon));
      const want = Math.min(1.4, 0.45 * m.inLevel * (0.3 + 2.2 * st.heat) * ventVis);
      pressure += (want - pressure) * Math.min(1, 4 * dt);
      const open = venting > 0 ? 0 : QV.clamp((pressure - (0.14 + 0.34 * st.moon)) / 0.3, 0, 1);
      knockVis = Math.max(0, knockVis - 3 * dt);
      autoVent = Math.max(0, autoVent - 1.6 * dt);
      g.fillStyle = C.bg;
      g.fillRect(0, 0, W, H);
      drawLid(t, G, u, open);
      drawWeight(t, G, u, open);
      drawSteam(dt, G, u, open);
      drawMoon(G);
      drawCaptions(G, u, open);
    });

    // 9. Controls, last.
    const pot = m.section('Pot', { cols: 3 });
    pot.knob({
      label: 'Heat',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function heat(v) {
        st.heat = v;
        apply();
      },
    });
    pot.knob({
      label: 'Lid',
      min: 0,
      max: 1,
      value: 0.6,
      fmt: QV.fmt.pct,
      onChange: function lidKnob(v) {
        st.lidTone = v;
        apply();
      },
    });
    pot.knob({
      label: 'Rattle',
      min: 0,
      max: 1,
      value: 0.5,
      fmt: QV.fmt.pct,
      onChange: function rattle(v) {
        st.rattle = v;
        apply();
      },
    });
    const valveSec = m.section('Valve', { cols: 3 });
    moonKnob = valveSec.knob({
      label: 'Moon',
      min: 0,
      max: 1,
      value: tonight,
      fmt: QV.fmt.pct,
      onChange: function moon(v) {
        st.moon = v;
        buildValve();
        apply();
      },
    });
    valveSec.knob({
      label: 'Whistle',
      min: 0,
      max: 1,
      value: 0.45,
      fmt: QV.fmt.pct,
      onChange: function whistle(v) {
        st.whistle = v;
        apply();
      },
    });
    valveSec.select({
      label: 'Vent',
      options: Object.keys(VENT),
      value: '4 Bars',
      onChange: function every(v) {
        st.every = v;
      },
    });
  },
});
