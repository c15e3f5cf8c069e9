// Late Ear
//
// The two channels are split and each is delayed by its own slowly
// drifting amount: the left a little, the right by a time-zone offset set
// in hours. A dull leak of both sides goes back into both delays. The ear
// tires while sound comes in, so its drift slows, until it gets a coffee.
//
// Energy stops at 0: hours of sound leave the drift at its slowest rate,
// never running the oscillators backwards into a vibrato.
QV.define({
  kind: 'effect',
  title: 'Late Ear',
  blurb:
    'One ear is still at home and the other has flown somewhere else. Each side of the sound is delayed by ' +
    'its own drifting amount, the far one by the hours you set on its clock, and the two beat and widen ' +
    'against each other while a dull layover leaks between them. Play long enough and the ear gets ' +
    'tired; tap the home clock for a coffee.',
  thoughts: [
    'a stereo image with jet lag',
    'every quarter hour is a little under two milliseconds',
    'tiredness is just a slower wobble',
    'the layover is where both sides meet, dulled',
  ],
  mix: 0.6,
  skin: 'live',
  build(m) {
    // 1. State and defaults.
    const ac = m.ac;
    const st = { hours: 3, drift: 0.45, beatAmt: 0.4, layover: 0.25 };
    let energy = 1;
    let sentE = 1;
    let said = '';

    function glide(param, v, tau) {
      param.setTargetAtTime(v, ac.currentTime, tau);
    }

    // 2. The graph: split -> dL / dR -> merge -> out; each delay's leak is
    //    dulled and fed back into both.
    const split = ac.createChannelSplitter(2);
    const dL = ac.createDelay(0.5);
    dL.delayTime.value = 0.012;
    const dR = ac.createDelay(0.5);
    const merge = ac.createChannelMerger(2);
    const lfoL = ac.createOscillator();
    const lfoR = ac.createOscillator();
    // The drive and leak gains start at their values for the defaults: a
    // plain gain of 1 would swing the delays by a second and let the leak
    // loop ring at twice its input until the first glide lands.
    const depth0 = 0.0004 + 0.0042 * st.beatAmt;
    const aL = ac.createGain();
    aL.gain.value = depth0;
    const aR = ac.createGain();
    aR.gain.value = 0.92 * depth0;
    const xL = ac.createGain();
    xL.gain.value = 0.42 * st.layover;
    const xR = ac.createGain();
    xR.gain.value = 0.42 * st.layover;
    const lp = ac.createBiquadFilter();
    lp.type = 'lowpass';
    lp.frequency.value = 3800;
    lp.Q.value = -3;
    const swap = ac.createGain();
    swap.gain.value = 1;

    m.input.connect(split);
    split.connect(dL, 0);
    split.connect(dR, 1);
    dL.connect(merge, 0, 0);
    dR.connect(merge, 0, 1);
    merge.connect(m.out);
    lfoL.connect(aL);
    lfoR.connect(aR);
    aL.connect(dL.delayTime);
    aR.connect(dR.delayTime);
    dL.connect(xL);
    dR.connect(xR);
    xL.connect(lp);
    xR.connect(lp);
    lp.connect(swap);
    swap.connect(dL);
    swap.connect(dR);
    lfoL.start();
    lfoR.start();

    // 3. apply(): the away delay, the drift rates (slowed by tiredness),
    //    the wobble depth and the leak.
    function apply() {
      const e = 0.35 + 0.65 * energy;
      const rate = (0.11 + 1.3 * st.drift) * e;
      glide(dR.delayTime, 0.012 + (0.085 * st.hours) / 12, 0.25);
      glide(lfoL.frequency, rate, 0.2);
      glide(lfoR.frequency, rate * 1.083 + 0.031, 0.2);
      const depth = 0.0004 + 0.0042 * st.beatAmt;
      glide(aL.gain, depth, 0.1);
      glide(aR.gain, 0.92 * depth, 0.1);
      glide(xL.gain, 0.42 * st.layover, 0.05);
      glide(xR.gain, 0.42 * st.layover, 0.05);
      sentE = energy;
    }
    apply();

    function coffee() {
      energy = 1;
      said = 'better.';
      apply();
    }

    // 4. Fatigue: every second of sound while powered tires the ear a
    //    little, down to exhausted and no further.
    m.every(1, function fatigue() {
      if (!m.on || m.inLevel <= 0.03) return;
      energy = Math.max(0, energy - 1 / 240);
      if (Math.abs(energy - sentE) > 0.04) apply();
    });

    // 5. The screen.
    const scr = m.screen({ w: 360, h: 200, label: 'Local Time', flex: true });
    const g = scr.g;
    let grab = false;
    let hoursKnob = null;

    function clocks() {
      const W = scr.w;
      const H = scr.h;
      return { W: W, H: H, r: Math.min(0.2 * W, 0.36 * H), y: 0.47 * H, x: [0.28 * W, 0.72 * W] };
    }

    // The away hand: the angle clockwise from twelve o'clock, in quarter
    // hours. The knob shows it without storing it as a changed setting.
    function setHand(p) {
      const c = clocks();
      let angle = Math.atan2(p.x - c.x[1], c.y - p.y);
      if (angle < 0) angle += 2 * Math.PI;
      st.hours = QV.clamp(Math.round((angle / (2 * Math.PI)) * 48) / 4, 0, 11.75);
      if (hoursKnob) hoursKnob.set(st.hours);
      apply();
    }

    // 6. Pointer: coffee on the left, the away hand on the right.
    scr.canvas.addEventListener('pointerdown', function down(e) {
      const p = scr.pointer(e);
      if (p.x < scr.w / 2) {
        coffee();
        return;
      }
      grab = true;
      scr.canvas.setPointerCapture(e.pointerId);
      setHand(p);
    });
    scr.canvas.addEventListener('pointermove', function move(e) {
      if (grab) setHand(scr.pointer(e));
    });
    function release() {
      grab = false;
    }
    scr.canvas.addEventListener('pointerup', release);
    scr.canvas.addEventListener('pointercancel', release);

    // 8. Colours and the frame.
    const C = {
      bg: m.color('screen'),
      ink: m.color('screen-ink'),
      alt: m.color('screen-alt'),
      dim: m.color('screen-dim'),
    };
    let ph = 0;

    function font(k, u, bold) {
      return (bold ? 'bold ' : '') + Math.round(k * u) + 'px ui-monospace, monospace';
    }

    function hoursText(h) {
      return h === Math.floor(h) ? String(h) : h.toFixed(2);
    }

    // A hand from the centre at an angle clockwise from twelve, its tip
    // lowered by drop.
    function hand(x, y, angle, len, width, colour, drop) {
      g.strokeStyle = colour;
      g.lineWidth = width;
      g.lineCap = 'round';
      g.beginPath();
      g.moveTo(x, y);
      g.lineTo(x + len * Math.sin(angle), y - len * Math.cos(angle) + drop);
      g.stroke();
      g.lineCap = 'butt';
    }

    function drawClock(k, c, u, t) {
      const x = c.x[k];
      const y = c.y;
      const r = c.r;
      const lvl = Math.min(1, 3 * (k === 0 ? m.inLevel : m.outLevel));
      g.strokeStyle = C.ink;
      g.lineWidth = (3 + 3 * lvl) * u;
      g.beginPath();
      g.arc(x, y, r, 0, 2 * Math.PI);
      g.stroke();
      g.lineWidth = 1.5 * u;
      g.beginPath();
      for (let i = 0; i < 12; i++) {
        const a = (i / 12) * 2 * Math.PI;
        g.moveTo(x + 0.86 * r * Math.sin(a), y - 0.86 * r * Math.cos(a));
        g.lineTo(x + 0.97 * r * Math.sin(a), y - 0.97 * r * Math.cos(a));
      }
      g.stroke();
      const droop = 0.5 * (1 - energy);
      const f = k === 0 ? 1 : 1.083;
      const wob = 0.5 * st.beatAmt * Math.sin(2 * Math.PI * ph * f);
      const hourAngle = ((k === 1 ? st.hours : 0) / 12) * 2 * Math.PI + 0.15 * wob;
      hand(x, y, hourAngle, 0.5 * r, 4 * u, k === 1 ? C.alt : C.ink, 6 * u * droop);
      const minuteAngle = 0.6 * ph * f + wob + droop * Math.sin(0.7 * t + k);
      hand(x, y, minuteAngle, 0.8 * r, 2 * u, C.ink, 10 * u * droop);
      if (k === 1) {
        g.fillStyle = C.alt;
        g.beginPath();
        g.arc(x + 0.5 * r * Math.sin(hourAngle), y - 0.5 * r * Math.cos(hourAngle), (grab ? 9 : 6) * u, 0, 2 * Math.PI);
        g.fill();
      }
      g.font = font(11, u, true);
      g.textAlign = 'center';
      g.fillStyle = C.dim;
      g.fillText(k === 0 ? 'HOME' : 'AWAY  +' + hoursText(st.hours) + ' h', x, y + r + 16 * u);
    }

    // The mood line; the coffee's line stays until the first tired one.
    function mood() {
      let line = '';
      if (energy > 0.7) line = said === 'better.' ? 'better.' : '';
      else if (energy >= 0.4) line = 'a bit tired.';
      else if (energy >= 0.12) line = 'tired. says so.';
      else line = 'asleep, mostly. coffee?';
      if (line) said = line;
      return line;
    }

    m.frame(function draw(t, dt) {
      ph += dt * (0.11 + 1.3 * st.drift) * (0.35 + 0.65 * energy);
      const c = clocks();
      const u = Math.min(c.W, 1.8 * c.H) / 360;
      g.fillStyle = C.bg;
      g.fillRect(0, 0, c.W, c.H);
      drawClock(0, c, u, t);
      drawClock(1, c, u, t);
      const line = mood();
      if (line) {
        g.font = font(11, u, false);
        g.textAlign = 'center';
        g.fillStyle = QV.alpha(C.alt, 0.9);
        g.fillText(line, c.W / 2, 15 * u);
      }
      g.font = font(10, u, false);
      g.textAlign = 'left';
      g.fillStyle = C.dim;
      g.fillText('tap HOME for coffee \u00b7 drag the AWAY hand', 8 * u, c.H - 6 * u);
    });

    // 9. Controls, last.
    const flight = m.section('Flight', { cols: 4 });
    hoursKnob = flight.knob({
      label: 'Hours',
      min: 0,
      max: 11.75,
      step: 0.25,
      value: 3,
      fmt: function hoursFmt(v) {
        return '+' + v.toFixed(2) + ' h';
      },
      onChange: function hours(v) {
        st.hours = v;
        apply();
      },
    });
    flight.knob({
      label: 'Drift',
      min: 0,
      max: 1,
      value: 0.45,
      fmt: QV.fmt.pct,
      onChange: function drift(v) {
        st.drift = v;
        apply();
      },
    });
    flight.knob({
      label: 'Beat',
      min: 0,
      max: 1,
      value: 0.4,
      fmt: QV.fmt.pct,
      onChange: function beat(v) {
        st.beatAmt = v;
        apply();
      },
    });
    flight.knob({
      label: 'Layover',
      min: 0,
      max: 1,
      value: 0.25,
      fmt: QV.fmt.pct,
      onChange: function layover(v) {
        st.layover = v;
        apply();
      },
    });
  },
});
