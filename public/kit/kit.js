// The device kit: turns a page description into a running page.
//
// A page file calls QV.define(description); the boot script then calls
// QV.boot(cfg), which makes the machine object m, hands it to the
// description's build(m), completes the page and powers it on. Effects
// (kind "effect") process the host's input and are mixed with it dry;
// machines (any other kind) make their own sound. This device boots effects
// only; the machine paths stay in the kit, dormant.
//
// Everything runs on the page's one thread: at evaluation, inside QV.boot,
// and later from timers, animation frames and message events.
(function () {
  'use strict';

  const g = globalThis;

  // ---------------------------------------------------------------------------
  // Private state of the kit

  let SPEC = null;       // the registered description
  let lastError = null;  // message of the last window "error" event
  let stashed = null;    // a description kept aside by QV._stash

  g.addEventListener('error', function onWindowError(e) {
    lastError = e && e.message !== undefined ? String(e.message) : String(e);
  });

  // ---------------------------------------------------------------------------
  // Music, formatting and colour helpers

  const SCALES = {
    major: [0, 2, 4, 5, 7, 9, 11],
    minor: [0, 2, 3, 5, 7, 8, 10],
    dorian: [0, 2, 3, 5, 7, 9, 10],
    phrygian: [0, 1, 3, 5, 7, 8, 10],
    lydian: [0, 2, 4, 6, 7, 9, 11],
    mixolydian: [0, 2, 4, 5, 7, 9, 10],
    pentatonic: [0, 2, 4, 7, 9],
    minpent: [0, 3, 5, 7, 10],
    hirajoshi: [0, 2, 3, 7, 8],
    pelog: [0, 1, 3, 7, 8],
    wholetone: [0, 2, 4, 6, 8, 10],
    harmonic: [0, 2, 3, 5, 7, 8, 11],
    chromatic: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
  };
  const SCALE_NAMES = Object.keys(SCALES);

  // The scales a fresh page picks its own from, drawn from the kit stream.
  const FIRST_SCALES = ['minor', 'dorian', 'minpent', 'pentatonic', 'lydian', 'hirajoshi', 'major',
    'phrygian', 'mixolydian', 'pelog'];

  const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

  function clamp(v, a, b) {
    return Math.min(b, Math.max(a, v));
  }

  function lerp(a, b, t) {
    return a + (b - a) * t;
  }

  function mtof(n) {
    return 440 * Math.pow(2, (n - 69) / 12);
  }

  function ftom(f) {
    return 69 + 12 * Math.log2(f / 440);
  }

  function noteName(n) {
    const r = Math.round(n);
    return NOTE_NAMES[((r % 12) + 12) % 12] + (Math.floor(r / 12) - 1);
  }

  // A number of a colour text, 0 where the text holds none.
  function channel(text) {
    const v = Number(text);
    return Number.isFinite(v) ? v : 0;
  }

  // The channels of a colour text, parsed once per text: pages mix and fade
  // the same few skin colours every frame. Kept arrays are never handed out.
  const parsedColours = new Map();

  function channelsOf(c) {
    const text = String(c).trim();
    let out = parsedColours.get(text);
    if (out === undefined) {
      if (parsedColours.size >= 256) parsedColours.clear();
      out = parseRgb(text);
      parsedColours.set(text, out);
    }
    return out;
  }

  function rgb(c) {
    return channelsOf(c).slice();
  }

  function parseRgb(text) {
    if (text.charAt(0) === '#') {
      let hex = text.slice(1);
      if (hex.length === 3) hex = hex[0] + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
      hex = hex.slice(0, 6);
      const out = [];
      for (let i = 0; i < 3; i++) {
        const v = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
        out.push(Number.isFinite(v) ? v : 0);
      }
      return out;
    }
    const runs = text.match(/[0-9.]+/g);
    if (!runs) return [0, 0, 0];
    return [channel(runs[0]), channel(runs[1]), channel(runs[2])];
  }

  function mix(a, b, t) {
    const A = channelsOf(a);
    const B = channelsOf(b);
    const r = Math.round(A[0] + (B[0] - A[0]) * t);
    const gr = Math.round(A[1] + (B[1] - A[1]) * t);
    const bl = Math.round(A[2] + (B[2] - A[2]) * t);
    return 'rgb(' + r + ',' + gr + ',' + bl + ')';
  }

  // A number is written as join would write it; anything else goes
  // through join itself (it writes null and undefined as nothing).
  function alpha(c, a) {
    const C = channelsOf(c);
    if (typeof a === 'number') return 'rgba(' + C[0] + ',' + C[1] + ',' + C[2] + ',' + a + ')';
    return 'rgba(' + C.concat([a]).join(',') + ')';
  }

  // 32-bit FNV-1a over the string's UTF-16 code units.
  function hash(s) {
    const text = String(s);
    let h = 2166136261;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 16777619) >>> 0;
    }
    return h >>> 0;
  }

  const fmt = {
    pct: function pct(v) {
      return Math.round(v * 100) + ' %';
    },
    hz: function hz(v) {
      if (v >= 1000) return (v / 1000).toFixed(v >= 10000 ? 1 : 2) + ' kHz';
      return Number(v).toFixed(v >= 100 ? 0 : 1) + ' Hz';
    },
    ms: function ms(v) {
      if (v >= 1) return Number(v).toFixed(2) + ' s';
      return Math.round(v * 1000) + ' ms';
    },
    db: function db(v) {
      return Number(v).toFixed(1) + ' dB';
    },
    st: function st(v) {
      return (v > 0 ? '+' : '') + Math.round(v) + ' st';
    },
    bpm: function bpm(v) {
      return Number(v).toFixed(0) + ' bpm';
    },
    int: function int(v) {
      return String(Math.round(v));
    },
    note: function note(v) {
      return noteName(v);
    },
  };

  // A seeded stream (mulberry32): numbers in [0, 1), all arithmetic kept to
  // 32 bits so every engine draws the same sequence from the same seed.
  function stream(seed) {
    let a = seed >>> 0;
    return function draw() {
      a = (a + 0x6d2b79f5) | 0;
      let t = Math.imul(a ^ (a >>> 15), a | 1);
      t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  // v itself when it is a finite number, else the fallback (no coercion:
  // a text or null is not a number here).
  function finite(v, fallback) {
    return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
  }

  // Messages to the host; a post that fails is ignored.
  function post(msg) {
    try {
      g.parent.postMessage(msg, '*');
    } catch (e) {
      // nothing to do: the host may be gone
    }
  }

  function errorText(e) {
    try {
      if (e && typeof e === 'object' && e.message !== undefined) return String(e.message);
      return String(e);
    } catch (e2) {
      return 'unknown error';
    }
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function textOf(node) {
    return node ? String(node.textContent).trim() : '';
  }

  function hasClass(node, name) {
    return !!(node && node.nodeType === 1 && node.classList && node.classList.contains(name));
  }

  // Every element under node (not node itself) with the class, in document
  // order. A plain walk: the control list is read every 90 ms.
  function findAll(node, name, out) {
    const list = out || [];
    const kids = node && node.children ? node.children : [];
    for (let i = 0; i < kids.length; i++) {
      const k = kids[i];
      if (!k || k.nodeType !== 1) continue;
      if (hasClass(k, name)) list.push(k);
      findAll(k, name, list);
    }
    return list;
  }

  function findFirst(node, name) {
    const kids = node && node.children ? node.children : [];
    for (let i = 0; i < kids.length; i++) {
      const k = kids[i];
      if (!k || k.nodeType !== 1) continue;
      if (hasClass(k, name)) return k;
      const deep = findFirst(k, name);
      if (deep) return deep;
    }
    return null;
  }

  function isHidden(node) {
    return !!(node && node.style && node.style.display === 'none');
  }

  // ---------------------------------------------------------------------------
  // The fault page: the page did not assemble.

  function faultPage(root, message) {
    const dev = el('div', 'device broken');
    const head = el('div', 'head');
    head.appendChild(el('div', 'led on'));
    head.appendChild(el('div', 'name', 'MALFUNCTION'));
    dev.appendChild(head);
    const bar = el('div', 'faultbar', message);
    bar.style.display = 'block';
    dev.appendChild(bar);
    if (root) root.appendChild(dev);
    post({ qv: 'error', message: message });
  }

  // ---------------------------------------------------------------------------
  // The machine object, part by part, in the order createMachine builds it.
  // P holds what the parts share and the page never sees.

  function makeIdentity(m, P) {
    const cfg = P.cfg;
    m.seed = Number(cfg.seed) >>> 0;
    m.index = cfg.index;
    m.name = cfg.name;
    m.original = !!cfg.original;
    m.theme = cfg.theme && cfg.theme.name ? cfg.theme.name : 'live';
  }

  function makeStreams(m, P) {
    const r = stream(m.seed);
    P.kr = stream((m.seed ^ 0x9e3779b9) >>> 0);
    m.rand = r;
    m.range = function range(a, b) {
      return a + (b - a) * r();
    };
    m.int = function int(a, b) {
      return Math.floor(a + (b - a + 1) * r());
    };
    m.pick = function pick(list) {
      return list[Math.floor(r() * list.length)];
    };
    m.chance = function chance(p) {
      return r() < p;
    };
    m.shuffle = function shuffle(list) {
      const out = Array.from(list);
      for (let i = out.length - 1; i >= 1; i--) {
        const j = Math.floor(r() * (i + 1));
        const t = out[i];
        out[i] = out[j];
        out[j] = t;
      }
      return out;
    };
    m.rng = function rng(salt) {
      return stream((m.seed ^ hash(String(salt))) >>> 0);
    };
  }

  function makeKey(m, P) {
    m.root = 45 + Math.floor(12 * P.kr());
    m.scale = FIRST_SCALES[Math.floor(10 * P.kr())];
    m.scaleNames = SCALE_NAMES.slice();

    // A master key (a host feature) holds a pitch class and a scale.
    P.masterKey = null;

    function scaleList() {
      return SCALES[m.scale] || SCALES.minor;
    }

    m.setScale = function setScale(name) {
      if (!Object.prototype.hasOwnProperty.call(SCALES, name)) return;
      if (P.masterKey && P.masterKey.scale !== name) return;
      m.scale = name;
    };
    m.setRoot = function setRoot(n) {
      const r = Math.round(n);
      if (P.masterKey) {
        const pc = P.masterKey.pc;
        m.root = r + ((((pc - r) % 12) + 18) % 12) - 6;
      } else {
        m.root = r;
      }
    };
    m.midi = function midi(deg, oct) {
      const s = scaleList();
      const d = Math.round(deg);
      const o = Math.floor(d / s.length);
      const i = ((d % s.length) + s.length) % s.length;
      return m.root + 12 * (o + (oct || 0)) + s[i];
    };
    m.freq = function freq(deg, oct) {
      return mtof(m.midi(deg, oct));
    };
    m.toNote = function toNote(v, span, oct) {
      const x = clamp(finite(v, 0), 0, 0.9999);
      const n = Math.max(1, finite(span, 14));
      return m.midi(Math.floor(x * n), oct);
    };
    m.toNotes = function toNotes(x, oct) {
      const digits = String(x).replace(/[^0-9]/g, '').slice(0, 256);
      const out = [];
      for (let i = 0; i < digits.length; i++) out.push(m.midi(Number(digits[i]), oct));
      return out;
    };
    m.quantize = function quantize(note) {
      const s = scaleList();
      const base = m.root + 12 * Math.floor((note - m.root) / 12);
      let best = base;
      let bestDist = Infinity;
      const octaves = [-12, 0, 12];
      for (let a = 0; a < octaves.length; a++) {
        for (let b = 0; b < s.length; b++) {
          const c = base + octaves[a] + s[b];
          const dist = Math.abs(c - note);
          if (dist < bestDist) {
            best = c;
            bestDist = dist;
          }
        }
      }
      return best;
    };
  }

  function makeColors(m) {
    const cache = {};
    m.color = function color(name) {
      const key = String(name);
      if (Object.prototype.hasOwnProperty.call(cache, key)) return cache[key];
      let v = '';
      try {
        v = String(getComputedStyle(document.documentElement).getPropertyValue('--' + key) || '').trim();
      } catch (e) {
        v = '';
      }
      cache[key] = v || '#888';
      return cache[key];
    };
  }

  // --- Audio graph -----------------------------------------------------------

  function latencyHint() {
    const docEl = document.documentElement;
    if (docEl && docEl.classList && docEl.classList.contains('qv-deck')) return 0.04;
    const ua = g.navigator && g.navigator.userAgent ? String(g.navigator.userAgent) : '';
    let coarse = false;
    try {
      coarse = !!(g.matchMedia && g.matchMedia('(pointer: coarse)').matches);
    } catch (e) {
      coarse = false;
    }
    if (/Android|iPhone|iPad|iPod|Mobile|Tablet/i.test(ua) || coarse) return 'playback';
    return 'interactive';
  }

  function gainNode(ac, value) {
    const n = ac.createGain();
    n.gain.value = value;
    return n;
  }

  function analyserNode(ac, size, smoothing) {
    const n = ac.createAnalyser();
    n.fftSize = size;
    n.smoothingTimeConstant = smoothing;
    return n;
  }

  function compressorNode(ac, threshold, knee, ratio, attack, release) {
    const n = ac.createDynamicsCompressor();
    n.threshold.value = threshold;
    n.knee.value = knee;
    n.ratio.value = ratio;
    n.attack.value = attack;
    n.release.value = release;
    return n;
  }

  // The reverb's impulse: the engine makes it when it can; a browser gets
  // noise under a (1 - i/n)^2.4 tail made here.
  function impulse(ac, seconds, decay) {
    if (typeof ac.createImpulse === 'function') return ac.createImpulse(seconds, decay);
    const n = Math.max(1, Math.floor(ac.sampleRate * seconds));
    const buf = ac.createBuffer(2, n, ac.sampleRate);
    for (let c = 0; c < 2; c++) {
      const data = buf.getChannelData(c);
      for (let i = 0; i < n; i++) data[i] = (Math.random() * 2 - 1) * Math.pow(1 - i / n, decay);
    }
    return buf;
  }

  // The shared reverb and echo. Made on first use: the carried effects use
  // neither, and an unused 3.4 s impulse is work for nothing.
  function sharedSends(P) {
    if (P.sends) return P.sends;
    const ac = P.ac;
    const verbIn = ac.createGain();
    const verb = ac.createConvolver();
    verb.buffer = impulse(ac, 3.4, 2.4);
    const verbOut = gainNode(ac, 0.7);
    verbIn.connect(verb);
    verb.connect(verbOut);

    const echoIn = ac.createGain();
    const delay = ac.createDelay(4);
    delay.delayTime.value = 0.375;
    const elp = ac.createBiquadFilter();
    elp.type = 'lowpass';
    elp.frequency.value = 2800;
    const fb = gainNode(ac, 0.42);
    const echoToVerb = gainNode(ac, 0.25);
    echoIn.connect(delay);
    delay.connect(elp);
    elp.connect(fb);
    fb.connect(delay);
    elp.connect(echoToVerb);
    echoToVerb.connect(verbIn);

    P.sends = { verbIn, verb, verbOut, echoIn, delay, elp, fb, echoToVerb, verbLive: false, echoLive: false };
    return P.sends;
  }

  // The machine path's output stage (dormant in this device).
  function machineStage(P) {
    const ac = P.ac;
    const N = P.nodes;
    N.windLP = ac.createBiquadFilter();
    N.windLP.type = 'lowpass';
    N.windLP.frequency.value = 20000;
    N.windLP.Q.value = 0.5;
    N.trim = ac.createGain();
    N.comp = compressorNode(ac, -12, 8, 8, 0.004, 0.2);
    N.windG = ac.createGain();
    N.limiter = compressorNode(ac, -8, 0, 20, 0.001, 0.12);
    N.soft = ac.createWaveShaper();
    const curve = new Float32Array(2048);
    for (let i = 0; i < 2048; i++) {
      const x = (2 * i) / 2047 - 1;
      curve[i] = (0.66 * Math.tanh(1.4 * x)) / Math.tanh(1.4);
    }
    N.soft.curve = curve;
    N.soft.oversample = '2x';
    N.pre = analyserNode(ac, 2048, 0.8);

    N.master.connect(N.windLP);
    N.windLP.connect(N.trim);
    N.trim.connect(N.comp);
    N.comp.connect(N.windG);
    N.windG.connect(N.analyser);
    N.analyser.connect(N.chPan);
    N.chPan.connect(N.fader);
    N.fader.connect(N.limiter);
    N.limiter.connect(N.soft);
    N.soft.connect(ac.destination);
    N.master.connect(N.pre);
    P.tail = N.soft;
  }

  // Auto level of the machine path: moves the trim so that the loudness
  // settles near 0.11 RMS. An effect has no input at pre; it never runs.
  function autoLevel(m, P) {
    const buf = new Float32Array(2048);
    let loud = 0;
    let readings = 0;
    let trim = 1;
    m._level = function level() {
      return [Math.sqrt(loud), trim];
    };
    if (P.isEffect) return;
    setInterval(function autoLevelTick() {
      if (!m.on) return;
      const N = P.nodes;
      N.pre.getFloatTimeDomainData(buf);
      let sum = 0;
      let count = 0;
      for (let i = 0; i < buf.length; i += 2) {
        sum += buf[i] * buf[i];
        count++;
      }
      const ms = count ? sum / count : 0;
      if (!(ms >= 2e-6)) return;
      const early = readings < 40;
      readings++;
      loud = lerp(loud, ms, early ? 0.15 : 0.03);
      if (P.cfg.agc === false) return;
      const want = clamp(0.11 / Math.sqrt(loud), 0.25, 6);
      trim = lerp(trim, want, early ? 0.12 : 0.02);
      N.trim.gain.setTargetAtTime(trim, P.ac.currentTime, 0.25);
    }, 50);
  }

  function makeAudio(m, P) {
    const cfg = P.cfg;
    const AC = g.AudioContext || g.webkitAudioContext;
    const ac = new AC({ latencyHint: latencyHint() });
    P.ac = ac;
    m.ac = ac;
    const N = {};
    P.nodes = N;

    N.master = gainNode(ac, 0);
    N.out = gainNode(ac, 1);
    N.out.connect(N.master);
    N.analyser = analyserNode(ac, 2048, 0.6);
    N.chPan = ac.createStereoPanner();
    N.chPan.pan.value = clamp(finite(cfg.mix && cfg.mix.pan, 0), -1, 1);
    N.fader = gainNode(ac, clamp(finite(cfg.mix && cfg.mix.gain, 1), 0, 4));

    P.hasInput = typeof ac.__qvInput === 'function';
    P.powered = false;
    P.fxMix = clamp(finite(SPEC.mix, 1), 0, 1);

    if (P.isEffect) {
      N.fxIn = gainNode(ac, 1);
      N.inAnalyser = analyserNode(ac, 512, 0.5);
      N.fxDry = gainNode(ac, 1);
      N.fxWet = gainNode(ac, 0);
      N.fxSum = gainNode(ac, 1);
      N.fxLevel = gainNode(ac, 1);
      if (P.hasInput) ac.__qvInput().connect(N.fxIn);
      N.fxIn.connect(N.inAnalyser);
      N.fxIn.connect(N.fxDry);
      N.fxDry.connect(N.fxSum);
      N.master.connect(N.fxWet);
      N.fxWet.connect(N.fxSum);
      N.fxSum.connect(N.fxLevel);
      N.fxLevel.connect(N.analyser);
      N.analyser.connect(N.chPan);
      N.chPan.connect(N.fader);
      if (P.hasInput) {
        N.fader.connect(ac.destination);
      } else {
        // A browser page has no engine limiter behind its destination.
        N.limiter = compressorNode(ac, -1.5, 0, 20, 0.002, 0.1);
        N.fader.connect(N.limiter);
        N.limiter.connect(ac.destination);
      }
      P.tail = N.fader;
      m.input = N.fxIn;
      m.inAnalyser = N.inAnalyser;
    } else {
      machineStage(P);
      const s = sharedSends(P);
      s.verbOut.connect(N.master);
      s.elp.connect(N.master);
      s.verbLive = true;
      s.echoLive = true;
    }
    m.out = N.out;
    m.analyser = N.analyser;
    m._tail = P.tail;

    // The shared sends reach the effect's wet side only once it asks for them.
    Object.defineProperty(m, 'verb', {
      enumerable: true,
      get: function verbGetter() {
        const s = sharedSends(P);
        if (!s.verbLive) {
          s.verbOut.connect(N.master);
          s.verbLive = true;
        }
        return s.verbIn;
      },
    });
    Object.defineProperty(m, 'echo', {
      enumerable: true,
      get: function echoGetter() {
        const s = sharedSends(P);
        if (!s.echoLive) {
          s.elp.connect(N.master);
          s.echoLive = true;
        }
        return s.echoIn;
      },
    });

    m.setEcho = function setEcho(time, feedback) {
      const s = sharedSends(P);
      const t = ac.currentTime;
      if (finite(time, null) !== null) s.delay.delayTime.setTargetAtTime(clamp(time, 0.01, 3.9), t, 0.05);
      if (finite(feedback, null) !== null) s.fb.gain.setTargetAtTime(clamp(feedback, 0, 0.95), t, 0.05);
    };

    const noise = ac.createBuffer(1, Math.max(1, Math.floor(ac.sampleRate * 2)), ac.sampleRate);
    const data = noise.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = Math.random() * 2 - 1;
    m.noiseBuffer = noise;

    m.now = function now() {
      return ac.currentTime;
    };
    Object.defineProperty(m, 'on', {
      enumerable: true,
      get: function onGetter() {
        return P.powered && ac.state === 'running';
      },
    });

    // Dry and wet of an effect: powered, wet = mix and dry = 1 - mix;
    // unpowered, the input passes at unity.
    P.fxApply = function fxApply(tc) {
      if (!P.isEffect) return;
      const t = ac.currentTime;
      const k = tc === undefined ? 0.03 : tc;
      N.fxWet.gain.setTargetAtTime(P.powered ? P.fxMix : 0, t, k);
      N.fxDry.gain.setTargetAtTime(P.powered ? 1 - P.fxMix : 1, t, k);
    };
    m._fxReapply = function fxReapply() {
      P.fxApply(0.02);
    };

    autoLevel(m, P);
  }

  // The formant centres of the singer's vowels oo, oh, ah, eh, ee (Hz).
  const VOWELS = [[300, 870, 2240], [450, 800, 2830], [730, 1090, 2440], [530, 1840, 2480], [270, 2290, 3010]];
  const FORMANT_Q = [8, 10, 13];
  const FORMANT_GAIN = [1, 0.5, 0.28];
  const PLUCK_KEEP = 120;
  const DRUMS = [
    { id: 'kick', label: 'Kick', gain: 0.8 },
    { id: 'snare', label: 'Snare', gain: 0.5 },
    { id: 'hat', label: 'Hat', gain: 0.22 },
  ];

  // A fold curve of 1024 points: k · sin(w·π·x), or a straight line.
  function foldCurve(k, w) {
    const curve = new Float32Array(1024);
    for (let i = 0; i < 1024; i++) {
      const x = (2 * i) / 1023 - 1;
      curve[i] = w ? k * Math.sin(w * Math.PI * x) : x;
    }
    return curve;
  }

  // Each step of a plucked string keeps 0.9985 of the mean of two samples.
  const STRING_LOSS = 0.9985 * 0.5;

  // One Karplus-Strong string: 3 s of one channel. The ring is noise
  // through a one-pole lowpass, scaled to a peak of 1, then averaged
  // round and round with a little loss.
  //
  // Each ring sample is replaced right after it is played, and the
  // replacement is played one ring length later, so the output is its own
  // ring: after the first n samples, out[i] = loss · (out[i − n] +
  // out[i − n + 1]). Filled that way the buffer holds the same floats bit
  // for bit in a fraction of the time.
  function pluckBuffer(ac, freq, bright) {
    const rate = ac.sampleRate;
    const buf = ac.createBuffer(1, Math.max(1, Math.floor(rate * 3)), rate);
    const out = buf.getChannelData(0);
    const len = out.length;
    const n = Math.max(2, Math.round(rate / freq));
    const ring = new Float32Array(n);
    const k = 0.08 + 0.9 * clamp(bright, 0, 1);
    let y = 0;
    let peak = 0;
    for (let i = 0; i < n; i++) {
      y += k * (Math.random() * 2 - 1 - y);
      ring[i] = y;
      peak = Math.max(peak, Math.abs(y));
    }
    const scale = peak > 0 ? 1 / peak : 0;
    for (let i = 0; i < n; i++) ring[i] *= scale;
    out.set(n <= len ? ring : ring.subarray(0, len));
    if (n > 8) fillString8(out, n);
    else fillString(out, n);
    return buf;
  }

  // The string's samples from n on, one at a time.
  function fillString(out, n) {
    for (let i = n; i < out.length; i++) out[i] = STRING_LOSS * (out[i - n] + out[i - n + 1]);
  }

  // The same, eight samples a turn, each sample read once: the fastest
  // form in the page. The eight reads of a turn reach up to seven samples
  // ahead of the first write, so the ring must be longer than eight.
  function fillString8(out, n) {
    const src = out.subarray(1);
    const dst = out.subarray(n);
    const m = dst.length;
    const loss = STRING_LOSS;
    let a = out[0];
    let k = 0;
    for (; k + 8 <= m; k += 8) {
      const b = src[k];
      const c = src[k + 1];
      const d = src[k + 2];
      const e = src[k + 3];
      const f = src[k + 4];
      const g = src[k + 5];
      const h = src[k + 6];
      const x = src[k + 7];
      dst[k] = loss * (a + b);
      dst[k + 1] = loss * (b + c);
      dst[k + 2] = loss * (c + d);
      dst[k + 3] = loss * (d + e);
      dst[k + 4] = loss * (e + f);
      dst[k + 5] = loss * (f + g);
      dst[k + 6] = loss * (g + h);
      dst[k + 7] = loss * (h + x);
      a = x;
    }
    for (; k < m; k++) {
      const b = src[k];
      dst[k] = loss * (a + b);
      a = b;
    }
  }

  // Machine voices: the one-shot and held voices, the governor, notes in
  // and out, pads and the wind-down. Every voice is silent while the page
  // is not audible.
  function makeVoices(m, P) {
    const ac = P.ac;
    const cfg = P.cfg;
    const limit = cfg.lite || cfg.low ? 32 : 64;
    const V = {
      count: 0,
      last: null,       // the last heard voice: {kind, o, freq}
      playingIn: false, // a note played in by the host is sounding
      drum: 0,          // inside a drum: its parts are one note
      hush: 0,          // inside a drum: its parts are not reported
      wind: 0,
      reports: !!cfg.midiNotes,
      windFns: [],
      noteFns: [],
      own: null,        // the machine's own pads
      used: {},         // the kit drums the machine uses
      sample: null,     // the last received sample, sliced into pads
      sent: null,       // the pad list last posted, as text
      sendLater: 0,
    };
    const plucks = new Map();
    P.voice = V;

    function startOf(o) {
      const now = ac.currentTime;
      return Math.max(now, finite(o.t, now));
    }

    // Thinning while winding down; a drum's parts and notes played in are
    // never left out.
    function thinned() {
      if (V.playingIn || V.drum > 0) return false;
      return V.wind > 0.04 && Math.random() < 0.92 * Math.pow(V.wind, 1.3);
    }

    // The governor: a voice over the limit is skipped and the page runs
    // hot. A voice counts for its lead time and its envelope.
    function admit(t, a, hold, d) {
      if (V.count >= limit) {
        if (P.hotNote) P.hotNote('voices');
        return false;
      }
      V.count++;
      const life = Math.min(12, t - ac.currentTime + a + hold + 1.6 * Math.max(0.05, d));
      setTimeout(function voiceDone() {
        V.count = Math.max(0, V.count - 1);
      }, life * 1000 + 50);
      return true;
    }

    // The common ending of a voice: optional pan, the destination, the
    // reverb and echo sends. Returns the nodes made.
    function outlet(o, node, nodes) {
      let last = node;
      const pan = finite(o.pan, null);
      if (pan !== null) {
        const p = ac.createStereoPanner();
        p.pan.value = clamp(pan, -1, 1);
        last.connect(p);
        nodes.push(p);
        last = p;
      }
      const dest = o.dest && typeof o.dest.connect === 'function' ? o.dest : m.out;
      last.connect(dest);
      const send = finite(o.send, 0);
      if (send > 0) {
        const s = gainNode(ac, send);
        last.connect(s);
        s.connect(m.verb);
        nodes.push(s);
      }
      const echo = finite(o.echo, 0);
      if (echo > 0) {
        const e = gainNode(ac, echo);
        last.connect(e);
        e.connect(m.echo);
        nodes.push(e);
      }
    }

    // When the source ends, every node of the voice lets go.
    function endWith(src, nodes) {
      src.onended = function voiceEnded() {
        for (let i = 0; i < nodes.length; i++) {
          try {
            nodes[i].disconnect();
          } catch (e) {
            // already apart
          }
        }
      };
    }

    function report(n, gain, ref, t, d) {
      if (!V.reports || V.hush > 0 || !m.on) return;
      const note = Math.round(n);
      if (!(note >= 0 && note <= 127)) return;
      const v = clamp(20 + Math.round((107 * gain) / ref), 1, 127);
      const e = P.epochOf ? P.epochOf(t) : Date.now() / 1000;
      post({ qv: 'note', n: note, v: v, e: e, t: t, d: clamp(d, 0.02, 8) });
    }

    function heard(kind, o, freq, glide, length) {
      if (V.playingIn || V.drum > 0) return;
      if (freq >= 45 && !glide && length >= 0.06) V.last = { kind: kind, o: Object.assign({}, o), freq: freq };
    }

    // An envelope: 0, linear to peak over a, held, then toward 0.
    function envelope(param, t, peak, a, hold, d) {
      param.setValueAtTime(0, t);
      param.linearRampToValueAtTime(peak, t + a);
      param.setValueAtTime(peak, t + a + hold);
      param.setTargetAtTime(0, t + a + hold, d / 4);
    }

    // A 6 ms fade before a voice's end, where its tail is already quiet.
    function fadeNode(end, nodes) {
      const fade = gainNode(ac, 1);
      fade.gain.setValueAtTime(1, end - 0.006);
      fade.gain.linearRampToValueAtTime(0, end);
      nodes.push(fade);
      return fade;
    }

    m.tone = function tone(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      if (!m.on || thinned()) return;
      const t = startOf(o);
      const freq = clamp(finite(o.freq, 440), 1, 20000);
      const gain = clamp(finite(o.gain, 0.2), 0, 1);
      const a = Math.max(0.001, finite(o.a, 0.005));
      const hold = Math.max(0, finite(o.hold, 0));
      const d = Math.max(0.01, finite(o.d, 0.4));
      if (!admit(t, a, hold, d)) return;
      const end = t + a + hold + 1.3 * d + 0.03;
      const nodes = [];
      const osc = ac.createOscillator();
      osc.type = typeof o.type === 'string' ? o.type : 'sine';
      osc.frequency.setValueAtTime(freq, t);
      osc.detune.value = finite(o.detune, 0);
      nodes.push(osc);
      const glide = finite(o.glide, null);
      if (glide !== null) {
        const gt = finite(o.glideTime, a + hold + d);
        osc.frequency.exponentialRampToValueAtTime(clamp(glide, 1, 20000), t + Math.max(0.001, gt));
      }
      if (o.fm) {
        const fm = typeof o.fm === 'object' ? o.fm : {};
        const mod = ac.createOscillator();
        mod.frequency.value = freq * finite(fm.ratio, 2);
        const depth = freq * finite(fm.index, 1);
        const mg = ac.createGain();
        mg.gain.setValueAtTime(depth, t);
        mg.gain.setTargetAtTime(depth * finite(fm.sustain, 0.1), t, Math.max(0.01, finite(fm.d, d)) / 4);
        mod.connect(mg);
        mg.connect(osc.frequency);
        mod.start(t);
        mod.stop(end);
        nodes.push(mod, mg);
      }
      let last = osc;
      const cutoff = finite(o.cutoff, null);
      if (cutoff !== null) {
        const f = ac.createBiquadFilter();
        f.type = typeof o.filter === 'string' ? o.filter : 'lowpass';
        f.frequency.value = clamp(cutoff, 20, 20000);
        f.Q.value = finite(o.q, 0.8);
        last.connect(f);
        nodes.push(f);
        last = f;
      }
      const env = ac.createGain();
      envelope(env.gain, t, gain, a, hold, d);
      last.connect(env);
      const fade = fadeNode(end, nodes);
      env.connect(fade);
      nodes.push(env);
      outlet(o, fade, nodes);
      endWith(osc, nodes);
      osc.start(t);
      osc.stop(end);
      report(QV.ftom(freq), gain, 0.3, t, a + hold + 0.6 * d);
      heard('tone', o, freq, glide !== null, a + hold + d);
    };

    m.pluck = function pluck(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      if (!m.on || thinned()) return;
      const t = startOf(o);
      const freq = clamp(finite(o.freq, 220), 20, 8000);
      const bright = clamp(finite(o.bright, 0.5), 0, 1);
      const gain = clamp(finite(o.gain, 0.35), 0, 1);
      const d = clamp(finite(o.d, 2), 0.05, 3);
      if (!admit(t, 0, 0, d)) return;
      const key = Math.round(freq * 4) + ':' + Math.round(bright * 10);
      let buf = plucks.get(key);
      if (!buf) {
        buf = pluckBuffer(ac, freq, bright);
        plucks.set(key, buf);
        if (plucks.size > PLUCK_KEEP) plucks.delete(plucks.keys().next().value);
      }
      const nodes = [];
      const src = ac.createBufferSource();
      src.buffer = buf;
      const env = ac.createGain();
      env.gain.setValueAtTime(gain, t);
      env.gain.setTargetAtTime(0, t + 0.6 * d, 0.12 * d);
      src.connect(env);
      nodes.push(src, env);
      outlet(o, env, nodes);
      endWith(src, nodes);
      src.start(t);
      src.stop(t + d + 0.05);
      report(QV.ftom(freq), gain, 0.4, t, 0.4 * d);
      heard('pluck', o, freq, false, d);
    };

    m.noise = function noise(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      if (!m.on || thinned()) return;
      const t = startOf(o);
      const gain = clamp(finite(o.gain, 0.25), 0, 1);
      const a = Math.max(0.001, finite(o.a, 0.002));
      const hold = Math.max(0, finite(o.hold, 0));
      const d = Math.max(0.005, finite(o.d, 0.2));
      if (!admit(t, a, hold, d)) return;
      const end = t + a + hold + 1.3 * d + 0.03;
      const nodes = [];
      const src = ac.createBufferSource();
      src.buffer = m.noiseBuffer;
      src.loop = true;
      const f = ac.createBiquadFilter();
      f.type = typeof o.filter === 'string' ? o.filter : 'bandpass';
      f.frequency.setValueAtTime(clamp(finite(o.freq, 1200), 20, 20000), t);
      const glide = finite(o.glide, null);
      if (glide !== null) {
        const gt = finite(o.glideTime, a + hold + d);
        f.frequency.exponentialRampToValueAtTime(clamp(glide, 20, 20000), t + Math.max(0.001, gt));
      }
      f.Q.value = finite(o.q, 1);
      const env = ac.createGain();
      envelope(env.gain, t, gain, a, hold, d);
      src.connect(f);
      f.connect(env);
      const fade = fadeNode(end, nodes);
      env.connect(fade);
      nodes.push(src, f, env);
      outlet(o, fade, nodes);
      endWith(src, nodes);
      src.start(t, Math.random() * 1.5);
      src.stop(end);
    };

    // The options shared by the computer voices.
    function computer(o) {
      return {
        t: startOf(o),
        freq: clamp(finite(o.freq, 440), 20, 8000),
        gain: clamp(finite(o.gain, 0.12), 0, 0.6),
        d: clamp(finite(o.d, 0.3), 0.02, 4),
      };
    }

    m.beep = function beep(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      if (!m.on || thinned()) return;
      const c = computer(o);
      const len = Math.max(0.03, 0.55 * c.d);
      const nodes = [];
      const osc = ac.createOscillator();
      osc.type = 'square';
      osc.frequency.value = c.freq;
      const f = ac.createBiquadFilter();
      f.type = 'lowpass';
      f.frequency.value = Math.min(9000, 6 * c.freq);
      const env = ac.createGain();
      env.gain.setValueAtTime(0, c.t);
      env.gain.linearRampToValueAtTime(0.6 * c.gain, c.t + 0.002);
      env.gain.setValueAtTime(0.6 * c.gain, c.t + len);
      env.gain.linearRampToValueAtTime(0, c.t + len + 0.012);
      osc.connect(f);
      f.connect(env);
      nodes.push(osc, f, env);
      outlet(o, env, nodes);
      endWith(osc, nodes);
      osc.start(c.t);
      osc.stop(c.t + len + 0.02);
    };

    m.modem = function modem(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      if (!m.on || thinned()) return;
      const c = computer(o);
      const end = c.t + c.d;
      const nodes = [];
      const tri = ac.createOscillator();
      tri.type = 'triangle';
      tri.frequency.setValueAtTime(c.freq / 2, c.t);
      tri.frequency.exponentialRampToValueAtTime(c.freq, c.t + 0.03);
      const carrier = ac.createOscillator();
      carrier.frequency.value = c.freq * finite(o.ratio, 1.5);
      const ring = gainNode(ac, 0);
      const dry = gainNode(ac, finite(o.dry, 0.4));
      const env = ac.createGain();
      env.gain.setValueAtTime(0.0001, c.t);
      env.gain.exponentialRampToValueAtTime(Math.max(0.0001, 1.3 * c.gain), c.t + 0.006);
      env.gain.exponentialRampToValueAtTime(0.0001, Math.max(c.t + 0.007, end));
      tri.connect(ring);
      carrier.connect(ring.gain);
      tri.connect(dry);
      ring.connect(env);
      dry.connect(env);
      nodes.push(tri, carrier, ring, dry, env);
      outlet(o, env, nodes);
      endWith(tri, nodes);
      tri.start(c.t);
      carrier.start(c.t);
      tri.stop(end + 0.02);
      carrier.stop(end + 0.02);
    };

    m.buzz = function buzz(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      if (!m.on || thinned()) return;
      const c = computer(o);
      const end = c.t + 1.2 * c.d;
      const cents = finite(o.cents, 9);
      const nodes = [];
      const f = ac.createBiquadFilter();
      f.type = 'bandpass';
      f.frequency.value = Math.min(8000, 2.2 * c.freq);
      f.Q.value = finite(o.q, 2.5);
      const env = ac.createGain();
      env.gain.setValueAtTime(0.0001, c.t);
      env.gain.exponentialRampToValueAtTime(Math.max(0.0001, c.gain), c.t + 0.01);
      env.gain.exponentialRampToValueAtTime(0.0001, Math.max(c.t + 0.011, end));
      const saws = [-cents, cents].map(function saw(dt) {
        const osc = ac.createOscillator();
        osc.type = 'sawtooth';
        osc.frequency.value = c.freq;
        osc.detune.value = dt;
        osc.connect(f);
        osc.start(c.t);
        osc.stop(end + 0.02);
        nodes.push(osc);
        return osc;
      });
      f.connect(env);
      nodes.push(f, env);
      outlet(o, env, nodes);
      endWith(saws[0], nodes);
    };

    // The drums mark themselves used; the pad list follows on a 0 ms timer.
    function useDrum(id) {
      if (V.used[id]) return;
      V.used[id] = true;
      if (V.sendLater) return;
      V.sendLater = setTimeout(function padsLater() {
        V.sendLater = 0;
        sendPads(false);
      }, 0);
    }

    function drumOptions(o) {
      return { t: o.t, pan: o.pan, dest: o.dest, send: o.send, echo: o.echo };
    }

    m.kick = function kick(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      useDrum('kick');
      if (!m.on || thinned()) return;
      const t = startOf(o);
      const pitch = finite(o.pitch, 48);
      const gain = clamp(finite(o.gain, 0.8), 0, 1);
      const d = Math.max(0.01, finite(o.d, 0.45));
      if (!admit(t, 0.002, 0, d)) return;
      const end = t + 0.01 + 1.3 * d + 0.03;
      const nodes = [];
      const osc = ac.createOscillator();
      osc.frequency.setValueAtTime(Math.max(1, 3.2 * pitch), t);
      osc.frequency.exponentialRampToValueAtTime(Math.max(1, pitch), t + 0.06);
      const env = ac.createGain();
      env.gain.setValueAtTime(0, t);
      env.gain.linearRampToValueAtTime(gain, t + 0.002);
      env.gain.setTargetAtTime(0, t + 0.01, d / 4);
      osc.connect(env);
      const fade = fadeNode(end, nodes);
      env.connect(fade);
      nodes.push(osc, env);
      outlet(o, fade, nodes);
      endWith(osc, nodes);
      osc.start(t);
      osc.stop(end);
      report(36, gain, 0.8, t, 0.1);
    };

    // A drum of several parts: one decision to thin, no reports of its
    // parts, then its own report.
    function drum(o, parts, note, gain, ref) {
      if (!m.on || thinned()) return;
      const t = startOf(o);
      V.drum++;
      V.hush++;
      try {
        parts(t);
      } finally {
        V.drum--;
        V.hush--;
      }
      report(note, gain, ref, t, 0.08);
    }

    m.snare = function snare(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      useDrum('snare');
      const gain = clamp(finite(o.gain, 0.5), 0, 1);
      drum(o, function snareParts(t) {
        m.noise(Object.assign(drumOptions(o), { t: t, filter: 'highpass', freq: finite(o.tone, 1400), q: 0.7,
          d: 0.18, gain: 0.8 * gain }));
        m.tone(Object.assign(drumOptions(o), { t: t, type: 'triangle', freq: 190, glide: 140, d: 0.09,
          gain: 0.5 * gain }));
      }, 38, gain, 0.5);
    };

    m.hat = function hat(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      useDrum('hat');
      const gain = clamp(finite(o.gain, 0.22), 0, 1);
      drum(o, function hatParts(t) {
        m.noise(Object.assign(drumOptions(o), { t: t, filter: 'highpass', freq: finite(o.tone, 7500), q: 0.9,
          d: 0.05, gain: gain }));
      }, 42, gain, 0.22);
    };

    m.shapeWave = function shapeWave(ys, harmonics) {
      const list = ys && typeof ys.length === 'number' ? ys : [];
      const n = Math.min(4096, list.length);
      const h = clamp(Math.round(finite(harmonics, 12)), 1, 64);
      const real = new Float32Array(h + 1);
      const imag = new Float32Array(h + 1);
      for (let k = 1; k <= h && n > 0; k++) {
        let re = 0;
        let im = 0;
        for (let i = 0; i < n; i++) {
          const y = finite(list[i], 0);
          const w = (2 * Math.PI * k * i) / n;
          re += y * Math.cos(w);
          im += y * Math.sin(w);
        }
        real[k] = (2 / n) * re;
        imag[k] = (2 / n) * im;
      }
      imag[1] += 0.15;
      return ac.createPeriodicWave(real, imag);
    };

    // A glide of a parameter that is not sent again while it lies within
    // 0.15 % of the value last sent.
    function glider(param, tc0) {
      let sent = null;
      return function glideTo(v, tc) {
        if (!Number.isFinite(v)) return;
        if (sent !== null && Math.abs(v - sent) <= 0.0015 * Math.abs(sent) + 1e-5) return;
        sent = v;
        param.setTargetAtTime(v, ac.currentTime, finite(tc, tc0));
      };
    }

    function stopAll(sources, nodes, amp) {
      const t = ac.currentTime;
      amp.gain.cancelScheduledValues(t);
      amp.gain.setTargetAtTime(0, t, 0.03 / 4);
      for (let i = 0; i < sources.length; i++) {
        try {
          sources[i].stop(t + 0.23);
        } catch (e) {
          // stopped before
        }
      }
      endWith(sources[0], nodes);
    }

    m.singer = function singer(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      const nodes = [];
      const src = ac.createOscillator();
      src.type = typeof o.wave === 'string' ? o.wave : 'sawtooth';
      src.frequency.value = clamp(finite(o.freq, 110), 30, 4000);
      const vib = ac.createOscillator();
      vib.frequency.value = 5;
      const vibDepth = gainNode(ac, 0);
      vib.connect(vibDepth);
      vibDepth.connect(src.frequency);
      const shaper = ac.createWaveShaper();
      shaper.curve = foldCurve(1, 0);
      src.connect(shaper);
      const breathSrc = ac.createBufferSource();
      breathSrc.buffer = m.noiseBuffer;
      breathSrc.loop = true;
      const breath = gainNode(ac, 0);
      breathSrc.connect(breath);
      const sum = gainNode(ac, 2.6);
      const formants = FORMANT_Q.map(function formant(q, i) {
        const f = ac.createBiquadFilter();
        f.type = 'bandpass';
        f.Q.value = q;
        f.frequency.value = VOWELS[2][i];
        const fg = gainNode(ac, FORMANT_GAIN[i]);
        shaper.connect(f);
        breath.connect(f);
        f.connect(fg);
        fg.connect(sum);
        nodes.push(f, fg);
        return f;
      });
      const amp = gainNode(ac, 0);
      sum.connect(amp);
      const ringG = gainNode(ac, 1);
      const ringOsc = ac.createOscillator();
      ringOsc.frequency.value = 60;
      const ringDepth = gainNode(ac, 0);
      ringOsc.connect(ringDepth);
      ringDepth.connect(ringG.gain);
      amp.connect(ringG);
      const pan = ac.createStereoPanner();
      ringG.connect(pan);
      pan.connect(o.dest && typeof o.dest.connect === 'function' ? o.dest : m.out);
      const send = gainNode(ac, clamp(finite(o.send, 0.3), 0, 1));
      pan.connect(send);
      send.connect(m.verb);
      nodes.push(src, vib, vibDepth, shaper, breathSrc, breath, sum, amp, ringG, ringOsc, ringDepth, pan, send);
      const sources = [src, vib, breathSrc, ringOsc];
      const t0 = ac.currentTime;
      sources.forEach(function startOne(s) {
        s.start(t0);
      });

      const G = {
        pitch: glider(src.frequency, 0.03),
        level: glider(amp.gain, 0.05),
        vibDepth: glider(vibDepth.gain, 0.1),
        vibRate: glider(vib.frequency, 0.1),
        breath: glider(breath.gain, 0.05),
        ringDepth: glider(ringDepth.gain, 0.05),
        ringBase: glider(ringG.gain, 0.05),
        ringHz: glider(ringOsc.frequency, 0.05),
        pan: glider(pan.pan, 0.05),
        send: glider(send.gain, 0.1),
        formants: formants.map(function formantGlider(f) {
          return glider(f.frequency, 0.04);
        }),
      };
      let stopped = false;
      return {
        vowel: function vowel(x, scale, formant, direct) {
          const pos = clamp(finite(x, 0.5), 0, 1) * (VOWELS.length - 1);
          const i = Math.min(VOWELS.length - 2, Math.floor(pos));
          const f = pos - i;
          const k = finite(scale, 1);
          for (let j = 0; j < 3; j++) {
            const hz = clamp(lerp(VOWELS[i][j], VOWELS[i + 1][j], f) * k, 80, 9000);
            if (direct) formants[j].frequency.setValueAtTime(hz, ac.currentTime);
            else G.formants[j](hz, finite(formant, 0.04));
          }
        },
        pitch: function pitch(f, glide) {
          G.pitch(clamp(finite(f, 110), 30, 4000), finite(glide, 0.03));
        },
        level: function level(x, tc) {
          G.level(clamp(finite(x, 0), 0, 0.6), finite(tc, 0.05));
        },
        vibrato: function vibrato(depth, rate) {
          G.vibDepth(clamp(finite(depth, 0), 0, 60));
          G.vibRate(clamp(finite(rate, 5), 0.5, 9));
        },
        breath: function breathOf(x) {
          G.breath(clamp(finite(x, 0), 0, 0.5));
        },
        ring: function ring(depth, hz) {
          const k = clamp(finite(depth, 0), 0, 1);
          G.ringDepth(k);
          G.ringBase(1 - k);
          G.ringHz(clamp(finite(hz, 60), 5, 400));
        },
        wave: function wave(type, fold) {
          if (typeof type === 'string') src.type = type;
          shaper.curve = fold ? foldCurve(0.85, 1.6) : foldCurve(1, 0);
        },
        pan: function panTo(x) {
          G.pan(clamp(finite(x, 0), -1, 1));
        },
        send: function sendTo(x) {
          G.send(clamp(finite(x, 0.3), 0, 1));
        },
        stop: function stop() {
          if (stopped) return;
          stopped = true;
          stopAll(sources, nodes, amp);
        },
      };
    };

    m.carriage = function carriage(o0) {
      const o = o0 && typeof o0 === 'object' ? o0 : {};
      const s = {
        wave: typeof o.wave === 'string' ? o.wave : 'sawtooth',
        ring: typeof o.ring === 'string' ? o.ring : 'sine',
        ratio: finite(o.ratio, 1.5),
        ratios: Array.isArray(o.ratios) && o.ratios.length ? o.ratios : null,
        hz: finite(o.hz, null),
        depth: clamp(finite(o.depth, 0.6), 0, 1),
        drive: finite(o.drive, 0.25),
        twin: clamp(finite(o.twin, 0), 0, 1),
        detune: finite(o.detune, 7),
        filter: typeof o.filter === 'string' ? o.filter : 'lowpass',
        q: finite(o.q, 1),
        cut: finite(o.cut, 6),
        sweep: finite(o.sweep, 0),
        sustain: clamp(finite(o.sustain, 0.5), 0, 1),
        decay: Math.max(0.005, finite(o.decay, 0.15)),
        gain: finite(o.gain, 1),
      };
      const nodes = [];
      const t0 = ac.currentTime;
      const a = ac.createOscillator();
      const b = ac.createOscillator();
      const r = ac.createOscillator();
      a.type = s.wave;
      b.type = s.wave;
      r.type = s.ring;
      b.detune.value = s.detune;
      const twin = gainNode(ac, s.twin);
      const ringG = gainNode(ac, 1 - s.depth);
      const ringDepth = gainNode(ac, s.depth);
      a.connect(ringG);
      b.connect(twin);
      twin.connect(ringG);
      r.connect(ringDepth);
      ringDepth.connect(ringG.gain);
      const drive = gainNode(ac, s.drive);
      const fold = ac.createWaveShaper();
      fold.curve = foldCurve(0.7, 2.5);
      const filter = ac.createBiquadFilter();
      filter.type = s.filter;
      filter.Q.value = s.q;
      const env = gainNode(ac, 0);
      const pan = ac.createStereoPanner();
      ringG.connect(drive);
      drive.connect(fold);
      fold.connect(filter);
      filter.connect(env);
      env.connect(pan);
      pan.connect(o.dest && typeof o.dest.connect === 'function' ? o.dest : m.out);
      const verb = gainNode(ac, 0.2);
      const echo = gainNode(ac, 0.1);
      pan.connect(verb);
      pan.connect(echo);
      verb.connect(m.verb);
      echo.connect(m.echo);
      nodes.push(a, b, r, twin, ringG, ringDepth, drive, fold, filter, env, pan, verb, echo);
      const sources = [a, b, r];
      sources.forEach(function startOne(x) {
        x.start(t0);
      });
      let pitch = 110;
      let glides = 0;
      let grinding = false;
      let stopped = false;

      function ringHz(f) {
        if (grinding) return 1.414 * f;
        if (s.hz !== null) return s.hz;
        if (s.ratios) return f * finite(s.ratios[glides % s.ratios.length], 1.5);
        return f * s.ratio;
      }
      function cutoff(f, tone) {
        return clamp(s.cut * f * finite(tone, 1), 80, 15000);
      }

      const api = {
        settings: s,
        glide: function glide(f, t, tau, tone) {
          pitch = clamp(finite(f, pitch), 30, 5000);
          const at = Math.max(ac.currentTime, finite(t, ac.currentTime));
          const k = Math.max(0.001, finite(tau, 0.04));
          a.frequency.setTargetAtTime(pitch, at, k);
          b.frequency.setTargetAtTime(pitch, at, k);
          r.frequency.setTargetAtTime(ringHz(pitch), at, k);
          filter.frequency.setTargetAtTime(cutoff(pitch, tone), at, k);
          glides++;
        },
        note: function note(vel, t) {
          const at = Math.max(ac.currentTime, finite(t, ac.currentTime));
          const peak = (grinding ? 0.07 : 0.15) * s.gain * (0.45 + 0.55 * clamp(finite(vel, 1), 0, 1));
          env.gain.cancelScheduledValues(at);
          env.gain.setTargetAtTime(peak, at, 0.003);
          env.gain.setTargetAtTime(peak * s.sustain, at + 0.01, s.decay);
          if (s.sweep > 0) {
            filter.frequency.setTargetAtTime(clamp(cutoff(pitch) * (1 + s.sweep), 80, 15000), at, 0.003);
            filter.frequency.setTargetAtTime(cutoff(pitch), at + 0.01, s.decay);
          }
        },
        hold: function holdOn(level, t) {
          const at = Math.max(ac.currentTime, finite(t, ac.currentTime));
          env.gain.cancelScheduledValues(at);
          env.gain.setTargetAtTime(0.15 * s.gain * clamp(finite(level, 1), 0, 1), at, 0.02);
        },
        release: function release(t, tc) {
          const at = Math.max(ac.currentTime, finite(t, ac.currentTime));
          env.gain.cancelScheduledValues(at);
          env.gain.setTargetAtTime(0, at, Math.max(0.005, finite(tc, 0.08)));
        },
        grind: function grind(on) {
          grinding = !!on;
          const t = ac.currentTime;
          ringG.gain.setTargetAtTime(grinding ? 0 : 1 - s.depth, t, 0.02);
          ringDepth.gain.setTargetAtTime(grinding ? 1 : s.depth, t, 0.02);
          drive.gain.setTargetAtTime(grinding ? 0.9 : s.drive, t, 0.02);
          r.frequency.setTargetAtTime(ringHz(pitch), t, 0.02);
          if (grinding) env.gain.setTargetAtTime(0.07 * s.gain, t, 0.02);
        },
        pan: function panTo(x) {
          pan.pan.setTargetAtTime(clamp(finite(x, 0), -1, 1), ac.currentTime, 0.05);
        },
        stop: function stop() {
          if (stopped) return;
          stopped = true;
          stopAll(sources, nodes, env);
        },
      };
      api.glide(clamp(finite(o.freq, 110), 30, 5000), ac.currentTime, 0.001);
      return api;
    };

    m.midiNote = function midiNote(n, vel, t, dur) {
      if (!m.on) return;
      const at = finite(t, ac.currentTime);
      const v = clamp(finite(vel, 100), 1, 127);
      if (!V.reports) return;
      const note = Math.round(finite(n, -1));
      if (!(note >= 0 && note <= 127)) return;
      post({ qv: 'note', n: note, v: Math.round(v), e: P.epochOf ? P.epochOf(at) : Date.now() / 1000, t: at,
        d: clamp(finite(dur, 0.2), 0.02, 8) });
    };

    m.onNote = function onNote(fn) {
      if (typeof fn === 'function') V.noteFns.push(fn);
    };

    // A note played in: the last heard voice at the note's pitch, else a
    // soft pluck.
    m.voiceNote = function voiceNote(n, v, o) {
      const freq = mtof(finite(n, 60));
      const vel = clamp(finite(v, 100), 0, 127) / 127;
      const extra = o && typeof o === 'object' ? o : {};
      V.playingIn = true;
      try {
        const last = V.last;
        if (!last) {
          m.pluck(Object.assign({ freq: freq, gain: 0.12 + 0.3 * vel, d: 1.6, bright: 0.3 + 0.5 * vel, send: 0.2 },
            extra));
          return;
        }
        const lo = last.o;
        const opts = Object.assign({}, lo, { t: undefined, freq: freq });
        const base = clamp(finite(lo.gain, last.kind === 'pluck' ? 0.35 : 0.2), 0.04, 0.5);
        opts.gain = base * (0.45 + 0.75 * vel);
        const cut = finite(lo.cutoff, null);
        if (cut !== null) opts.cutoff = clamp(cut * Math.sqrt(freq / last.freq), 60, 18000);
        if (last.kind === 'tone') {
          const a = finite(lo.a, 0.005);
          const hold = finite(lo.hold, 0);
          const d = finite(lo.d, 0.4);
          if (a + hold + d < 0.25) opts.d = 0.25 - a - hold;
        } else if (last.kind === 'pluck') {
          opts.d = Math.max(0.6, finite(lo.d, 2));
        } else {
          opts.d = Math.max(0.2, finite(lo.d, 0.2));
        }
        m[last.kind](Object.assign(opts, extra));
      } finally {
        V.playingIn = false;
      }
    };

    // --- Pads

    m.pads = function pads(list) {
      const own = [];
      const items = Array.isArray(list) ? list : [];
      for (let i = 0; i < items.length && own.length < 16; i++) {
        const p = items[i];
        if (!p || typeof p.play !== 'function') continue;
        own.push({ id: 'o' + own.length, label: String(p.label === undefined ? '' : p.label).slice(0, 10),
          play: p.play });
      }
      V.own = own;
      sendPads(false);
    };

    function drumPad(d) {
      return {
        id: d.id,
        label: d.label,
        play: function playDrum(vel) {
          m[d.id]({ gain: d.gain * clamp(vel * 1.15, 0.2, 1) });
        },
      };
    }

    function slicePad(i) {
      return {
        id: 's' + i,
        label: String(i + 1),
        play: function playSlice(vel) {
          const buf = V.sample;
          if (!buf || !m.on) return;
          const len = buf.duration / 8;
          const t = ac.currentTime;
          const src = ac.createBufferSource();
          src.buffer = buf;
          const env = gainNode(ac, clamp(vel, 0.05, 1) * 0.9);
          src.connect(env);
          const nodes = [src, env];
          outlet({ send: 0.12 }, env, nodes);
          endWith(src, nodes);
          src.start(t, i * len, 1.02 * len);
        },
      };
    }

    function padList() {
      let list = [];
      if (V.own && V.own.length) list = V.own.slice();
      else DRUMS.forEach(function usedDrum(d) {
        if (V.used[d.id]) list.push(drumPad(d));
      });
      if (V.sample) for (let i = 0; i < 8; i++) list.push(slicePad(i));
      return list;
    }

    function sendPads(force) {
      const list = P.isEffect ? [] : padList().map(function record(p) {
        return { id: p.id, label: p.label };
      });
      const text = JSON.stringify(list);
      if (!force && text === V.sent) return;
      V.sent = text;
      post({ qv: 'pads', list: list });
    }

    P.setPadSample = function setPadSample(buffer) {
      V.sample = buffer || null;
      sendPads(false);
    };

    // At boot: the drums whose calls appear in the build's source text.
    P.scanPads = function scanPads() {
      if (!P.isEffect) {
        let text = '';
        try {
          text = SPEC && typeof SPEC.build === 'function' ? String(SPEC.build) : '';
        } catch (e) {
          text = '';
        }
        DRUMS.forEach(function scanDrum(d) {
          if (new RegExp('\\.' + d.id + '\\s*\\(').test(text)) V.used[d.id] = true;
        });
      }
      sendPads(true);
    };

    function hitPad(id, vel) {
      const list = padList();
      for (let i = 0; i < list.length; i++) {
        if (list[i].id !== id) continue;
        try {
          list[i].play(vel);
        } catch (e) {
          if (m.report) m.report(e);
        }
        return;
      }
    }

    // Runs fn at audio time `at` when the host gives one.
    function atTime(at, fn) {
      if (finite(at, null) !== null && typeof g.__qvAt === 'function') g.__qvAt(at, fn);
      else fn();
    }

    // --- Wind-down

    Object.defineProperty(m, 'wind', {
      enumerable: true,
      get: function windGetter() {
        return V.wind;
      },
    });
    m.onWind = function onWind(fn) {
      if (typeof fn === 'function') V.windFns.push(fn);
    };

    function setWind(v0) {
      const v = clamp(finite(v0, 0), 0, 1);
      if (Math.abs(v - V.wind) < 0.001) return;
      V.wind = v;
      const N = P.nodes;
      const t = ac.currentTime;
      if (N.windLP) N.windLP.frequency.setTargetAtTime(20000 * Math.pow(450 / 20000, Math.pow(v, 1.2)), t, 0.6);
      if (N.windG) N.windG.gain.setTargetAtTime(Math.pow(1 - v, 1.6), t, v === 0 ? 0.3 : 0.8);
      for (let i = 0; i < V.windFns.length; i++) {
        try {
          V.windFns[i](v);
        } catch (e) {
          if (m.report) m.report(e);
        }
      }
    }

    m._voices = function voices() {
      return V.count;
    };

    P.voiceMessages = {
      wind: function wind(d) {
        setWind(d.v);
      },
      'midi-notes': function midiNotes(d) {
        V.reports = !!d.on;
      },
      'note-in': function noteIn(d) {
        const n = clamp(Math.round(finite(d.n, 60)), 0, 127);
        const v = clamp(finite(d.v, 100), 0, 127);
        const on = d.on !== false;
        atTime(d.at, function playIn() {
          if (V.noteFns.length) {
            for (let i = 0; i < V.noteFns.length; i++) {
              try {
                V.noteFns[i](n, v, on);
              } catch (e) {
                if (m.report) m.report(e);
              }
            }
          } else if (on && v > 0) {
            m.voiceNote(n, v);
          }
        });
      },
      pad: function pad(d) {
        const vel = clamp(finite(d.vel, 100), 1, 127) / 127;
        const id = String(d.id);
        atTime(d.at, function hit() {
          hitPad(id, vel);
        });
      },
      'pads-ask': function padsAsk() {
        sendPads(true);
      },
    };
  }

  // --- Time ------------------------------------------------------------------

  // Steps wrap at this count in every page, so that bars of pages that
  // share a master tempo line up.
  const STEP_MOD = 26880;

  // Step clocks, the timers of m.at and m.every, the master tempo, the
  // seen state and the view scale. The frame loop is made last
  // (makeFrameLoop); screen densities with the screens (makeScreens).
  function makeTime(m, P) {
    const cfg = P.cfg;
    const ac = P.ac;
    P.masterBpm = finite(cfg.masterBpm, 0) > 0 ? clamp(cfg.masterBpm, 20, 400) : 0;
    P.masterAnchor = finite(cfg.masterAnchor, 0);
    P.hostSeen = true;
    P.idleHide = false;
    P.background = !!cfg.idle;
    P.viewK = finite(cfg.scale, null) === null ? 1 : clamp(cfg.scale, 1, 3);
    P.pace = finite(cfg.pace, null) === null ? 1 : clamp(Math.round(cfg.pace), 1, 4);
    P.meterOn = !!cfg.meter;
    P.frames = [];
    P.clocks = [];

    P.unseen = function unseen() {
      return !P.hostSeen || !!P.idleHide;
    };

    Object.defineProperty(m, 'bpm', {
      enumerable: true,
      get: function bpmGetter() {
        return P.masterBpm || 120;
      },
    });

    // How far ahead steps are booked: further on slow machines, and at
    // least half a second while the page runs in the background.
    function horizon() {
      const docEl = document.documentElement;
      const list = docEl && docEl.classList;
      const slow = !!list && (list.contains('qv-deck') || list.contains('qv-slowcpu'));
      const base = slow ? 0.2 : 0.12;
      return P.background ? Math.max(0.5, base) : base;
    }

    function outputStamp() {
      try {
        return typeof ac.getOutputTimestamp === 'function' ? ac.getOutputTimestamp() : null;
      } catch (e) {
        return null;
      }
    }

    function stampReady(ts) {
      return !!ts && finite(ts.performanceTime, 0) !== 0;
    }

    // Wall-clock seconds of audio time t.
    function epochOf(t) {
      const perf = g.performance;
      const origin = finite(perf.timeOrigin, 0);
      const ts = outputStamp();
      if (stampReady(ts)) return (origin + ts.performanceTime) / 1000 + (t - finite(ts.contextTime, ac.currentTime));
      return (origin + perf.now()) / 1000 + (t - ac.currentTime);
    }
    P.epochOf = epochOf;

    // Forgetting the next step time also forgets the grid the clock was
    // on, so the next pump snaps onto the master grid at once instead of
    // booking a step off it.
    function forget(s) {
      s.next = 0;
      s.key = '';
    }

    m.clock = function clock(o) {
      const opts = o && typeof o === 'object' ? o : {};
      let own = finite(opts.bpm, 120);
      const c = {
        div: finite(opts.div, 4),
        swing: finite(opts.swing, 0),
        step: 0,
        running: true,
        tick: opts.tick,
      };
      const s = { next: 0, last: 0, key: '' };
      Object.defineProperty(c, 'bpm', {
        enumerable: true,
        get: function clockBpm() {
          return P.masterBpm || own;
        },
        set: function setClockBpm(v) {
          if (typeof v === 'number' && !Number.isNaN(v)) own = v;
        },
      });
      c.stepDur = function stepDur() {
        return 60 / clamp(c.bpm, 1, 1000) / Math.max(1, finite(c.div, 4));
      };
      c.start = function start() {
        c.running = true;
        forget(s);
      };
      c.stop = function stop() {
        c.running = false;
      };
      P.clocks.push({ c: c, s: s });
      return c;
    };

    function swingOf(c) {
      return Math.abs(c.step % 2) === 1 ? clamp(finite(c.swing, 0), 0, 1) * c.stepDur() * 0.33 : 0;
    }

    // The next step on the master grid: the first grid point at least
    // 0.05 s ahead and never before a step already booked, so none plays
    // twice; its number counts grid steps since the anchor.
    function snapToMaster(c, s, now, key) {
      const sd = c.stepDur();
      const from = Math.max(now + 0.05, s.last + sd / 2);
      const e = epochOf(from);
      const k = Math.ceil((e - P.masterAnchor) / sd);
      s.next = from + (P.masterAnchor + k * sd - e);
      c.step = ((k % STEP_MOD) + STEP_MOD) % STEP_MOD;
      s.key = key;
    }

    function pumpClock(c, s) {
      if (!c.running || !m.on || ac.state !== 'running') {
        forget(s);
        return;
      }
      const now = ac.currentTime;
      if (P.masterBpm) {
        const stamp = outputStamp();
        // Until the output has started, audio time cannot be placed on the
        // host's grid: book nothing rather than steps off it.
        if (stamp && !stampReady(stamp)) {
          forget(s);
          return;
        }
        const key = P.masterBpm + '@' + P.masterAnchor + (stamp ? '' : '~');
        // A late clock (a stalled page) snaps back onto the grid before it
        // books again, so no step plays off the grid or under an old number.
        if (key !== s.key || s.next < now) snapToMaster(c, s, now, key);
      } else {
        s.key = '';
        if (s.next < now) {
          // Skip whole steps: the clock stays on its grid.
          const sd = c.stepDur();
          const n = Math.ceil((now + 0.01 - s.next) / sd);
          s.next += n * sd;
          c.step += n;
        }
      }
      const until = now + horizon();
      for (let booked = 0; booked < 64 && s.next < until; booked++) {
        if (typeof c.tick === 'function') {
          try {
            c.tick(s.next + swingOf(c), c.step);
          } catch (e) {
            m.report(e);
          }
        }
        s.last = s.next;
        c.step += 1;
        s.next += c.stepDur();
      }
    }

    setInterval(function pumpClocks() {
      for (let i = 0; i < P.clocks.length; i++) pumpClock(P.clocks[i].c, P.clocks[i].s);
    }, 25);

    m.at = function at(time, fn) {
      const ms = Math.max(0, (finite(time, 0) - ac.currentTime) * 1000);
      setTimeout(function atTime() {
        try {
          fn();
        } catch (e) {
          m.report(e);
        }
      }, ms);
    };

    m.every = function every(seconds, fn) {
      setInterval(function everyTime() {
        try {
          fn();
        } catch (e) {
          m.report(e);
        }
      }, Math.max(16, finite(seconds, 0) * 1000));
    };

    m.frame = function frame(fn) {
      if (typeof fn === 'function') P.frames.push({ fn: fn, errors: 0 });
    };

    // A change of the seen state changes every screen's density.
    function seenChange(update) {
      const was = P.unseen();
      update();
      if (P.unseen() !== was && P.densityAll) P.densityAll();
    }
    m._setSeen = function setSeen(on) {
      seenChange(function hostSeen() {
        P.hostSeen = !!on;
      });
    };
    m._setIdleHide = function setIdleHide(on) {
      seenChange(function idleHide() {
        P.idleHide = !!on;
      });
    };
    m._setScale = function setScale(k) {
      P.viewK = finite(k, null) === null ? 1 : clamp(k, 1, 3);
      if (P.densityAll) P.densityAll();
    };
    m._start = function start() {
      if (P.startLoop) P.startLoop();
    };
  }

  // --- Device shell and power ------------------------------------------------

  const HOT_TITLES = {
    voices: 'Running hot: too many notes at once, some are skipped',
    frames: 'Running hot: drawing slowed down to keep your device cool',
  };

  function makeShell(m, P) {
    const cfg = P.cfg;
    const dev = el('div', 'device');
    const head = el('div', 'head');
    const body = el('div', 'body');
    const bar = el('div', 'faultbar');

    const power = el('button', 'power');
    power.setAttribute('title', 'Power');
    power.setAttribute('aria-label', 'Power');
    power.setAttribute('aria-pressed', 'false');
    const name = el('div', 'name', cfg.name || SPEC.title || 'Machine');
    const hint = el('div', 'hint', '◂ power on');
    const spacer = el('div', 'spacer');
    let kindText = SPEC.title ? String(SPEC.title) : '';
    if (cfg.index !== null && cfg.index !== undefined) {
      const no = cfg.no ? String(cfg.no) : String(Number(cfg.index) + 1).padStart(3, '0');
      kindText += ' · No. ' + no;
    }
    const kind = el('div', 'kind', kindText);
    const led = el('div', 'led');
    led.setAttribute('title', 'fault');
    const meter = document.createElement('canvas');
    meter.className = 'meter';
    meter.width = 120;
    meter.height = 12;

    head.appendChild(power);
    head.appendChild(name);
    head.appendChild(hint);
    head.appendChild(spacer);
    head.appendChild(kind);
    head.appendChild(led);
    head.appendChild(meter);
    dev.appendChild(head);
    dev.appendChild(body);
    dev.appendChild(bar);
    P.root.appendChild(dev);

    P.shell = { dev, head, body, bar, power, name, hint, kind, led, meter };
    P.body = body;
    m._errors = [];

    m.report = function report(e) {
      try {
        const message = errorText(e);
        m._errors.push(message);
        led.classList.add('on');
        bar.textContent = '⚠ fault: ' + message;
        bar.style.display = 'block';
        post({ qv: 'error', message: message });
        console.error(String(e));
      } catch (e2) {
        // reporting never stops the page
      }
    };

    let hotUntil = 0;
    let hotTimer = 0;
    P.hotNote = function hotNote(why) {
      hotUntil = Date.now() + 3000;
      led.classList.add('hot');
      led.setAttribute('title', HOT_TITLES[why] || HOT_TITLES.frames);
      if (hotTimer) return;
      hotTimer = setInterval(function coolDown() {
        if (Date.now() < hotUntil || led.classList.contains('on')) return;
        led.classList.remove('hot');
        clearInterval(hotTimer);
        hotTimer = 0;
      }, 500);
    };
  }

  function makePower(m, P) {
    const ac = P.ac;
    const N = P.nodes;
    const S = P.shell;
    const listeners = [];

    m.onPower = function onPower(fn) {
      if (typeof fn === 'function') listeners.push(fn);
    };

    function showHint() {
      if (!P.powered) {
        S.hint.textContent = '◂ power on';
        S.hint.style.display = '';
      } else if (ac.state !== 'running') {
        S.hint.textContent = 'click anywhere to hear it';
        S.hint.style.display = '';
      } else {
        S.hint.style.display = 'none';
      }
    }

    function postAudible() {
      post({ qv: 'audible', on: m.on });
    }

    m.power = function power(on) {
      const want = !!on;
      P.powered = want;
      if (want && P.cfg.workerTimers && QV._timers.useWorker) QV._timers.useWorker();
      S.power.classList.toggle('on', want);
      S.power.setAttribute('aria-pressed', String(want));
      const t = ac.currentTime;
      N.master.gain.cancelScheduledValues(t);
      if (want) {
        ac.resume();
        N.master.gain.setTargetAtTime(P.isEffect ? 1 : 0.75, t, 0.06);
      } else {
        N.master.gain.setTargetAtTime(0, t, 0.04);
      }
      showHint();
      P.fxApply(0.04);
      for (let i = 0; i < listeners.length; i++) {
        try {
          listeners[i](want);
        } catch (e) {
          m.report(e);
        }
      }
      post({ qv: 'power', on: want });
      postAudible();
    };

    S.power.addEventListener('click', function powerClick() {
      m.power(!P.powered);
    });

    // Waking a context that a browser suspended.
    function wake() {
      if (P.powered && ac.state !== 'running') ac.resume();
    }
    function wakeLater(ms) {
      setTimeout(function wakeCheck() {
        if (!document.hidden) wake();
      }, ms);
    }
    g.addEventListener('pointerdown', wake, true);
    g.addEventListener('keydown', wake, true);
    ac.onstatechange = function stateChange() {
      postAudible();
      showHint();
      wakeLater(300);
    };
    document.addEventListener('visibilitychange', function visible() {
      wakeLater(200);
    });
    g.addEventListener('pageshow', function shown() {
      wakeLater(200);
    });
    const media = g.navigator && g.navigator.mediaDevices;
    if (media && typeof media.addEventListener === 'function') {
      media.addEventListener('devicechange', function deviceChange() {
        wakeLater(500);
      });
    }
    g.addEventListener('pagehide', function hidden() {
      try {
        ac.close();
      } catch (e) {
        // closing is best effort
      }
    });
  }

  // The bytes of a message's data as an ArrayBuffer of their own, or null
  // when there are none.
  function ownBytes(data) {
    if (!data) return null;
    if (data instanceof ArrayBuffer) return data.byteLength > 0 ? data.slice(0) : null;
    if (ArrayBuffer.isView(data)) {
      if (data.byteLength === 0) return null;
      return data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
    }
    if (Array.isArray(data) && data.length) return Uint8Array.from(data).buffer;
    return null;
  }

  function byteList(px) {
    if (!px) return null;
    if (px instanceof ArrayBuffer) return new Uint8Array(px);
    if (ArrayBuffer.isView(px)) return new Uint8Array(px.buffer, px.byteOffset, px.byteLength);
    if (Array.isArray(px)) return px;
    return null;
  }

  function hexOf(r, g2, b) {
    const h = function two(v) {
      return clamp(Math.round(v), 0, 255).toString(16).padStart(2, '0');
    };
    return '#' + h(r) + h(g2) + h(b);
  }

  // Hue (0..1) and saturation (0..1) of a colour in 0..255.
  function hueSat(r0, g0, b0) {
    const r = r0 / 255;
    const gr = g0 / 255;
    const b = b0 / 255;
    const hi = Math.max(r, gr, b);
    const lo = Math.min(r, gr, b);
    const c = hi - lo;
    const l = (hi + lo) / 2;
    const sat = c === 0 ? 0 : c / (1 - Math.abs(2 * l - 1));
    let hue = 0;
    if (c > 0) {
      if (hi === r) hue = ((gr - b) / c + 6) % 6;
      else if (hi === gr) hue = (b - r) / c + 2;
      else hue = (r - gr) / c + 4;
    }
    return [hue / 6, clamp(sat, 0, 1)];
  }

  // Machine inputs: samples, the world, microphone, recording, camera,
  // motion, fingers, snapshots and keys. The page asks its host for each;
  // what the host does not answer simply never arrives.
  function makeInputs(m, P) {
    const ac = P.ac;
    const cfg = P.cfg;
    const sampleFns = [];
    const worldFns = [];
    const micButtons = [];
    let noMic = !!cfg.noMic;

    // --- Samples

    m.onSample = function onSample(fn) {
      if (typeof fn !== 'function') return;
      sampleFns.push(fn);
      if (sampleFns.length === 1) post({ qv: 'want-sample', kind: 'speech' });
    };
    m.nextSample = function nextSample() {
      post({ qv: 'want-sample', kind: 'speech', next: true });
    };

    function giveSample(buffer, meta) {
      if (buffer && P.setPadSample) P.setPadSample(buffer);
      for (let i = 0; i < sampleFns.length; i++) {
        try {
          sampleFns[i](buffer, meta);
        } catch (e) {
          m.report(e);
        }
      }
    }

    // A message without audio (the host's "no voices here", a microphone
    // that failed) keeps the host's own meta: there is nothing to decode.
    function takeSample(d) {
      const meta = d.meta && typeof d.meta === 'object' ? d.meta : {};
      const bytes = ownBytes(d.data);
      if (!bytes) {
        giveSample(null, d.meta === undefined ? meta : d.meta);
        return;
      }
      function failed() {
        giveSample(null, Object.assign({}, meta, { error: 'could not decode that audio' }));
      }
      try {
        Promise.resolve(ac.decodeAudioData(bytes)).then(function decoded(buffer) {
          if (buffer) giveSample(buffer, meta);
          else failed();
        }, failed);
      } catch (e) {
        failed();
      }
    }

    // --- The world outside

    m.world = function world(fn) {
      if (typeof fn !== 'function') return;
      worldFns.push(fn);
      if (worldFns.length === 1) post({ qv: 'want-world' });
    };

    function takeWorld(d) {
      if (d.data === undefined || d.data === null) return;
      for (let i = 0; i < worldFns.length; i++) {
        try {
          worldFns[i](d.data);
        } catch (e) {
          m.report(e);
        }
      }
    }

    // --- Microphone

    function greyMic(btn) {
      btn.disabled = true;
      btn.classList.add('nomic');
      btn.setAttribute('title', 'No microphone here');
    }

    m.requestMic = function requestMic(seconds) {
      const s = clamp(finite(seconds, 4), 1, 12);
      const btn = P.pressing;
      if (btn && micButtons.indexOf(btn) < 0) micButtons.push(btn);
      if (btn && noMic) greyMic(btn);
      post({ qv: 'mic', seconds: s });
    };

    function takeNoMic() {
      noMic = true;
      micButtons.forEach(greyMic);
    }

    // --- Recording

    const rec = { recorder: null, dest: null, stream: null, chunks: [], type: '', video: false };

    function firstType(list) {
      const MR = g.MediaRecorder;
      for (let i = 0; i < list.length; i++) {
        try {
          if (typeof MR.isTypeSupported !== 'function' || MR.isTypeSupported(list[i])) return list[i];
        } catch (e) {
          // try the next
        }
      }
      return '';
    }

    function startRecording() {
      const MR = g.MediaRecorder;
      if (typeof MR !== 'function' || typeof ac.createMediaStreamDestination !== 'function') {
        post({ qv: 'record-error', message: 'this browser cannot record' });
        return;
      }
      if (rec.recorder) return;
      try {
        if (!P.powered) m.power(true);
        ac.resume();
        const dest = ac.createMediaStreamDestination();
        P.nodes.analyser.connect(dest);
        const tracks = dest.stream.getAudioTracks ? dest.stream.getAudioTracks() : [];
        const canvas = P.screenCanvases[0];
        const video = canvas && typeof canvas.captureStream === 'function' ? canvas.captureStream(30) : null;
        const all = tracks.slice();
        if (video && video.getVideoTracks) all.push.apply(all, video.getVideoTracks());
        const hasVideo = all.length > tracks.length;
        const stream = new g.MediaStream(all);
        const type = hasVideo
          ? firstType(['video/mp4;codecs=avc1.42E01E,mp4a.40.2', 'video/mp4', 'video/webm;codecs=vp9,opus',
            'video/webm;codecs=vp8,opus', 'video/webm'])
          : firstType(['audio/mp4', 'audio/webm;codecs=opus', 'audio/webm']);
        const opts = { audioBitsPerSecond: 192000 };
        if (hasVideo) opts.videoBitsPerSecond = 8e6;
        if (type) opts.mimeType = type;
        const recorder = new MR(stream, opts);
        rec.recorder = recorder;
        rec.dest = dest;
        rec.stream = stream;
        rec.chunks = [];
        rec.type = type;
        rec.video = hasVideo;
        recorder.ondataavailable = function chunk(e) {
          if (e && e.data && e.data.size > 0) rec.chunks.push(e.data);
        };
        recorder.onstop = stopped;
        recorder.start(1000);
        post({ qv: 'record-state', on: true, video: hasVideo });
      } catch (e) {
        rec.recorder = null;
        post({ qv: 'record-error', message: errorText(e) });
      }
    }

    function stopped() {
      try {
        P.nodes.analyser.disconnect(rec.dest);
      } catch (e) {
        // already apart
      }
      const tracks = rec.stream && rec.stream.getTracks ? rec.stream.getTracks() : [];
      tracks.forEach(function stopTrack(t) {
        t.stop();
      });
      const type = (rec.recorder && rec.recorder.mimeType) || rec.type || (rec.video ? 'video/webm' : 'audio/webm');
      const blob = new g.Blob(rec.chunks, { type: type });
      post({ qv: 'recording', blob: blob, video: rec.video });
      rec.recorder = null;
      rec.chunks = [];
    }

    function takeRecord(d) {
      if (d.on) startRecording();
      else if (rec.recorder) {
        try {
          rec.recorder.stop();
        } catch (e) {
          post({ qv: 'record-error', message: errorText(e) });
        }
      }
    }

    // --- Camera

    let cam = null;
    const camCanvases = {};

    function makeCamera(o) {
      const w = Math.round(clamp(finite(o.w, 64), 8, 160));
      const h = Math.round(clamp(finite(o.h, 48), 6, 120));
      const n = w * h;
      const c = {
        w: w,
        h: h,
        fps: clamp(finite(o.fps, 15), 2, 30),
        mirror: o.mirror !== false,
        luma: new Float32Array(n),
        motion: new Float32Array(n),
        rgb: new Uint8Array(n * 3),
        on: false,
        error: '',
        frames: 0,
        amount: 0,
        center: null,
        bright: 0,
        color: '#000000',
        hue: 0,
        sat: 0,
        text: [],
        reads: false,
        facing: o.facing === 'back' ? 'back' : 'front',
        lenses: [],
      };
      const wantsText = !!o.text;
      const textFns = [];
      const lensFns = [];
      let wanted = false;
      let sentOn = false;

      function sync() {
        const want = wanted && P.powered;
        if (want === sentOn) return;
        sentOn = want;
        post({ qv: 'cam', on: want, w: w, h: h, fps: c.fps, text: wantsText, facing: c.facing });
      }
      m.onPower(sync);

      c.start = function start() {
        if (cfg.lite) {
          c.error = 'no camera in previews';
          return false;
        }
        wanted = true;
        if (!P.powered) {
          m.power(true);
          post({ qv: 'touch-play' });
        }
        sync();
        return true;
      };
      c.stop = function stop() {
        wanted = false;
        sync();
      };
      c.toggle = function toggle(v) {
        const want = v === undefined ? !wanted : !!v;
        if (want) c.start();
        else c.stop();
      };
      c.onText = function onText(fn) {
        if (typeof fn === 'function') textFns.push(fn);
      };
      c.onLens = function onLens(fn) {
        if (typeof fn === 'function') lensFns.push(fn);
      };
      c.switchLens = function switchLens(to) {
        post({ qv: 'cam-lens', facing: to === 'front' || to === 'back' ? to : 'next' });
      };

      c._frame = function frame(d) {
        const px = byteList(d.px);
        const W = Math.round(finite(d.w, 0));
        const H = Math.round(finite(d.h, 0));
        const ch = d.ch === 3 ? 3 : 4;
        if (!px || W < 1 || H < 1 || px.length < W * H * ch) return;
        let sumL = 0;
        let sumM = 0;
        let sr = 0;
        let sg = 0;
        let sb = 0;
        let wx = 0;
        let wy = 0;
        let wt = 0;
        for (let y = 0; y < h; y++) {
          const sy = Math.min(H - 1, Math.floor(((y + 0.5) * H) / h));
          for (let x = 0; x < w; x++) {
            let sx = Math.min(W - 1, Math.floor(((x + 0.5) * W) / w));
            if (c.mirror) sx = W - 1 - sx;
            const at = (sy * W + sx) * ch;
            const r = px[at];
            const gr = px[at + 1];
            const b = px[at + 2];
            const i = y * w + x;
            const l = (0.299 * r + 0.587 * gr + 0.114 * b) / 255;
            const change = c.frames > 0 ? Math.abs(l - c.luma[i]) : 0;
            const now = change < 0.06 ? 0 : (change - 0.06) / 0.94;
            const mo = 0.35 * c.motion[i] + 0.65 * now;
            c.luma[i] = l;
            c.motion[i] = mo;
            c.rgb[3 * i] = r;
            c.rgb[3 * i + 1] = gr;
            c.rgb[3 * i + 2] = b;
            sumL += l;
            sumM += mo;
            sr += r;
            sg += gr;
            sb += b;
            if (mo > 0.02) {
              wx += mo * ((x + 0.5) / w);
              wy += mo * ((y + 0.5) / h);
              wt += mo;
            }
          }
        }
        c.frames++;
        c.amount = Math.min(1, (6 * sumM) / n);
        c.center = wt > 0.002 * n ? { x: wx / wt, y: wy / wt } : null;
        c.bright = sumL / n;
        c.color = hexOf(sr / n, sg / n, sb / n);
        const hs = hueSat(sr / n, sg / n, sb / n);
        c.hue = hs[0];
        c.sat = hs[1];
      };

      c._state = function state(d) {
        if (d.reads !== undefined) c.reads = !!d.reads;
        if (Array.isArray(d.lenses)) c.lenses = d.lenses.slice();
        if (d.facing === 'front' || d.facing === 'back') {
          c.facing = d.facing;
          for (let i = 0; i < lensFns.length; i++) {
            try {
              lensFns[i](c.facing);
            } catch (e) {
              m.report(e);
            }
          }
        }
        if (d.on !== undefined) c.on = !!d.on;
        if (d.error !== undefined) c.error = d.error ? String(d.error).slice(0, 80) : '';
      };

      c._text = function text(d) {
        const items = Array.isArray(d.items) ? d.items.slice(0, 40) : [];
        c.text = items.map(function item(it) {
          const t = String(it && it.text !== undefined ? it.text : '').slice(0, 80);
          const x = clamp(finite(it && it.x, 0.5), 0, 1);
          return { text: t, digits: t.replace(/[^0-9]/g, ''), x: c.mirror ? 1 - x : x,
            y: clamp(finite(it && it.y, 0.5), 0, 1) };
        });
        for (let i = 0; i < textFns.length; i++) {
          try {
            textFns[i](c.text);
          } catch (e) {
            m.report(e);
          }
        }
      };

      function value(i, what) {
        if (what === 'motion') return c.motion[i];
        if (what === 'r') return c.rgb[3 * i] / 255;
        if (what === 'g') return c.rgb[3 * i + 1] / 255;
        if (what === 'b') return c.rgb[3 * i + 2] / 255;
        return c.luma[i];
      }
      c.at = function at(x, y, what) {
        const ix = clamp(Math.floor(finite(x, 0.5) * w), 0, w - 1);
        const iy = clamp(Math.floor(finite(y, 0.5) * h), 0, h - 1);
        return value(iy * w + ix, what);
      };
      c.grid = function grid(cols0, rows0, what) {
        const cols = clamp(Math.round(finite(cols0, 4)), 1, w);
        const rows = clamp(Math.round(finite(rows0, 4)), 1, h);
        const out = new Array(cols * rows).fill(0);
        const counts = new Array(cols * rows).fill(0);
        for (let y = 0; y < h; y++) {
          const r = Math.min(rows - 1, Math.floor((y * rows) / h));
          for (let x = 0; x < w; x++) {
            const k = r * cols + Math.min(cols - 1, Math.floor((x * cols) / w));
            out[k] += value(y * w + x, what);
            counts[k]++;
          }
        }
        return out.map(function mean(s, k) {
          return counts[k] ? s / counts[k] : 0;
        });
      };
      c.column = function column(x, what) {
        const ix = clamp(Math.floor(finite(x, 0.5) * w), 0, w - 1);
        const out = [];
        for (let y = 0; y < h; y++) out.push(value(y * w + ix, what));
        return out;
      };
      c.row = function row(y, what) {
        const iy = clamp(Math.floor(finite(y, 0.5) * h), 0, h - 1);
        const out = [];
        for (let x = 0; x < w; x++) out.push(value(iy * w + x, what));
        return out;
      };

      // One small canvas per mode, kept for the page's life (native
      // canvases are never freed); repainted once per camera frame, or when
      // the tint or the display settings change.
      function paintCanvas(mode, tint, bri, con) {
        let slot = camCanvases[mode];
        if (!slot) {
          const canvas = document.createElement('canvas');
          canvas.width = w;
          canvas.height = h;
          slot = { canvas: canvas, ctx: canvas.getContext('2d'), frame: -1, look: '' };
          camCanvases[mode] = slot;
        }
        const look = tint + '|' + bri + '|' + con;
        if (slot.frame === c.frames && slot.look === look) return slot.canvas;
        slot.frame = c.frames;
        slot.look = look;
        const img = slot.ctx.createImageData(w, h);
        const px = img.data;
        const tc = rgb(tint);
        for (let i = 0; i < w * h; i++) {
          const shade = function shade(v) {
            return clamp((v - 0.5) * con + 0.5 + bri, 0, 1);
          };
          let r;
          let gr;
          let b;
          let a = 255;
          if (mode === 'image') {
            r = 255 * shade(c.rgb[3 * i] / 255);
            gr = 255 * shade(c.rgb[3 * i + 1] / 255);
            b = 255 * shade(c.rgb[3 * i + 2] / 255);
          } else {
            const v = shade(mode === 'motion' ? c.motion[i] : c.luma[i]);
            r = tc[0] * v;
            gr = tc[1] * v;
            b = tc[2] * v;
            if (mode === 'ghost') a = 255 * clamp(c.motion[i] * 2, 0, 1);
          }
          px[4 * i] = r;
          px[4 * i + 1] = gr;
          px[4 * i + 2] = b;
          px[4 * i + 3] = a;
        }
        slot.ctx.putImageData(img, 0, 0);
        return slot.canvas;
      }

      c.draw = function draw(gfx, x, y, dw, dh, opts0) {
        const opts = opts0 && typeof opts0 === 'object' ? opts0 : {};
        const mode = ['image', 'luma', 'motion', 'ghost'].indexOf(opts.mode) >= 0 ? opts.mode : 'image';
        const tint = typeof opts.tint === 'string' ? opts.tint : '#ffffff';
        const bri = clamp(finite(opts.brightness, 0), -0.5, 0.5);
        const con = clamp(finite(opts.contrast, 1), 0.25, 4);
        const canvas = paintCanvas(mode, tint, bri, con);
        gfx.imageSmoothingEnabled = !!opts.smooth;
        gfx.drawImage(canvas, finite(x, 0), finite(y, 0), finite(dw, w), finite(dh, h));
      };
      return c;
    }

    m.camera = function camera(o) {
      if (!cam) cam = makeCamera(o && typeof o === 'object' ? o : {});
      return cam;
    };

    // --- Motion sensor

    let motion = null;

    function makeMotion(o) {
      const hz = clamp(finite(o.hz, 30), 5, 60);
      const s = {
        hz: hz,
        gravity: { x: 0, y: 0, z: 0 },
        push: { x: 0, y: 0, z: 0 },
        tilt: { x: 0, y: 0 },
        flat: 0,
        twist: 0,
        shake: 0,
        readings: 0,
        error: '',
      };
      const shakeFns = [];
      const motionFns = [];
      let wanted = false;
      let sentOn = false;
      let lastJolt = -Infinity;

      function sync() {
        const want = wanted && P.powered;
        if (want === sentOn) return;
        sentOn = want;
        post({ qv: 'motion', on: want, hz: hz });
      }
      m.onPower(sync);

      s.start = function start() {
        if (cfg.lite) {
          s.error = 'no motion in previews';
          return false;
        }
        wanted = true;
        sync();
        return true;
      };
      s.stop = function stop() {
        wanted = false;
        sync();
      };
      s.toggle = function toggle(v) {
        const want = v === undefined ? !wanted : !!v;
        if (want) s.start();
        else s.stop();
      };
      s.onShake = function onShake(fn) {
        if (typeof fn === 'function') shakeFns.push(fn);
      };
      s.onMotion = function onMotion(fn) {
        if (typeof fn === 'function') motionFns.push(fn);
      };

      function call(list, arg) {
        for (let i = 0; i < list.length; i++) {
          try {
            list[i](arg);
          } catch (e) {
            m.report(e);
          }
        }
      }

      s._reading = function reading(d) {
        const list = Array.isArray(d.v) ? d.v : Array.isArray(d.data) ? d.data : null;
        if (!list || list.length < 7) return;
        const v = [];
        for (let i = 0; i < 7; i++) v.push(clamp(finite(Number(list[i]), 0), -8, 8));
        s.gravity = { x: v[0], y: v[1], z: v[2] };
        s.push = { x: v[3], y: v[4], z: v[5] };
        const k = s.readings === 0 ? 1 : 0.35;
        s.tilt = {
          x: s.tilt.x + k * (clamp(v[0], -1, 1) - s.tilt.x),
          y: s.tilt.y + k * (clamp(v[1], -1, 1) - s.tilt.y),
        };
        s.flat = clamp(-v[2], -1, 1);
        s.twist += 0.5 * (v[6] - s.twist);
        const jolt = clamp((Math.hypot(v[3], v[4], v[5]) - 0.35) / 1.2, 0, 1);
        s.shake = Math.max(0.85 * s.shake, jolt);
        s.readings++;
        const now = g.performance.now();
        if (jolt > 0.45 && now - lastJolt >= 300) {
          lastJolt = now;
          call(shakeFns, jolt);
        }
        call(motionFns, s);
      };
      return s;
    }

    m.motion = function motionOf(o) {
      if (!motion) motion = makeMotion(o && typeof o === 'object' ? o : {});
      return motion;
    };

    // --- Virtual fingers

    const fingers = new Map();

    function fingerOf(id) {
      let f = fingers.get(id);
      if (f) return f;
      const ring = el('div', 'qv-finger');
      const st = ring.style;
      st.position = 'fixed';
      st.width = '30px';
      st.height = '30px';
      st.borderRadius = '50%';
      st.border = '2px solid ' + (id === 0 ? '#ffad1f' : '#4fd8ff');
      st.pointerEvents = 'none';
      st.display = 'none';
      document.body.appendChild(ring);
      f = { ring: ring, down: false, hideTimer: 0 };
      fingers.set(id, f);
      return f;
    }

    function takeFinger(d) {
      const canvas = P.screenCanvases[0];
      if (!canvas || !canvas.width) return;
      const id = Math.max(0, Math.round(finite(d.id, 0)));
      const f = fingerOf(id);
      const rect = canvas.getBoundingClientRect();
      const cx = rect.left + clamp(finite(d.x, 0.5), 0, 1) * rect.width;
      const cy = rect.top + clamp(finite(d.y, 0.5), 0, 1) * rect.height;
      function show() {
        if (f.hideTimer) clearTimeout(f.hideTimer);
        f.hideTimer = 0;
        f.ring.style.left = cx - 15 + 'px';
        f.ring.style.top = cy - 15 + 'px';
        f.ring.style.display = '';
      }
      function send(type) {
        const up = type === 'pointerup';
        canvas.dispatchEvent(new g.PointerEvent(type, {
          bubbles: true,
          cancelable: true,
          pointerId: 9000 + id,
          pointerType: 'touch',
          isPrimary: id === 0,
          width: 24,
          height: 24,
          pressure: up ? 0 : 0.5,
          buttons: up ? 0 : 1,
          button: type === 'pointermove' ? -1 : 0,
          clientX: cx,
          clientY: cy,
        }));
      }
      const phase = d.phase;
      if (phase === 'down') {
        show();
        if (!f.down) {
          f.down = true;
          send('pointerdown');
        }
      } else if (phase === 'move') {
        show();
        if (f.down) send('pointermove');
      } else if (phase === 'up') {
        if (!f.down) return;
        f.down = false;
        send('pointerup');
        f.hideTimer = setTimeout(function hideRing() {
          f.hideTimer = 0;
          if (!f.down) f.ring.style.display = 'none';
        }, 700);
      } else if (phase === 'hide') {
        if (f.down) {
          f.down = false;
          send('pointerup');
        }
        f.ring.style.display = 'none';
      }
    }

    // --- Snapshot (one canvas, made on the first snap and reused)

    let snapCanvas = null;

    function takeSnap() {
      const src = P.screenCanvases[0];
      if (!src || !src.width) return;
      const w = Math.min(560, src.width);
      const h = Math.max(1, Math.round((src.height * w) / src.width));
      if (!snapCanvas) snapCanvas = document.createElement('canvas');
      if (snapCanvas.width !== w) snapCanvas.width = w;
      if (snapCanvas.height !== h) snapCanvas.height = h;
      const ctx = snapCanvas.getContext('2d');
      ctx.clearRect(0, 0, w, h);
      ctx.drawImage(src, 0, 0, w, h);
      let lo = Infinity;
      let hi = -Infinity;
      try {
        const px = ctx.getImageData(0, 0, w, h).data;
        for (let i = 0; i < w * h; i += 97) {
          const s = px[4 * i] + px[4 * i + 1] + px[4 * i + 2];
          lo = Math.min(lo, s);
          hi = Math.max(hi, s);
        }
      } catch (e) {
        lo = 0;
        hi = 0;
      }
      post({ qv: 'snap', data: snapCanvas.toDataURL('image/jpeg', 0.78), blank: !(hi - lo >= 24) });
    }

    // --- Computer keys

    function inTextField(target) {
      const tag = target && target.tagName ? String(target.tagName).toUpperCase() : '';
      return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!(target && target.isContentEditable);
    }

    function typed(e, down) {
      if (!e) return;
      const code = String(e.code || '');
      if (inTextField(e.target)) return;
      if (e.metaKey || e.ctrlKey || e.altKey) {
        if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && /^Digit[123]$/.test(code)) {
          post({ qv: 'typing', code: code, down: down, mod: true });
        }
        return;
      }
      if (code === 'ArrowLeft' || code === 'ArrowRight') {
        const focus = document.activeElement;
        if (focus && focus !== document.body && focus !== document.documentElement) return;
        post({ qv: 'typing', code: code, down: down });
        return;
      }
      if (/^Key[A-Z]$/.test(code) || code === 'Semicolon' || code === 'Quote' || code === 'Space') {
        if (code === 'Space' && typeof e.preventDefault === 'function') e.preventDefault();
        post({ qv: 'typing', code: code, down: down, repeat: !!e.repeat });
      }
    }

    if (cfg.typing) {
      g.addEventListener('keydown', function keyDown(e) {
        typed(e, true);
      });
      g.addEventListener('keyup', function keyUp(e) {
        typed(e, false);
      });
    }

    // --- Touch to play

    function inScreen(node) {
      for (let n = node; n && n.nodeType === 1; n = n.parentNode) {
        if (hasClass(n, 'screen-sec')) return true;
      }
      return false;
    }

    if (cfg.autoplay) {
      g.addEventListener('pointerdown', function touchPlay(e) {
        if (P.powered || !e || !inScreen(e.target)) return;
        m.power(true);
        post({ qv: 'touch-play' });
      }, true);
    }

    P.inputMessages = {
      sample: takeSample,
      world: takeWorld,
      'no-mic': takeNoMic,
      record: takeRecord,
      'cam-frame': function camFrame(d) {
        if (cam) cam._frame(d);
      },
      'cam-state': function camState(d) {
        if (cam) cam._state(d);
      },
      'cam-text': function camText(d) {
        if (cam) cam._text(d);
      },
      'motion-data': function motionData(d) {
        if (motion) motion._reading(d);
      },
      'motion-state': function motionState(d) {
        if (motion && d.error !== undefined) motion.error = d.error ? String(d.error).slice(0, 80) : '';
      },
      finger: takeFinger,
      snap: takeSnap,
    };
  }

  // --- Controls, state memory and the host's messages -----------------------

  function makeControls(m, P) {
    const cfg = P.cfg;
    const ctls = new Map();     // key -> registered control, in creation order
    const grids = new Map();    // key -> step grid
    const buttons = new Map();  // key -> button element listed for press
    let ctlCount = 0;
    let gridCount = 0;
    let buttonCount = 0;
    let readoutCount = 0;

    P.ctls = ctls;
    P.grids = grids;
    P.buttons = buttons;
    P.tempoKnobs = [];
    P.fromHost = false;
    P.quiet = false;
    P.native = !!cfg.nativeControls;

    const saved = cfg.state && typeof cfg.state === 'object' ? cfg.state : {};
    P.savedState = saved;
    P.changed = {};
    P.restored = [];
    P.keeps = [];
    P.lastKept = typeof saved.$keep === 'string' ? saved.$keep : '';
    let stateTimer = 0;

    // The key of the next knob ("k"), toggle ("t") or select ("s").
    P.ctlKey = function ctlKey(prefix, label) {
      return prefix + ctlCount++ + ':' + (label === undefined || label === null ? '' : label);
    };
    P.gridKey = function gridKey() {
      return 'g' + gridCount++;
    };

    P.registerCtl = function registerCtl(key, label, wrap, apply, kind, get01) {
      const first = String(key).charAt(0);
      const rec = {
        key: key,
        label: label === undefined || label === null ? '' : String(label),
        wrap: wrap,
        kind: kind || (first === 't' ? 'toggle' : first === 's' ? 'select' : 'knob'),
        get01: get01,
        fine: false,
        apply: function hostApply(v01) {
          P.fromHost = true;
          try {
            return apply(v01);
          } finally {
            P.fromHost = false;
          }
        },
      };
      ctls.set(key, rec);
      if (wrap && typeof wrap.setAttribute === 'function') wrap.setAttribute('data-key', key);
      return rec;
    };

    // A step grid: label, rows, cols, get(r, c), ph (playhead column or -1)
    // and set(r, c, on, fire).
    P.registerGrid = function registerGrid(key, grid) {
      grids.set(key, grid);
      if (grid.wrap && typeof grid.wrap.setAttribute === 'function') grid.wrap.setAttribute('data-key', key);
    };

    function postState() {
      stateTimer = 0;
      post({ qv: 'state', values: Object.assign({}, P.changed) });
    }

    P.remember = function remember(key, value) {
      if (P.quiet) return;
      P.changed[key] = value;
      if (stateTimer) clearTimeout(stateTimer);
      stateTimer = setTimeout(postState, 250);
    };

    P.touched = function touched(key, v01, gesture) {
      if (P.fromHost || P.quiet) return;
      post({ qv: 'ctl', key: key, v: clamp(finite(v01, 0), 0, 1), g: gesture || '' });
    };

    m.keep = function keep(save, load) {
      if (typeof save !== 'function') return;
      P.keeps.push({ save: save, load: load });
    };

    function keepNow() {
      if (!P.keeps.length) return;
      let text;
      try {
        text = JSON.stringify(P.keeps.map(function saveOne(k) {
          return k.save();
        }));
      } catch (e) {
        m.report(e);
        return;
      }
      if (typeof text !== 'string' || text.length > 60000 || text === P.lastKept) return;
      P.lastKept = text;
      P.remember('$keep', text);
    }
    setInterval(keepNow, 4000);

    m._keepLoad = function keepLoad() {
      const text = saved.$keep;
      if (typeof text !== 'string') return;
      let list;
      try {
        list = JSON.parse(text);
      } catch (e) {
        return;
      }
      if (!Array.isArray(list)) return;
      for (let i = 0; i < P.keeps.length; i++) {
        const k = P.keeps[i];
        if (typeof k.load !== 'function' || list[i] === null || list[i] === undefined) continue;
        try {
          k.load(list[i]);
        } catch (e) {
          m.report(e);
        }
      }
    };

    m._restore = function restore() {
      const calls = P.restored.splice(0);
      for (let i = 0; i < calls.length; i++) {
        try {
          calls[i]();
        } catch (e) {
          m.report(e);
        }
      }
    };

    m._flush = function flush() {
      keepNow();
      if (stateTimer) clearTimeout(stateTimer);
      stateTimer = 0;
      post({ qv: 'state', values: Object.assign({}, P.changed) });
      post({ qv: 'flushed' });
    };

    // The master tempo: tempo knobs follow it (their own value kept aside)
    // and go back to their own value when it ends. Nothing of this is a
    // user's change, so it is neither remembered nor echoed.
    m._setMaster = function setMaster(bpm) {
      P.masterBpm = finite(bpm, 0) > 0 ? clamp(bpm, 20, 400) : 0;
      P.quiet = true;
      try {
        for (let i = 0; i < P.tempoKnobs.length; i++) {
          const k = P.tempoKnobs[i];
          try {
            if (P.masterBpm) {
              if (k.own === undefined) k.own = k.value;
              k.set(P.masterBpm, true);
              if (k.el) k.el.classList.add('mastered');
            } else {
              if (k.own !== undefined) {
                const own = k.own;
                k.own = undefined;
                k.set(own, true);
              }
              if (k.el) k.el.classList.remove('mastered');
            }
          } catch (e) {
            m.report(e);
          }
        }
      } finally {
        P.quiet = false;
      }
    };

    // --- The native control list -------------------------------------------

    function selectTexts(wrap) {
      const sel = wrap.querySelector('select');
      if (!sel) return { text: '', options: [] };
      const opts = Array.from(sel.options || []);
      const idx = sel.selectedIndex;
      return {
        text: idx >= 0 && opts[idx] ? textOf(opts[idx]) : '',
        options: opts.map(textOf),
      };
    }

    function controlRecord(rec, wrap, sec) {
      let v = null;
      try {
        const n = rec.get01();
        v = typeof n === 'number' ? n : Number(n);
      } catch (e) {
        v = null;
      }
      const out = {
        key: rec.key,
        kind: rec.kind,
        label: rec.label ? rec.label.trim() : textOf(findFirst(wrap, 'lbl')),
        sec: sec,
        v: v,
        text: '',
      };
      if (rec.kind === 'knob') {
        out.text = textOf(findFirst(wrap, 'val'));
      } else if (rec.kind === 'toggle') {
        out.text = textOf(findFirst(wrap, 'tog'));
      } else if (rec.kind === 'select') {
        const s = selectTexts(wrap);
        out.text = s.text;
        out.options = s.options;
      }
      return out;
    }

    function gridRecord(key, grid, wrap, sec) {
      const rows = grid.rows | 0;
      const cols = grid.cols | 0;
      let cells = '';
      for (let r = 0; r < rows; r++) {
        for (let c = 0; c < cols; c++) cells += grid.get(r, c) ? '1' : '0';
      }
      const ph = Number(grid.ph);
      return {
        key: key,
        kind: 'steps',
        label: grid.label ? String(grid.label).trim() : textOf(findFirst(wrap, 'lbl')),
        sec: sec,
        rows: rows,
        cols: cols,
        cells: cells,
        ph: Number.isFinite(ph) ? ph : -1,
      };
    }

    // Every section of the page with the control wraps inside it, in
    // document order: one walk of the page for a whole answer to the host.
    function gatherSections() {
      const sections = findAll(document.documentElement, 'sec');
      const out = [];
      for (let s = 0; s < sections.length; s++) out.push({ section: sections[s], wraps: findAll(sections[s], 'ctl') });
      return out;
    }

    function describeNative(gathered) {
      const list = [];
      const all = gathered || gatherSections();
      for (let s = 0; s < all.length; s++) {
        const section = all[s].section;
        const secText = textOf(findFirst(section, 'sec-label'));
        const fx = hasClass(section, 'ins-sec') ? section.getAttribute('data-fx') : null;
        const wraps = all[s].wraps;
        for (let i = 0; i < wraps.length; i++) {
          const wrap = wraps[i];
          const key = wrap.getAttribute('data-key');
          let rec = null;
          if (key !== null && ctls.has(key)) {
            rec = controlRecord(ctls.get(key), wrap, secText);
          } else if (key !== null && grids.has(key)) {
            rec = gridRecord(key, grids.get(key), wrap, secText);
          } else {
            const btn = findFirst(wrap, 'btn');
            const readout = btn ? null : findFirst(wrap, 'readout');
            if (btn) {
              let k = key;
              if (k === null) {
                k = 'b' + buttonCount++;
                wrap.setAttribute('data-key', k);
              }
              buttons.set(k, btn);
              rec = { key: k, kind: 'button', label: textOf(findFirst(wrap, 'lbl')), sec: secText, text: textOf(btn) };
            } else if (readout) {
              let k = key;
              if (k === null) {
                k = 'r' + readoutCount++;
                wrap.setAttribute('data-key', k);
              }
              rec = { key: k, kind: 'readout', label: textOf(findFirst(wrap, 'lbl')), sec: secText, text: textOf(readout) };
            }
          }
          if (!rec) continue;
          if (fx !== null && fx !== undefined) rec.fx = fx;
          list.push(rec);
        }
      }
      return list;
    }

    function isXY(wrap) {
      return hasClass(wrap, 'xy-ctl') || !!findFirst(wrap, 'xy');
    }

    // The box draws the controls itself: the page's own control elements
    // are hidden, and a section left with nothing visible goes too. Hiding
    // changes only styles, so the page's sections and wraps stay as
    // gathered. True when something was hidden (the page then had its
    // resize event, whose listeners may have changed the page).
    function hideNative(gathered) {
      if (!P.native) return false;
      let count = 0;
      const all = gathered || gatherSections();
      for (let s = 0; s < all.length; s++) {
        const wraps = all[s].wraps;
        for (let i = 0; i < wraps.length; i++) {
          const wrap = wraps[i];
          if (isHidden(wrap) || isXY(wrap)) continue;
          if (wrap.getAttribute('data-key') !== null || findFirst(wrap, 'btn') || findFirst(wrap, 'readout')) {
            wrap.style.display = 'none';
            count++;
          }
        }
      }
      for (let s = 0; s < all.length; s++) {
        const section = all[s].section;
        if (hasClass(section, 'screen-sec') || isHidden(section)) continue;
        const wraps = all[s].wraps;
        if (!wraps.length || !wraps.every(isHidden)) continue;
        const grid = findFirst(section, 'sec-grid');
        const kids = grid ? grid.children : [];
        let visible = false;
        for (let i = 0; i < kids.length; i++) {
          if (kids[i] && kids[i].nodeType === 1 && !isHidden(kids[i])) visible = true;
        }
        if (visible) continue;
        section.style.display = 'none';
        count++;
      }
      if (count > 0) g.dispatchEvent(new Event('resize'));
      return count > 0;
    }
    setInterval(hideNative, 600);

    P.describeNative = describeNative;
    P.hideNative = hideNative;

    P.answerControls = function answerControls(d) {
      if (d.native) {
        // The host asks every 90 ms: one walk of the page serves both,
        // unless hiding woke the page's resize listeners.
        const gathered = gatherSections();
        const changed = hideNative(gathered);
        post({ qv: 'controls', native: describeNative(changed ? null : gathered) });
        return;
      }
      const list = [];
      ctls.forEach(function listOne(rec) {
        let v = null;
        try {
          v = rec.get01();
        } catch (e) {
          v = null;
        }
        list.push({ key: rec.key, label: rec.label, kind: rec.kind, v: v });
      });
      post({ qv: 'controls', list: list });
    };

    P.hostCC = function hostCC(d) {
      const rec = ctls.get(d.key);
      if (!rec) return;
      try {
        rec.apply(clamp(finite(d.v, 0), 0, 1));
      } catch (e) {
        m.report(e);
      }
    };

    P.hostPress = function hostPress(d) {
      const btn = buttons.get(d.key);
      if (!btn) return;
      try {
        if (typeof btn.click === 'function') btn.click();
        else btn.dispatchEvent(new Event('click', { bubbles: true }));
      } catch (e) {
        m.report(e);
      }
    };
  }

  // The page's listener for the host's messages. Only messages that carry
  // data and come from the parent count; the focus message has the boot's
  // own listener.
  function listenHost(m, P) {
    const ac = P.ac;
    const N = P.nodes;

    function dormant(table, kind) {
      return function forward(d) {
        const fn = table[kind];
        if (typeof fn === 'function') fn(d);
      };
    }

    const kinds = {
      seen: function seen(d) {
        m._setSeen(!!d.on);
      },
      cc: function cc(d) {
        P.hostCC(d);
      },
      press: function press(d) {
        P.hostPress(d);
      },
      controls: function controls(d) {
        P.answerControls(d);
      },
      tempo: function tempo(d) {
        P.masterAnchor = finite(d.anchor, 0);
        m._setMaster(d.bpm);
      },
      flush: function flush() {
        m._flush();
      },
      'native-controls': function nativeControls(d) {
        P.native = !!d.on;
        if (P.native) P.hideNative();
      },
      cell: function cell(d) {
        const grid = P.grids.get(d.key);
        if (grid && typeof grid.set === 'function') grid.set(d.r, d.col, d.on, true);
      },
      power: function power(d) {
        m.power(!!d.on);
      },
      sleep: function sleep() {
        m.power(false);
        setTimeout(function suspendLater() {
          if (!P.powered) ac.suspend();
        }, 120);
      },
      mix: function mix(d) {
        const t = ac.currentTime;
        N.fader.gain.setTargetAtTime(clamp(finite(d.gain, 1), 0, 4), t, 0.03);
        N.chPan.pan.setTargetAtTime(clamp(finite(d.pan, 0), -1, 1), t, 0.03);
      },
      scale: function scale(d) {
        m._setScale(d.k);
      },
      pace: function pace(d) {
        P.pace = finite(d.div, null) === null ? 1 : clamp(Math.round(d.div), 1, 4);
      },
      idle: function idle(d) {
        P.setIdle(!!d.on);
      },
      meter: function meter(d) {
        P.meterOn = !!d.on;
      },
      drift: function drift(d) {
        m._setDrift(!!d.on);
      },
      learn: function learn(d) {
        m._setLearn(!!d.on);
      },
      learned: function learned(d) {
        m._markLearned(d.maps);
      },
      'learn-one': function learnOne(d) {
        P.learnOne(d.key);
      },
      key: function key(d) {
        m._setKey(d.key);
      },
      ts: function ts(d) {
        P.setTextSize(d.ts, d.tsc);
      },
      'insert-mix': function insertMix(d) {
        P.setInsertMix(d.v);
      },
      fxsrc: function fxsrc(d) {
        m._fxSource(d.kind, d.data);
      },
    };
    const voiceKinds = ['wind', 'midi-notes', 'note-in', 'pad', 'pads-ask'];
    const inputKinds = ['sample', 'world', 'record', 'cam-frame', 'cam-state', 'cam-text', 'motion-data',
      'motion-state', 'finger', 'snap', 'no-mic'];
    voiceKinds.forEach(function addVoice(k) {
      kinds[k] = dormant(P.voiceMessages, k);
    });
    inputKinds.forEach(function addInput(k) {
      kinds[k] = dormant(P.inputMessages, k);
    });

    g.addEventListener('message', function hostMessage(e) {
      if (!e || e.source !== g.parent || !e.data || typeof e.data !== 'object') return;
      const d = e.data;
      if (typeof d.qv !== 'string' || !Object.prototype.hasOwnProperty.call(kinds, d.qv)) return;
      kinds[d.qv](d);
    });
  }

  // --- Widgets, sections and screens ----------------------------------------

  const SVG_NS = 'http://www.w3.org/2000/svg';

  // A point at angle a (degrees clockwise from the top) and radius r
  // around the dial's centre.
  function dialPoint(a, r) {
    const rad = (a * Math.PI) / 180;
    return [20 + r * Math.sin(rad), 20 - r * Math.cos(rad)];
  }

  // The dial's arc on radius 15 between two angles (either order); empty
  // when they meet.
  function arcPath(a0, a1) {
    const lo = Math.min(a0, a1);
    const hi = Math.max(a0, a1);
    if (!(hi - lo > 1e-6)) return '';
    const p0 = dialPoint(lo, 15);
    const p1 = dialPoint(hi, 15);
    const large = hi - lo > 180 ? 1 : 0;
    return 'M ' + p0[0].toFixed(2) + ' ' + p0[1].toFixed(2) + ' A 15 15 0 ' + large + ' 1 ' +
      p1[0].toFixed(2) + ' ' + p1[1].toFixed(2);
  }

  function svgEl(tag, className) {
    const node = document.createElementNS(SVG_NS, tag);
    if (className) node.setAttribute('class', className);
    return node;
  }

  function labelText(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  // A knob's value model: range, curve and step, and the mapping to and
  // from the normalised 0..1 the host moves.
  function knobModel(opts, label) {
    let min = finite(opts.min, 0);
    const max = finite(opts.max, 1);
    const step = finite(opts.step, 0);
    // A tempo knob reaches down to 40, so it can follow a slow master tempo.
    const tempo = /^(tempo|bpm)$/i.test(label) && min > 40 && max > 40;
    if (tempo) min = 40;
    // The exponential curve needs a positive, non-empty range; anything
    // else is linear, so no value turns into NaN.
    const exp = opts.curve === 'exp' && min > 0 && max > 0 && max !== min;
    const lo = Math.min(min, max);
    const hi = Math.max(min, max);
    function norm(v) {
      if (exp) return Math.log(v / min) / Math.log(max / min);
      return (v - min) / (max - min || 1);
    }
    function denorm(n) {
      const x = clamp(n, 0, 1);
      let v = exp ? min * Math.pow(max / min, x) : min + x * (max - min);
      if (step) v = Math.round(v / step) * step;
      return clamp(v, lo, hi);
    }
    return {
      min: min,
      max: max,
      step: step,
      exp: exp,
      tempo: tempo,
      norm: norm,
      denorm: denorm,
      steps: step ? Math.abs(max - min) / Math.abs(step) : Infinity,
    };
  }

  // The value text of a knob: its own format, else the default one.
  function knobText(k, v) {
    if (typeof k.fmt === 'function') return String(k.fmt(v));
    if (k.step >= 1) return Math.round(v) + k.unit;
    const a = Math.abs(v);
    return Number(v).toFixed(a < 10 ? 2 : a < 100 ? 1 : 0) + k.unit;
  }

  // A saved knob value that reads as a finite number, else null.
  function savedNumber(saved, key) {
    if (!Object.prototype.hasOwnProperty.call(saved, key)) return null;
    const x = saved[key];
    if (typeof x !== 'number' && !(typeof x === 'string' && x.trim() !== '')) return null;
    const n = Number(x);
    return Number.isFinite(n) ? n : null;
  }

  function makeSections(m, P) {
    P.flexScreens = [];
    P.fixedScreens = [];
    P.screenCanvases = [];
    P.sections = [];
    P.pressing = null;
    P.inStrip = false;
    P.inFit = false;
    P.inStack = false;
    // Host layouts and an inserted effect's screen (dormant here) hook in
    // through these: stripLayout(fit), stageLayout(fill) (true when it
    // filled), stackLayout(fit), fitStrip(fit) (true when it fitted),
    // stageWrap(on), shareScreen(fill) and insertScreen.
    P.stripLayout = null;
    P.stageLayout = null;
    P.stackLayout = null;
    P.fitStrip = null;
    P.stageWrap = null;
    P.shareScreen = null;
    P.insertScreen = null;

    const saved = P.savedState;

    function has(key) {
      return Object.prototype.hasOwnProperty.call(saved, key);
    }

    function callChange(fn, a, b, c) {
      if (typeof fn !== 'function') return;
      try {
        fn(a, b, c);
      } catch (e) {
        m.report(e);
      }
    }

    function ctlWrap(grid, className, label) {
      const wrap = el('div', className ? 'ctl ' + className : 'ctl');
      if (label) wrap.appendChild(el('div', 'lbl', label));
      grid.appendChild(wrap);
      return wrap;
    }

    // Follows pointer moves and the release on the window, so a lost
    // capture does not stop a drag.
    function followPointer(move, done) {
      function up(e) {
        g.removeEventListener('pointermove', move);
        g.removeEventListener('pointerup', up);
        g.removeEventListener('pointercancel', up);
        done(e);
      }
      g.addEventListener('pointermove', move);
      g.addEventListener('pointerup', up);
      g.addEventListener('pointercancel', up);
    }

    function knob(grid, o) {
      const opts = o && typeof o === 'object' ? o : {};
      const label = labelText(opts.label);
      const k = knobModel(opts, label);
      k.fmt = opts.fmt;
      k.unit = labelText(opts.unit);
      const onChange = opts.onChange;
      const key = P.ctlKey('k', label);
      const start = k.denorm(k.norm(finite(opts.value, finite(opts.min, 0))));
      let value = start;

      const wrap = el('div', 'ctl knob');
      wrap.setAttribute('tabindex', '0');
      wrap.appendChild(el('div', 'lbl', label));
      const row = el('div', 'k-row');
      const left = el('button', 'k-arrow', '\u25C0');
      const dial = svgEl('svg', 'dial');
      dial.setAttribute('viewBox', '0 0 40 40');
      const track = svgEl('path', 'track');
      track.setAttribute('d', arcPath(-135, 135));
      const arc = svgEl('path', 'arc');
      const needle = svgEl('line', 'needle');
      needle.setAttribute('x1', '20');
      needle.setAttribute('y1', '20');
      dial.appendChild(track);
      dial.appendChild(arc);
      dial.appendChild(needle);
      const right = el('button', 'k-arrow', '\u25B6');
      row.appendChild(left);
      row.appendChild(dial);
      row.appendChild(right);
      const val = el('div', 'val');
      wrap.appendChild(row);
      wrap.appendChild(val);
      grid.appendChild(wrap);

      // A bipolar knob's arc grows from its zero.
      const zeroAngle = k.min < 0 && k.max > 0 ? -135 + 270 * k.norm(0) : -135;

      function measured(v) {
        try {
          return knobText(k, v).length;
        } catch (e) {
          return 0;
        }
      }
      let width = 1 + Math.max(measured(k.min), measured(k.max), measured(start), measured(k.denorm(0.5)));
      val.style.minWidth = width + 'ch';

      function draw() {
        const angle = -135 + 270 * clamp(k.norm(value), 0, 1);
        arc.setAttribute('d', arcPath(zeroAngle, angle));
        const tip = dialPoint(angle, 12);
        needle.setAttribute('x2', tip[0].toFixed(2));
        needle.setAttribute('y2', tip[1].toFixed(2));
        const text = knobText(k, value);
        val.textContent = text;
        if (text.length + 1 > width) {
          width = text.length + 1;
          val.style.minWidth = width + 'ch';
        }
      }

      function set(v, fire) {
        const next = k.denorm(k.norm(v));
        if (!fire && next === value) {
          draw();
          return;
        }
        value = next;
        draw();
        if (!fire) return;
        P.remember(key, value);
        P.touched(key, k.norm(value), '');
        callChange(onChange, value);
      }

      function setNorm(n) {
        set(k.denorm(n), true);
      }

      const saved01 = savedNumber(saved, key);
      if (saved01 !== null) {
        value = k.denorm(k.norm(saved01));
        if (value !== start && typeof onChange === 'function') {
          const restoredValue = value;
          P.restored.push(function restoreKnob() {
            onChange(restoredValue);
          });
        }
      }

      const rec = P.registerCtl(key, label, wrap, function applyKnob(v01) {
        set(k.denorm(v01), true);
      }, 'knob', function knob01() {
        return k.norm(value);
      });
      rec.fine = !k.step || k.steps >= 24;
      draw();

      // --- the page's own gestures (hidden in the device) ---
      const fewSteps = k.steps <= 40;

      dial.addEventListener('pointerdown', function dialDown(e) {
        const n0 = k.norm(value);
        const y0 = finite(e.clientY, 0);
        P.touched(key, n0, 'begin');
        followPointer(function dialMove(ev) {
          setNorm(n0 + (y0 - finite(ev.clientY, y0)) / (ev.shiftKey ? 700 : 160));
        }, function dialUp() {
          P.touched(key, k.norm(value), 'end');
        });
      });
      dial.addEventListener('dblclick', function dialReset() {
        set(start, true);
      });
      wrap.addEventListener('wheel', function dialWheel(e) {
        if (e.preventDefault) e.preventDefault();
        setNorm(k.norm(value) - finite(e.deltaY, 0) * 0.0012);
      });
      wrap.addEventListener('keydown', function dialKey(e) {
        const dir = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
        if (!dir) return;
        if (e.preventDefault) e.preventDefault();
        if (fewSteps) set(value + dir * Math.abs(k.step), true);
        else if (k.exp && !k.step) setNorm(k.norm(value) + dir * 0.01);
        else set(value + (dir * (k.max - k.min)) / 100, true);
      });

      function arrow(btn, dir) {
        btn.addEventListener('pointerdown', function arrowDown() {
          P.touched(key, k.norm(value), 'begin');
          if (fewSteps) set(value + dir * Math.abs(k.step), true);
          else setNorm(k.norm(value) + dir / 12);
          let repeat = 0;
          const hold = setTimeout(function holdArrow() {
            repeat = setInterval(function repeatArrow() {
              setNorm(k.norm(value) + dir * 0.025);
            }, 70);
          }, 400);
          followPointer(function arrowMove() {}, function arrowUp() {
            clearTimeout(hold);
            if (repeat) clearInterval(repeat);
            P.touched(key, k.norm(value), 'end');
          });
        });
      }
      arrow(left, -1);
      arrow(right, 1);

      const out = { el: wrap, set: set };
      Object.defineProperty(out, 'value', {
        enumerable: true,
        get: function knobValue() {
          return value;
        },
      });
      if (k.tempo) P.tempoKnobs.push(out);
      return out;
    }

    function toggle(grid, o) {
      const opts = o && typeof o === 'object' ? o : {};
      const label = labelText(opts.label);
      const own = labelText(opts.text);
      const name = label || own;
      const onChange = opts.onChange;
      const key = P.ctlKey('t', name);
      let value = !!opts.value;
      const wrap = ctlWrap(grid, '', label);
      const btn = el('button', 'tog');
      wrap.appendChild(btn);

      function draw() {
        btn.classList.toggle('on', value);
        btn.textContent = own || (value ? 'On' : 'Off');
      }

      if (has(key) && !!saved[key] !== value) {
        value = !!saved[key];
        if (typeof onChange === 'function') {
          const restoredValue = value;
          P.restored.push(function restoreToggle() {
            onChange(restoredValue);
          });
        }
      }
      draw();

      P.registerCtl(key, name, wrap, function applyToggle(v01) {
        const on = v01 >= 0.5;
        if (on === value) return;
        value = on;
        draw();
        P.remember(key, value);
        callChange(onChange, value);
      }, 'toggle', function toggle01() {
        return value ? 1 : 0;
      });

      btn.addEventListener('click', function flip() {
        value = !value;
        draw();
        P.remember(key, value);
        P.touched(key, value ? 1 : 0, 'tap');
        callChange(onChange, value);
      });

      const out = {
        el: wrap,
        set: function set(v, fire) {
          value = !!v;
          draw();
          if (fire) callChange(onChange, value);
        },
      };
      Object.defineProperty(out, 'value', {
        enumerable: true,
        get: function toggleValue() {
          return value;
        },
      });
      return out;
    }

    function select(grid, o) {
      const opts = o && typeof o === 'object' ? o : {};
      const label = labelText(opts.label);
      const onChange = opts.onChange;
      const key = P.ctlKey('s', label);
      const entries = (Array.isArray(opts.options) ? opts.options : []).map(function entry(x) {
        if (x && typeof x === 'object') {
          const v = labelText(x.value);
          return { value: v, label: x.label === undefined || x.label === null ? v : String(x.label) };
        }
        return { value: labelText(x), label: labelText(x) };
      });
      let value;
      if (opts.value !== undefined) value = labelText(opts.value);
      else if (entries.length) value = entries[0].value;

      const wrap = ctlWrap(grid, '', label);
      const box = el('div', 'selw');
      const sel = document.createElement('select');
      sel.className = 'sel';
      for (let i = 0; i < entries.length; i++) {
        const option = el('option', '', entries[i].label);
        option.value = entries[i].value;
        sel.appendChild(option);
      }
      box.appendChild(sel);
      wrap.appendChild(box);

      function indexOf(v) {
        for (let i = 0; i < entries.length; i++) if (entries[i].value === v) return i;
        return -1;
      }
      function show() {
        sel.value = value === undefined ? '' : value;
      }

      if (has(key)) {
        const text = labelText(saved[key]);
        if (indexOf(text) >= 0 && text !== value) {
          value = text;
          if (typeof onChange === 'function') {
            P.restored.push(function restoreSelect() {
              onChange(text);
            });
          }
        }
      }
      show();

      function get01() {
        const i = indexOf(value);
        return entries.length <= 1 || i < 0 ? 0 : i / (entries.length - 1);
      }

      P.registerCtl(key, label, wrap, function applySelect(v01) {
        if (!entries.length) throw new Error('the select ' + key + ' has no entries');
        const i = Math.min(entries.length - 1, Math.round(v01 * (entries.length - 1)));
        const v = entries[i].value;
        if (v === value) return;
        value = v;
        show();
        P.remember(key, value);
        callChange(onChange, value);
      }, 'select', get01);

      sel.addEventListener('change', function picked() {
        value = labelText(sel.value);
        P.remember(key, value);
        P.touched(key, get01(), 'tap');
        callChange(onChange, value);
      });

      const out = {
        el: wrap,
        set: function set(v, fire) {
          value = labelText(v);
          show();
          if (fire) callChange(onChange, value);
        },
      };
      Object.defineProperty(out, 'value', {
        enumerable: true,
        get: function selectValue() {
          return value;
        },
      });
      return out;
    }

    function button(grid, o) {
      const opts = o && typeof o === 'object' ? o : {};
      const wrap = ctlWrap(grid, '', labelText(opts.label));
      const btn = el('button', 'btn', labelText(opts.text));
      wrap.appendChild(btn);
      btn.addEventListener('click', function press() {
        btn.classList.add('hit');
        setTimeout(function unhit() {
          btn.classList.remove('hit');
        }, 120);
        if (typeof opts.onPress !== 'function') return;
        const before = P.pressing;
        P.pressing = btn;
        try {
          opts.onPress();
        } catch (e) {
          m.report(e);
        } finally {
          P.pressing = before;
        }
      });
      return { el: wrap };
    }

    function readout(grid, o) {
      const opts = o && typeof o === 'object' ? o : {};
      const wrap = ctlWrap(grid, '', labelText(opts.label));
      const box = el('div', 'readout', opts.value === undefined || opts.value === null ? '—' : String(opts.value));
      wrap.appendChild(box);
      return {
        el: wrap,
        set: function set(text) {
          const t = labelText(text);
          box.textContent = t;
          box.setAttribute('title', t);
        },
      };
    }

    function steps(grid, o) {
      const opts = o && typeof o === 'object' ? o : {};
      const label = labelText(opts.label);
      const rows = Math.max(1, Math.round(finite(opts.rows, 1)));
      const cols = Math.max(1, Math.round(finite(opts.cols, 16)));
      const size = finite(opts.cell, 14);
      const onChange = opts.onChange;
      const key = P.gridKey();
      const wrap = ctlWrap(grid, 'steps-ctl', label);
      const board = el('div', 'steps');
      board.style.gridTemplateColumns = 'repeat(' + cols + ', ' + size + 'px)';
      wrap.appendChild(board);
      const cells = [];
      const boxes = [];
      let ph = -1;
      let painting = null;

      function initial(r, c) {
        const v = opts.value;
        if (typeof v === 'function') return !!v(r, c);
        return Array.isArray(v) && Array.isArray(v[r]) ? !!v[r][c] : false;
      }

      function inside(r, c) {
        return Number.isInteger(r) && Number.isInteger(c) && r >= 0 && r < rows && c >= 0 && c < cols;
      }

      function setCell(r, c, on, fire) {
        const rr = Number(r);
        const cc = Number(c);
        if (!inside(rr, cc)) return;
        cells[rr][cc] = !!on;
        boxes[rr][cc].classList.toggle('on', !!on);
        if (fire) callChange(onChange, rr, cc, !!on);
      }

      for (let r = 0; r < rows; r++) {
        cells.push([]);
        boxes.push([]);
        for (let c = 0; c < cols; c++) {
          const box = el('div', c % 4 === 0 ? 'cell beat' : 'cell');
          box.style.width = size + 'px';
          box.style.height = size + 'px';
          cells[r].push(initial(r, c));
          box.classList.toggle('on', cells[r][c]);
          box.addEventListener('pointerdown', function cellDown() {
            painting = !cells[r][c];
            setCell(r, c, painting, true);
            followPointer(function cellMove() {}, function cellUp() {
              painting = null;
            });
          });
          box.addEventListener('pointerenter', function cellEnter() {
            if (painting !== null && cells[r][c] !== painting) setCell(r, c, painting, true);
          });
          boxes[r].push(box);
          board.appendChild(box);
        }
      }

      function get(r, c) {
        return inside(r, c) ? cells[r][c] : false;
      }

      function playhead(c) {
        if (ph >= 0 && ph < cols) for (let r = 0; r < rows; r++) boxes[r][ph].classList.remove('ph');
        ph = Number.isInteger(c) && c >= 0 && c < cols ? c : -1;
        if (ph >= 0) for (let r = 0; r < rows; r++) boxes[r][ph].classList.add('ph');
      }

      const record = { label: label, rows: rows, cols: cols, get: get, set: setCell, wrap: wrap };
      Object.defineProperty(record, 'ph', {
        get: function playheadColumn() {
          return ph;
        },
      });
      P.registerGrid(key, record);
      return { rows: rows, cols: cols, get: get, set: setCell, playhead: playhead, el: wrap };
    }

    function xy(grid, o) {
      const opts = o && typeof o === 'object' ? o : {};
      const w = finite(opts.w, 110);
      const h = finite(opts.h, 80);
      const onChange = opts.onChange;
      const wrap = ctlWrap(grid, 'xy-ctl', labelText(opts.label));
      const pad = el('div', 'xy');
      pad.style.width = w + 'px';
      pad.style.height = h + 'px';
      const dot = el('div', 'xy-dot');
      pad.appendChild(dot);
      wrap.appendChild(pad);
      let x = 0.5;
      let y = 0.5;

      function place() {
        dot.style.left = x * w + 'px';
        dot.style.top = (1 - y) * h + 'px';
      }

      function fromEvent(e) {
        const r = pad.getBoundingClientRect();
        x = clamp((finite(e.clientX, 0) - r.left) / (r.width || w), 0, 1);
        y = clamp(1 - (finite(e.clientY, 0) - r.top) / (r.height || h), 0, 1);
        place();
        callChange(onChange, x, y);
      }

      pad.addEventListener('pointerdown', function padDown(e) {
        fromEvent(e);
        followPointer(fromEvent, function padUp() {});
      });
      place();

      const out = {
        el: wrap,
        set: function set(nx, ny) {
          x = clamp(finite(nx, x), 0, 1);
          y = clamp(finite(ny, y), 0, 1);
          place();
        },
      };
      Object.defineProperty(out, 'x', { enumerable: true, get: function padX() { return x; } });
      Object.defineProperty(out, 'y', { enumerable: true, get: function padY() { return y; } });
      return out;
    }

    m.section = function section(label, opts) {
      const o = opts && typeof opts === 'object' ? opts : {};
      const cols = finite(o.cols, 3);
      const sec = el('div', 'sec');
      if (label !== undefined && label !== null && label !== '') sec.appendChild(el('div', 'sec-label', String(label)));
      const grid = el('div', 'sec-grid');
      grid.style.gridTemplateColumns = 'repeat(' + cols + ', auto)';
      sec.appendChild(grid);
      P.body.appendChild(sec);
      P.sections.push({ el: sec, grid: grid, cols: cols, columns: grid.style.gridTemplateColumns, zoom: '' });
      return {
        el: sec,
        knob: function addKnob(x) {
          return knob(grid, x);
        },
        toggle: function addToggle(x) {
          return toggle(grid, x);
        },
        select: function addSelect(x) {
          return select(grid, x);
        },
        button: function addButton(x) {
          return button(grid, x);
        },
        readout: function addReadout(x) {
          return readout(grid, x);
        },
        steps: function addSteps(x) {
          return steps(grid, x);
        },
        xy: function addXY(x) {
          return xy(grid, x);
        },
      };
    };

    // --- focus and layout ---

    const FOCUS = { screen: 'focus-screen', controls: 'focus-controls', stage: 'focus-stage' };
    P.setFocus = function setFocus(mode) {
      const body = document.body;
      Object.keys(FOCUS).forEach(function focusClass(k) {
        body.classList.toggle(FOCUS[k], k === mode);
      });
      if (mode !== 'stage') {
        body.classList.remove('stage-tall');
        body.style.height = '';
      }
      if (typeof P.stageWrap === 'function') P.stageWrap(mode === 'stage');
    };

    // Back to the designed layout after a host strip layout, strip fit or
    // stack.
    function designedLayout() {
      for (let i = 0; i < P.sections.length; i++) {
        const s = P.sections[i];
        s.grid.style.gridTemplateColumns = s.columns;
        s.el.style.zoom = s.zoom;
      }
      for (let i = 0; i < P.fixedScreens.length; i++) P.fixedScreens[i].zoomTo(1);
      for (let i = 0; i < P.flexScreens.length; i++) P.flexScreens[i].size(NaN, NaN);
    }

    P.layoutFor = function layoutFor(mode, fill) {
      const fit = P.cfg.fit && typeof P.cfg.fit === 'object' ? P.cfg.fit : null;
      const box = fill && typeof fill === 'object' ? fill : null;
      if (fit && fit.live && (!mode || mode === 'both')) {
        if (typeof P.stripLayout === 'function') {
          P.inStrip = true;
          P.stripLayout(fit);
        }
        return;
      }
      if (P.inStrip || P.inFit || P.inStack) {
        P.inStrip = false;
        P.inFit = false;
        P.inStack = false;
        designedLayout();
      }
      let filled = false;
      if (mode === 'stage' && box && typeof P.stageLayout === 'function') filled = !!P.stageLayout(box);
      else if (mode === 'screen' && box) filled = m._fillScreen(box);
      if (!filled) {
        for (let i = 0; i < P.flexScreens.length; i++) P.flexScreens[i].size(NaN, NaN);
      }
      const root = P.root;
      if (!root || !root.style) return;
      root.style.maxWidth = '';
      root.style.flex = '';
      const stack = !!(fit && fit.stack) && !filled;
      const strip = !!(fit && !fit.live && !fit.stack) && !filled && mode !== 'screen';
      document.body.classList.toggle('stack', stack);
      if (filled) root.style.width = finite(box.w, 0) + 'px';
      else if (mode === 'screen' && P.screenCanvases.length) root.style.width = P.screenCanvases[0].offsetWidth + 'px';
      else if (stack && typeof P.stackLayout === 'function') {
        // The stack rewrites every grid's columns: a later layout gives
        // the designed ones back.
        P.stackLayout(fit);
        P.inStack = true;
      }
      else if (strip && typeof P.fitStrip === 'function' && P.fitStrip(fit)) P.inFit = true;
      else root.style.width = '';
    };
  }

  // The level of an analyser's latest 256 samples: RMS × 2.5, at most 1;
  // 0 when unreadable.
  function levelOf(analyser, buf) {
    try {
      analyser.getFloatTimeDomainData(buf);
    } catch (e) {
      return 0;
    }
    let sum = 0;
    const n = buf.length;
    for (let i = 0; i < n; i++) sum += buf[i] * buf[i];
    const v = Math.min(1, Math.sqrt(sum / n) * 2.5);
    return Number.isNaN(v) ? 0 : v;
  }

  // A waveform read: fills an array with an analyser's newest samples, the
  // whole window when the array holds it (then from the array's start), so
  // a short array shows the sound now playing rather than the window's
  // oldest part. A read error leaves the array as it was.
  function newestSamples() {
    let scratch = null;
    return function readNewest(analyser, array) {
      if (!array || !array.length || !analyser) return array;
      try {
        const n = analyser.fftSize;
        if (array.length >= n) {
          analyser.getFloatTimeDomainData(array);
          return array;
        }
        if (!scratch || scratch.length !== n) scratch = new Float32Array(n);
        analyser.getFloatTimeDomainData(scratch);
        array.set(scratch.subarray(n - array.length));
      } catch (e) {
        // left as it was
      }
      return array;
    };
  }

  // Moves toward a target: fast up, slow down.
  function follow(current, target) {
    return current + (target - current) * (target > current ? 0.6 : 0.18);
  }

  // Effect extras: levels, waveforms, the Output section (Mix, Level) and
  // the demo sources of pages without host input.
  function makeExtras(m, P) {
    const N = P.nodes;
    const ac = P.ac;
    m.kind = P.isEffect ? 'effect' : 'machine';
    m.inLevel = 0;
    m.outLevel = 0;

    const inBuf = new Float32Array(256);
    const outBuf = new Float32Array(256);
    let unseenTicks = 0;
    setInterval(function readLevels() {
      if (!P.isEffect) return;
      if (P.unseen() && ++unseenTicks % 4 !== 0) return;
      m.inLevel = follow(m.inLevel, levelOf(N.inAnalyser, inBuf));
      m.outLevel = follow(m.outLevel, levelOf(N.analyser, outBuf));
    }, 33);

    const readIn = newestSamples();
    const readOut = newestSamples();
    m.wave = function wave(array) {
      return readIn(N.inAnalyser, array);
    };
    m.outWave = function outWave(array) {
      return readOut(N.analyser, array);
    };

    m._fxFinish = function fxFinish() {
      const out = m.section('Output', { cols: 2 });
      out.knob({
        label: 'Mix',
        min: 0,
        max: 1,
        value: P.fxMix,
        fmt: fmt.pct,
        onChange: function mixChange(v) {
          P.fxMix = clamp(finite(v, 1), 0, 1);
          P.fxApply(0.03);
        },
      });
      out.knob({
        label: 'Level',
        min: -24,
        max: 12,
        value: 0,
        fmt: fmt.db,
        onChange: function levelChange(v) {
          const db = clamp(finite(v, 0), -24, 12);
          N.fxLevel.gain.setTargetAtTime(Math.pow(10, db / 20), ac.currentTime, 0.03);
        },
      });
    };

    demoSources(m, P);
  }

  const DEMO_KINDS = ['beat', 'bass', 'chords', 'clip', 'off'];
  const BASS_LINE = [0, null, 0, 0, null, 7, 0, null, 0, null, 3, 0, null, 4, null, 2];
  const CHORDS = [[0, 2, 4, 6], [-2, 0, 2, 4], [3, 5, 7, 9], [4, 6, 8, 11]];
  const PLUCKS = { 0: 0, 3: 2, 6: 4, 8: 1, 11: 3, 14: 5 };

  function demoKind(kind) {
    return DEMO_KINDS.indexOf(kind) >= 0 ? kind : 'off';
  }

  // Demo sources for an effect page that has no host input (a browser
  // page): patterns in the page's key and tempo, or a looped clip. This
  // device always has the engine's input, so they never start here.
  function demoSources(m, P) {
    if (!P.isEffect || P.hasInput) {
      m._fxSource = function fxSource() {};
      return;
    }
    const ac = P.ac;
    const cfg = P.cfg;
    const bus = ac.createGain();
    bus.gain.value = 0.9;
    bus.connect(m.input);
    let kind = cfg.demo === false ? 'off' : typeof cfg.demo === 'string' ? demoKind(cfg.demo) : 'beat';
    let next = 0;
    let sixteenth = 0;
    let clip = null;

    // One decaying voice: source → (filter) → gain → bus.
    function voice(src, t, peak, decay, filter) {
      const amp = ac.createGain();
      amp.gain.value = 0;
      amp.gain.setValueAtTime(peak, t);
      amp.gain.setTargetAtTime(0, t + 0.005, decay / 4);
      if (filter) {
        src.connect(filter);
        filter.connect(amp);
      } else {
        src.connect(amp);
      }
      amp.connect(bus);
      src.start(t);
      src.stop(t + decay + 0.1);
    }
    function tone(type, hz, t, peak, decay, lowpass) {
      const o = ac.createOscillator();
      o.type = type;
      o.frequency.value = hz;
      let f = null;
      if (lowpass) {
        f = ac.createBiquadFilter();
        f.type = 'lowpass';
        f.frequency.value = lowpass;
      }
      voice(o, t, peak, decay, f);
    }
    function noise(t, peak, decay, highpass) {
      const src = ac.createBufferSource();
      src.buffer = m.noiseBuffer;
      const f = ac.createBiquadFilter();
      f.type = 'highpass';
      f.frequency.value = highpass;
      voice(src, t, peak, decay, f);
    }
    function kick(t) {
      const o = ac.createOscillator();
      o.frequency.setValueAtTime(150, t);
      o.frequency.exponentialRampToValueAtTime(45, t + 0.12);
      voice(o, t, 0.9, 0.3, null);
    }

    function playStep(pos, bar, t, sd) {
      if (kind === 'beat') {
        if (pos === 0 || pos === 8 || pos === 10) kick(t);
        if (pos === 4 || pos === 12) noise(t, 0.45, 0.15, 1200);
        if (pos % 2 === 0) noise(t, pos % 4 === 2 ? 0.22 : 0.12, 0.04, 7000);
        if (Object.prototype.hasOwnProperty.call(PLUCKS, pos)) tone('triangle', m.freq(PLUCKS[pos], 1), t, 0.22, 0.3);
      } else if (kind === 'bass') {
        if (pos % 4 === 0) kick(t);
        const deg = BASS_LINE[pos];
        if (deg !== null) tone('sawtooth', m.freq(deg + (bar === 2 ? 3 : 0), -1), t, 0.3, sd * 1.5, 900);
      } else if (kind === 'chords') {
        const chord = CHORDS[bar];
        if (pos === 0) {
          chord.forEach(function chordNote(d) {
            tone('triangle', m.freq(d), t, 0.1, 1.8);
          });
        }
        if (pos === 10) {
          chord.slice(0, 3).forEach(function stabNote(d) {
            tone('triangle', m.freq(d, 1), t, 0.08, 0.25);
          });
        }
        if (pos === 0 || pos === 8) tone('sine', m.freq(chord[0], -1), t, 0.3, 0.9);
      }
    }

    setInterval(function demoPump() {
      if (ac.state !== 'running' || kind === 'off' || kind === 'clip') {
        next = 0;
        return;
      }
      const sd = 60 / m.bpm / 4;
      const now = ac.currentTime;
      if (next < now) next = now + 0.05;
      while (next < now + 0.15) {
        playStep(sixteenth % 16, Math.floor(sixteenth / 16) % 4, next, sd);
        sixteenth = (sixteenth + 1) % 64;
        next += sd;
      }
    }, 25);

    function stopClip() {
      if (!clip) return;
      try {
        clip.stop();
      } catch (e) {
        // already stopped
      }
      clip = null;
    }

    // Brings a quiet clip up to a peak of 0.7 (read on every 4th sample).
    // A clip whose measured peak is 0 stays as it is: scaling it would
    // turn its samples into infinities.
    function normalise(buffer) {
      let peak = 0;
      for (let c = 0; c < buffer.numberOfChannels; c++) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < data.length; i += 4) peak = Math.max(peak, Math.abs(data[i]));
      }
      if (!(peak > 0) || peak >= 0.7) return;
      const k = 0.7 / peak;
      for (let c = 0; c < buffer.numberOfChannels; c++) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < data.length; i++) data[i] *= k;
      }
    }

    function playClip(data) {
      const failed = function clipFailed() {
        post({ qv: 'fxsrc-err' });
      };
      let pending;
      try {
        pending = ac.decodeAudioData(data);
      } catch (e) {
        failed();
        return;
      }
      Promise.resolve(pending).then(function decoded(buffer) {
        if (!buffer || kind !== 'clip') {
          if (!buffer) failed();
          return;
        }
        normalise(buffer);
        stopClip();
        clip = ac.createBufferSource();
        clip.buffer = buffer;
        clip.loop = true;
        clip.connect(bus);
        clip.start();
        post({ qv: 'fxsrc-ok', seconds: buffer.duration });
      }, failed);
    }

    m._fxSource = function fxSource(which, data) {
      kind = demoKind(which);
      stopClip();
      if (kind === 'clip') playClip(data);
    };
  }

  // Worker timers: the window's intervals can be carried by a worker,
  // whose timers a browser does not slow down in a background tab. Made at
  // load, since the boot installs them before the page exists.
  function makeTimers() {
    const T = {};
    const intervals = new Map(); // id -> {fn, args, ms, native}
    let installed = false;
    let worker = null;
    let failed = false;
    let ticked = false;
    let nextId = 0x40000001;
    let winSet = null;
    let winClear = null;
    let winTimeout = null;

    function runOne(rec) {
      try {
        rec.fn.apply(g, rec.args);
      } catch (e) {
        winTimeout.call(g, function rethrow() {
          throw e;
        }, 0);
      }
    }

    function onWindow(rec) {
      rec.native = winSet.call(g, function windowTick() {
        runOne(rec);
      }, rec.ms);
    }

    // For good: every interval back on the window's own timers.
    function fallBack() {
      failed = true;
      if (worker) {
        try {
          worker.terminate();
        } catch (e) {
          // gone already
        }
        worker = null;
      }
      intervals.forEach(function toWindow(rec) {
        if (!rec.native) onWindow(rec);
      });
    }

    T.install = function install() {
      if (installed) return;
      installed = true;
      winSet = g.setInterval;
      winClear = g.clearInterval;
      winTimeout = g.setTimeout;
      g.setInterval = function setInterval(fn, ms) {
        if (typeof fn !== 'function') return winSet.apply(g, arguments);
        const id = nextId++;
        const rec = { fn: fn, args: Array.prototype.slice.call(arguments, 2), ms: Math.max(4, finite(Number(ms), 0)),
          native: 0 };
        intervals.set(id, rec);
        if (worker) worker.postMessage({ add: id, ms: rec.ms });
        else onWindow(rec);
        return id;
      };
      g.clearInterval = function clearInterval(id) {
        const rec = intervals.get(id);
        if (!rec) return winClear.call(g, id);
        intervals.delete(id);
        if (rec.native) winClear.call(g, rec.native);
        if (worker) worker.postMessage({ del: id });
        return undefined;
      };
    };

    // A worker that cannot be made counts as one that errs: the intervals
    // stay on the window's timers.
    T.useWorker = function useWorker() {
      if (!installed || worker || failed) return;
      let w = null;
      try {
        const src = 'const t = {};\n' +
          'onmessage = function (e) {\n' +
          '  const d = e.data;\n' +
          '  if (d.add) t[d.add] = setInterval(function () { postMessage(d.add); }, d.ms);\n' +
          '  else if (d.del) { clearInterval(t[d.del]); delete t[d.del]; }\n' +
          '};\n';
        const url = g.URL.createObjectURL(new g.Blob([src], { type: 'text/javascript' }));
        w = new g.Worker(url);
      } catch (e) {
        fallBack();
        return;
      }
      worker = w;
      w.onmessage = function workerTick(e) {
        ticked = true;
        const rec = intervals.get(e.data);
        if (rec) runOne(rec);
      };
      w.onerror = fallBack;
      intervals.forEach(function toWorker(rec, id) {
        if (rec.native) winClear.call(g, rec.native);
        rec.native = 0;
        w.postMessage({ add: id, ms: rec.ms });
      });
      winTimeout.call(g, function workerCheck() {
        if (!ticked && intervals.size && !failed) fallBack();
      }, 1500);
    };

    return T;
  }

  function closestCtl(node) {
    for (let n = node; n && n.nodeType === 1; n = n.parentNode) {
      if (hasClass(n, 'ctl') && n.getAttribute('data-key')) return n;
    }
    return null;
  }

  // Host features: inserted effect, host layouts, learn mode, master key,
  // drift, background mode, text size. None is switched on in this device.
  function makeHostFeatures(m, P) {
    const ac = P.ac;
    const cfg = P.cfg;

    // --- Inserted effect

    let insert = null;

    function setInsertAmount(v, tc) {
      if (!insert) return;
      insert.amount = clamp(finite(v, insert.amount), 0, 1);
      const t = ac.currentTime;
      insert.wet.gain.setTargetAtTime(insert.amount, t, finite(tc, 0.03));
      insert.dry.gain.setTargetAtTime(1 - insert.amount, t, finite(tc, 0.03));
    }

    // What the inserted effect builds against: its own input, output,
    // analysers, levels and waves, and none of the machine's own inputs.
    function insertView(I) {
      const view = Object.create(m);
      const inBuf = new Float32Array(512);
      const outBuf = new Float32Array(512);
      const none = function nothing() {};
      view.input = I.input;
      view.out = I.output;
      view.inAnalyser = I.inAnalyser;
      view.kind = 'effect';
      view.inLevel = 0;
      view.outLevel = 0;
      view.wave = function wave(array) {
        I.inAnalyser.getFloatTimeDomainData(array);
        return array;
      };
      view.outWave = function outWave(array) {
        I.outAnalyser.getFloatTimeDomainData(array);
        return array;
      };
      ['keep', 'onNote', 'onWind', 'pads', 'onSample', 'nextSample', 'requestMic'].forEach(function mute(k) {
        view[k] = none;
      });
      let reads = 0;
      setInterval(function insertLevels() {
        reads++;
        if (P.unseen() && reads % 4 !== 0) return;
        view.inLevel = follow(view.inLevel, levelOf(I.inAnalyser, inBuf));
        view.outLevel = follow(view.outLevel, levelOf(I.outAnalyser, outBuf));
      }, 33);
      return view;
    }

    function secLabel(sec) {
      return findFirst(sec, 'sec-label');
    }

    m._insertEffect = function insertEffect(spec, opt0) {
      if (P.isEffect || insert || !spec || spec.kind !== 'effect' || typeof spec.build !== 'function') return;
      const opt = opt0 && typeof opt0 === 'object' ? opt0 : {};
      const N = P.nodes;
      const I = {
        input: gainNode(ac, 1),
        dry: gainNode(ac, 1),
        wet: gainNode(ac, 0),
        sum: gainNode(ac, 1),
        level: gainNode(ac, 1),
        output: gainNode(ac, 1),
        inAnalyser: analyserNode(ac, 512, 0.5),
        outAnalyser: analyserNode(ac, 512, 0.5),
        amount: 1,
        name: String(opt.title || spec.title || 'Effect'),
        mixKnob: null,
        hostAmount: 1,
      };
      N.windG.disconnect(N.analyser);
      N.windG.connect(I.input);
      I.input.connect(I.inAnalyser);
      I.input.connect(I.dry);
      I.dry.connect(I.sum);
      I.output.connect(I.wet);
      I.output.connect(I.outAnalyser);
      I.wet.connect(I.sum);
      I.sum.connect(I.level);
      I.level.connect(N.analyser);
      insert = I;
      I.hostAmount = clamp(finite(opt.mix, finite(spec.mix, 1)), 0, 1);
      setInsertAmount(I.hostAmount);

      const sectionsBefore = P.sections.length;
      const flexBefore = P.flexScreens.length;
      const fixedBefore = P.fixedScreens.length;
      try {
        spec.build(insertView(I));
      } catch (e) {
        m.report(e);
      }
      const added = P.sections.slice(sectionsBefore).map(function secEl(s) {
        return s.el;
      });
      // Screen sections live outside P.sections: the effect's are those of
      // the screens it made.
      const screens = P.flexScreens.slice(flexBefore).concat(P.fixedScreens.slice(fixedBefore)).map(function secOf(sc) {
        return sc.el;
      });

      const head = m.section('Effect · ' + I.name, { cols: 2 });
      I.mixKnob = head.knob({
        label: 'Mix',
        min: 0,
        max: 1,
        value: I.hostAmount,
        fmt: fmt.pct,
        onChange: function insertMixChange(v) {
          setInsertAmount(v);
          post({ qv: 'insmix', v: insert.amount });
        },
      });
      head.knob({
        label: 'Level',
        min: -24,
        max: 12,
        value: 0,
        fmt: fmt.db,
        onChange: function insertLevelChange(v) {
          const db = clamp(finite(v, 0), -24, 12);
          I.level.gain.setTargetAtTime(Math.pow(10, db / 20), ac.currentTime, 0.03);
        },
      });
      head.el.classList.add('ins-head');

      const controls = added.filter(function notScreen(sec) {
        return !hasClass(sec, 'screen-sec');
      });
      added.concat(screens).concat([head.el]).forEach(function mark(sec) {
        sec.classList.add('ins-sec');
        sec.setAttribute('data-fx', I.name);
      });
      controls.forEach(function prefix(sec) {
        const label = secLabel(sec);
        if (label) label.textContent = I.name + ' · ' + textOf(label);
        else sec.insertBefore(el('div', 'sec-label', I.name), sec.firstChild);
      });
      if (controls.length) P.body.insertBefore(head.el, controls[0]);
      const firstScreen = findFirst(P.body, 'screen-sec');
      if (screens.length && firstScreen && screens[0] !== firstScreen) {
        const kids = Array.prototype.slice.call(P.body.children);
        const after = kids[kids.indexOf(firstScreen) + 1] || null;
        if (after !== screens[0]) P.body.insertBefore(screens[0], after);
        I.screenSec = screens[0];
      }
      const flex = P.flexScreens.slice(flexBefore);
      if (flex.length) P.insertScreen = flex[0];
    };

    m._insertSync = function insertSync() {
      if (!insert || !insert.mixKnob) return;
      insert.mixKnob.set(insert.hostAmount);
      setInsertAmount(insert.hostAmount);
    };

    // --- Host layouts

    // An inserted flex screen shares the host's screen box with the
    // machine's own screen: side by side when wide, one above the other
    // when tall.
    P.shareScreen = function shareScreen(box) {
      const w = Math.max(1, finite(box.w, 0));
      const h = Math.max(1, finite(box.h, 0));
      const ins = P.insertScreen;
      const wide = w > 1.2 * h;
      document.body.classList.toggle('ins-beside', wide);
      document.body.classList.toggle('ins-below', !wide);
      let own = null;
      for (let i = 0; i < P.flexScreens.length && !own; i++) if (P.flexScreens[i] !== ins) own = P.flexScreens[i];
      const fixed = own ? null : P.fixedScreens[0] || null;
      const ownW = wide ? Math.round(0.6 * w) - 4 : w;
      const ownH = wide ? h : Math.round(0.58 * h) - 4;
      if (ins) {
        if (wide) ins.size(w - Math.round(0.6 * w) - 21, h);
        else ins.size(w, h - Math.round(0.58 * h) - 21);
      }
      if (own) own.size(ownW, ownH);
      else if (fixed) fixed.zoomTo(clamp(Math.min(ownW / fixed.w0, ownH / fixed.h0), 1, 4));
    };

    // Stack: the root takes the box width, the first flex screen the width
    // less 20 px at its design height, and each section grid as many
    // columns as fit, balanced over its rows.
    P.stackLayout = function stackLayout(fit) {
      const bw = finite(fit && fit.w, 0);
      if (!(bw > 0) || !P.root || !P.root.style) return;
      P.root.style.width = bw + 'px';
      let first = null;
      for (let i = 0; i < P.flexScreens.length && !first; i++) if (P.flexScreens[i] !== P.insertScreen) first = P.flexScreens[i];
      if (first) first.size(bw - 20, first.h0);
      P.sections.forEach(function stackOne(s) {
        const count = findAll(s.grid, 'ctl').length;
        if (!count) return;
        let cols = count;
        s.grid.style.gridTemplateColumns = 'repeat(' + cols + ', auto)';
        while (cols > 1 && s.grid.scrollWidth > s.grid.clientWidth + 2) {
          cols--;
          s.grid.style.gridTemplateColumns = 'repeat(' + cols + ', auto)';
        }
        const rows = Math.ceil(count / cols);
        const even = Math.ceil(count / rows);
        s.grid.style.gridTemplateColumns = 'repeat(' + even + ', auto)';
      });
    };

    // Strip fit: every section in its designed columns or its controls in
    // 3, 2 or 1 rows, at root widths from 240 to 2400 px, scored by how
    // large the device could be drawn in the host's box. A section
    // narrower than its controls all but rules its trial out, and a later
    // trial must win by more than 1 %, so near ties keep the designed
    // columns and the narrower width. The winner gets 32 px of slack.
    P.fitStrip = function fitStrip(fit) {
      const bw = finite(fit && fit.w, 0);
      const bh = finite(fit && fit.h, 0);
      if (!(bw > 0) || !(bh > 0) || !P.root || !P.root.style) return false;
      const dev = P.shell.dev;
      const counts = P.sections.map(function countOne(s) {
        return findAll(s.grid, 'ctl').length;
      });
      function useRows(rows) {
        P.sections.forEach(function rowsOne(s, i) {
          if (!rows) s.grid.style.gridTemplateColumns = s.columns;
          else s.grid.style.gridTemplateColumns = 'repeat(' + Math.max(s.cols, Math.ceil(counts[i] / rows)) + ', auto)';
        });
      }
      function overflows() {
        return P.sections.some(function tooNarrow(s) {
          return finite(s.el.scrollWidth, 0) > finite(s.el.clientWidth, 0) + 2;
        });
      }
      let best = null;
      for (const rows of [0, 3, 2, 1]) {
        useRows(rows);
        for (let w = 240; w <= 2400; w += 40) {
          P.root.style.width = w + 'px';
          const dw = Math.max(1, finite(dev.offsetWidth, 0));
          const dh = Math.max(1, finite(dev.offsetHeight, 0));
          let score = Math.min(bw / dw, bh / dh);
          if (overflows()) score *= 0.01;
          if (!best || score > best.score * 1.01) best = { rows: rows, w: w, score: score };
        }
      }
      useRows(best.rows);
      P.root.style.width = best.w + 32 + 'px';
      return true;
    };

    // Stage: the control sections (and an inserted effect's screen) move
    // into one scrolling box before the first of them; back in their order
    // of creation when the mode ends.
    let stageBox = null;

    function stageMembers() {
      const list = P.sections.map(function secEl(s) {
        return s.el;
      });
      if (insert && insert.screenSec) list.push(insert.screenSec);
      return list;
    }

    P.stageWrap = function stageWrap(on) {
      if (on && !stageBox) {
        const members = stageMembers();
        if (!members.length) return;
        stageBox = el('div', 'stage-ctl');
        const kids = Array.prototype.slice.call(P.body.children);
        let first = null;
        for (let i = 0; i < kids.length && !first; i++) if (members.indexOf(kids[i]) >= 0) first = kids[i];
        P.body.insertBefore(stageBox, first);
        members.forEach(function wrapOne(sec) {
          stageBox.appendChild(sec);
        });
      } else if (!on && stageBox) {
        const box = stageBox;
        stageBox = null;
        P.sections.forEach(function unwrapOne(s) {
          P.body.insertBefore(s.el, box);
        });
        if (insert && insert.screenSec) {
          const firstScreen = findFirst(P.body, 'screen-sec');
          const kids = Array.prototype.slice.call(P.body.children);
          P.body.insertBefore(insert.screenSec, firstScreen ? kids[kids.indexOf(firstScreen) + 1] || null : box);
        }
        box.remove();
      }
    };

    P.stageLayout = function stageLayout(box) {
      const w = finite(box.w, 0);
      const h = finite(box.h, 0);
      if (!(w > 0) || !(h > 0)) return false;
      const body = document.body;
      P.root.style.width = w + 'px';
      body.style.height = h + 'px';
      const tall = h > w;
      body.classList.toggle('stage-tall', tall);
      const ctlH = stageBox ? finite(stageBox.scrollHeight, 0) : 0;
      const split = finite(box.split, 0);
      let sh = h;
      if (tall) {
        sh = split > 60 ? split - 6 : clamp(h - ctlH, 0.34 * h, 0.52 * h);
        sh = Math.min(sh, h);
      }
      let screenSec = null;
      let own = null;
      for (let i = 0; i < P.flexScreens.length && !own; i++) if (P.flexScreens[i] !== P.insertScreen) own = P.flexScreens[i];
      const fixed = own ? null : P.fixedScreens[0] || null;
      if (own) screenSec = own.el;
      else if (fixed) screenSec = fixed.el;
      if (screenSec && tall && split > 0) screenSec.style.marginBottom = finite(box.gap, 0) + 'px';
      else if (screenSec) screenSec.style.marginBottom = '';
      const secW = tall ? w : (screenSec && finite(screenSec.offsetWidth, 0)) || w;
      if (own) own.size(secW - 2, sh - 2);
      else if (fixed) fixed.zoomTo(Math.min(4, Math.max(0.1, Math.min((secW - 32) / fixed.w0, (sh - 32) / fixed.h0))));
      if (tall) {
        body.style.setProperty('--stage-air', Math.max(0, h - sh - ctlH) + 'px');
        body.style.removeProperty('--stage-h');
      } else {
        body.style.setProperty('--stage-h', h + 'px');
        body.style.removeProperty('--stage-air');
      }
      return true;
    };

    // Live strip: one row of sections in the host's strip, the controls in
    // the most rows that fit its height, the screen taking what is left.
    P.stripLayout = function stripLayout(fit) {
      const bw = finite(fit && fit.w, 0);
      const bh = finite(fit && fit.h, 0);
      if (!(bw > 0) || !(bh > 0) || !P.root || !P.root.style) return;
      document.body.classList.add('live-strip');
      P.shell.head.style.display = 'none';
      P.root.style.width = '2400px';
      const ctlSecs = P.sections.filter(function hasControls(s) {
        return findAll(s.grid, 'ctl').length > 0;
      });
      function useRows(rows) {
        ctlSecs.forEach(function rowsOne(s) {
          const count = findAll(s.grid, 'ctl').length;
          s.grid.style.gridTemplateColumns = 'repeat(' + Math.ceil(count / rows) + ', auto)';
          s.el.style.zoom = '';
        });
      }
      let chosen = 1;
      for (const rows of [3, 2, 1]) {
        useRows(rows);
        const tallest = ctlSecs.reduce(function most(h, s) {
          return Math.max(h, finite(s.el.offsetHeight, 0));
        }, 0);
        if (tallest <= bh + 1) {
          chosen = rows;
          break;
        }
      }
      useRows(chosen);
      let ctlW = ctlSecs.reduce(function sum(w, s) {
        return w + finite(s.el.offsetWidth, 0);
      }, 0);
      const spare = bw - 210 - 20;
      if (ctlW > spare && ctlW > 0) {
        const zoom = clamp(spare / ctlW, 0.7, 1);
        ctlSecs.forEach(function zoomOne(s) {
          s.el.style.zoom = String(zoom);
        });
        ctlW *= zoom;
      }
      let first = null;
      for (let i = 0; i < P.flexScreens.length && !first; i++) if (P.flexScreens[i] !== P.insertScreen) first = P.flexScreens[i];
      if (first) first.size(Math.max(80, bw - ctlW - 20), Math.max(60, bh - 10));
      else if (P.fixedScreens.length) {
        const f = P.fixedScreens[0];
        f.zoomTo(clamp(Math.min(bw / f.w0, bh / f.h0), 0.3, 1.6));
      }
      const all = P.sections.reduce(function sum(w, s) {
        return w + finite(s.el.offsetWidth, 0);
      }, 0);
      P.root.style.width = Math.ceil(Math.max(bw - 24, all + 2)) + 'px';
    };

    P.setInsertMix = function setInsertMix(v) {
      if (!insert) return;
      setInsertAmount(v);
      if (insert.mixKnob) insert.mixKnob.set(insert.amount);
    };

    // --- Learn mode

    let learning = false;

    function clearPicks() {
      findAll(P.body, 'picked').forEach(function unpick(n) {
        n.classList.remove('picked');
      });
    }

    m._setLearn = function setLearn(on) {
      learning = !!on;
      document.body.classList.toggle('learning', learning);
      if (!learning) clearPicks();
    };

    function labelOf(key) {
      const rec = P.ctls.get(key);
      return rec ? rec.label : '';
    }

    g.addEventListener('pointerdown', function learnPress(e) {
      if (!learning || !e) return;
      e.preventDefault();
      e.stopPropagation();
      const ctl = closestCtl(e.target);
      if (!ctl) return;
      clearPicks();
      ctl.classList.add('picked');
      const key = ctl.getAttribute('data-key');
      post({ qv: 'learn-pick', key: key, label: labelOf(key) });
    }, true);
    g.addEventListener('click', function learnClick(e) {
      if (!learning || !e) return;
      e.preventDefault();
      e.stopPropagation();
    }, true);
    if (cfg.ctxLearn) {
      g.addEventListener('contextmenu', function learnMenu(e) {
        const ctl = e ? closestCtl(e.target) : null;
        if (!ctl) return;
        e.preventDefault();
        const key = ctl.getAttribute('data-key');
        post({ qv: 'learn-ctx', key: key, label: labelOf(key), x: finite(e.clientX, 0), y: finite(e.clientY, 0) });
      });
    }

    m._markLearned = function markLearned(maps) {
      const table = maps && typeof maps === 'object' ? maps : {};
      P.ctls.forEach(function markOne(rec, key) {
        if (!rec.wrap) return;
        const n = finite(table[key], null);
        if (n !== null) rec.wrap.setAttribute('data-cc', 'CC' + n);
        else rec.wrap.removeAttribute('data-cc');
      });
    };

    P.learnOne = function learnOne(key) {
      P.ctls.forEach(function soloOne(rec, k) {
        if (rec.wrap) rec.wrap.classList.toggle('solo', k === key);
      });
    };

    // --- Master key

    let kept = null;

    // The selects of the key: [record, role] with role "scale" or "root".
    function keySelects() {
      const out = [];
      P.ctls.forEach(function keyOne(rec) {
        if (rec.kind !== 'select' || !rec.wrap) return;
        const label = rec.label.trim().toLowerCase();
        if (label === 'scale') out.push([rec, 'scale']);
        else if (label === 'root' || label === 'key') out.push([rec, 'root']);
      });
      return out;
    }

    // Sets a select to the option of that value through its own apply, so
    // its onChange runs.
    function selectTo(rec, value) {
      const sel = findFirst(rec.wrap, 'sel');
      const options = sel ? Array.prototype.slice.call(sel.children) : [];
      let at = -1;
      for (let i = 0; i < options.length; i++) if (String(options[i].value) === value) at = i;
      if (at < 0) return;
      try {
        rec.apply(options.length <= 1 ? 0 : at / (options.length - 1));
      } catch (e) {
        m.report(e);
      }
    }

    m._setKey = function setKey(k) {
      const d = k && typeof k === 'object' ? k : {};
      const pc0 = finite(d.pc, null);
      if (pc0 !== null && typeof d.scale === 'string' && Object.prototype.hasOwnProperty.call(SCALES, d.scale)) {
        const pc = ((Math.round(pc0) % 12) + 12) % 12;
        if (!kept) {
          kept = {
            root: m.root,
            scale: m.scale,
            selects: keySelects().map(function keepOne(s) {
              return [s[0], s[0].get01()];
            }),
          };
        }
        P.masterKey = { pc: pc, scale: d.scale };
        m.scale = d.scale;
        m.root = kept.root + ((((pc - kept.root) % 12) + 18) % 12) - 6;
        keySelects().forEach(function masterOne(s) {
          selectTo(s[0], s[1] === 'scale' ? d.scale : NOTE_NAMES[pc]);
          s[0].wrap.classList.add('mastered');
        });
        return;
      }
      if (!kept) return;
      const back = kept;
      kept = null;
      P.masterKey = null;
      back.selects.forEach(function restoreOne(s) {
        s[0].wrap.classList.remove('mastered');
        try {
          s[0].apply(s[1]);
        } catch (e) {
          m.report(e);
        }
      });
      m.root = back.root;
      m.scale = back.scale;
    };

    // --- Drift

    let drift = null;

    function driftStep() {
      if (!drift || !P.powered) return;
      const t = (g.performance.now() - drift.t0) / 1000;
      drift.knobs.forEach(function driftOne(k) {
        const now = k.rec.get01();
        if (Math.abs(now - k.last) > 0.004) k.home = now;
        const w = 0.8 * Math.sin((2 * Math.PI * t) / k.p1 + k.ph1) + 0.2 * Math.sin((2 * Math.PI * t) / k.p2 + k.ph2);
        const w0 = 0.8 * Math.sin(k.ph1) + 0.2 * Math.sin(k.ph2);
        const v = clamp(k.home + k.dir * 0.13 * Math.min(1, t / 20) * (w - w0), 0, 1);
        try {
          k.rec.apply(v);
        } catch (e) {
          m.report(e);
        }
        k.last = k.rec.get01();
      });
    }

    m._setDrift = function setDrift(on) {
      if (on && !drift) {
        const knobs = [];
        P.ctls.forEach(function pickKnob(rec) {
          const label = rec.label.trim().toLowerCase();
          if (knobs.length >= 6 || rec.kind !== 'knob' || !rec.fine || label === 'tempo' || label === 'bpm') return;
          const home = rec.get01();
          knobs.push({
            rec: rec,
            home: home,
            last: home,
            p1: 60 + 180 * Math.random(),
            p2: 23 + 40 * Math.random(),
            ph1: 6.28 * Math.random(),
            ph2: 6.28 * Math.random(),
            dir: Math.random() < 0.5 ? -1 : 1,
          });
        });
        drift = { knobs: knobs, t0: g.performance.now(), timer: setInterval(driftStep, 250) };
      } else if (!on && drift) {
        clearInterval(drift.timer);
        drift.knobs.forEach(function homeOne(k) {
          if (Math.abs(k.rec.get01() - k.last) > 0.004) return;
          try {
            k.rec.apply(k.home);
          } catch (e) {
            m.report(e);
          }
        });
        drift = null;
      }
    };

    // --- Background mode

    let idleOn = false;
    let idleTimer = 0;
    let cutTimer = 0;
    let verbFaded = false;
    let verbCut = false;

    P.setIdle = function setIdle(on) {
      const want = !!on;
      if (want === idleOn) return;
      idleOn = want;
      P.background = want;
      if (want) {
        idleTimer = setTimeout(function idleDeep() {
          idleTimer = 0;
          const s = P.sends;
          if (s) {
            s.verbOut.gain.setTargetAtTime(0, ac.currentTime, 0.015);
            verbFaded = true;
            cutTimer = setTimeout(function cutVerb() {
              cutTimer = 0;
              try {
                s.verbIn.disconnect(s.verb);
                verbCut = true;
              } catch (e) {
                // not connected
              }
            }, 90);
          }
          m._setIdleHide(true);
        }, 2500);
        return;
      }
      if (idleTimer) clearTimeout(idleTimer);
      if (cutTimer) clearTimeout(cutTimer);
      idleTimer = 0;
      cutTimer = 0;
      const s = P.sends;
      if (s && verbCut) s.verbIn.connect(s.verb);
      if (s && verbFaded) s.verbOut.gain.setTargetAtTime(0.7, ac.currentTime, 0.05);
      verbCut = false;
      verbFaded = false;
      if (P.idleHide) m._setIdleHide(false);
    };
    if (cfg.idle) {
      P.background = false;
      P.setIdle(true);
    }

    // --- Text size and touch moves

    P.setTextSize = function setTextSize(ts, tsc) {
      const style = document.documentElement.style;
      if (ts !== undefined && ts !== null) style.setProperty('--ts', String(ts));
      if (tsc !== undefined && tsc !== null) style.setProperty('--tsc', String(tsc));
    };

    function holdsDrag(node) {
      for (let n = node; n && n.nodeType === 1; n = n.parentNode) {
        if (hasClass(n, 'dial') || hasClass(n, 'steps') || hasClass(n, 'xy')) return true;
        if (String(n.tagName).toUpperCase() === 'CANVAS' && n.parentNode && hasClass(n.parentNode, 'screen')) return true;
      }
      return false;
    }
    document.addEventListener('touchmove', function noScroll(e) {
      if (e && holdsDrag(e.target)) e.preventDefault();
    }, { passive: false });
  }

  // Native canvases stop at this many pixels a side.
  const MAX_SIDE = 4096;

  // Screen density and m.screen. A screen draws in its own units (CSS px)
  // on a canvas of w·dpr by h·dpr pixels; the density drops to almost
  // nothing while the page is unseen.
  function makeScreens(m, P) {
    const cfg = P.cfg;
    const PIXEL = finite(cfg.pixel, null) === null ? 1 : clamp(cfg.pixel, 0.25, 1);
    const maxDpr = finite(cfg.maxDpr, 0) > 0 ? cfg.maxDpr : 3;
    const screens = [];

    function quarter(x) {
      return Math.round(x * 4) / 4;
    }

    P.pageDensity = function pageDensity() {
      if (cfg.lite) return 1;
      let d = Math.min(maxDpr, Math.max(1, quarter(finite(g.devicePixelRatio, 1) * P.viewK)));
      if (PIXEL < 1) d = Math.max(0.25, d * PIXEL);
      return d;
    };

    function densityOf(s) {
      const d = P.unseen() ? 0.04 : Math.min(3, quarter(P.pageDensity() * s.zoom));
      // A large screen draws at a lower density rather than losing its
      // right or bottom part beyond the native limit.
      return Math.min(d, MAX_SIDE / Math.max(1, s.w, s.h));
    }

    // Whole pixels, at least 1 (a hair of slack for densities like 0.04).
    function pixels(x) {
      return Math.max(1, Math.floor(x + 1e-6));
    }

    // Takes the size and density: new bitmap, scaled transform, the
    // background, then the resize callbacks.
    function paint(s, notify) {
      s.canvas.width = pixels(s.w * s.dpr);
      s.canvas.height = pixels(s.h * s.dpr);
      s.canvas.style.width = s.w + 'px';
      s.ctx.setTransform(s.dpr, 0, 0, s.dpr, 0, 0);
      s.ctx.fillStyle = m.color('screen');
      s.ctx.fillRect(0, 0, s.w, s.h);
      if (!notify) return;
      const list = s.callbacks.slice();
      for (let i = 0; i < list.length; i++) {
        try {
          list[i](s.w, s.h);
        } catch (e) {
          m.report(e);
        }
      }
    }

    P.densityAll = function densityAll() {
      for (let i = 0; i < screens.length; i++) {
        const s = screens[i];
        const d = densityOf(s);
        if (d === s.dpr) continue;
        s.dpr = d;
        paint(s, true);
      }
    };

    // Virtual fingers (ids from 9000) always count as captured.
    function fingerCapture(canvas) {
      const setCapture = canvas.setPointerCapture;
      const releaseCapture = canvas.releasePointerCapture;
      const hasCapture = canvas.hasPointerCapture;
      canvas.setPointerCapture = function setPointerCapture(id) {
        if (id >= 9000) return undefined;
        return setCapture.call(canvas, id);
      };
      canvas.releasePointerCapture = function releasePointerCapture(id) {
        if (id >= 9000) return undefined;
        return releaseCapture.call(canvas, id);
      };
      canvas.hasPointerCapture = function hasPointerCapture(id) {
        if (id >= 9000) return true;
        return hasCapture.call(canvas, id);
      };
    }

    m.screen = function screen(o) {
      const opts = o && typeof o === 'object' ? o : {};
      const w0 = Math.round(finite(opts.w, 320));
      const h0 = Math.round(finite(opts.h, 200));
      const flex = !!opts.flex;
      const sec = el('div', 'sec screen-sec');
      if (opts.label !== undefined && opts.label !== null && opts.label !== '') {
        sec.appendChild(el('div', 'sec-label', String(opts.label)));
      }
      const holder = el('div', 'screen');
      const canvas = document.createElement('canvas');
      holder.appendChild(canvas);
      sec.appendChild(holder);
      P.body.appendChild(sec);
      P.screenCanvases.push(canvas);
      canvas.style.touchAction = 'none';
      fingerCapture(canvas);

      const s = {
        canvas: canvas,
        ctx: canvas.getContext('2d'),
        el: sec,
        flex: flex,
        w0: w0,
        h0: h0,
        w: w0,
        h: h0,
        zoom: 1,
        dpr: 1,
        callbacks: [],
      };
      s.dpr = densityOf(s);

      // A flex screen's size in CSS px; a non-finite side means the design size.
      s.size = function size(nw, nh) {
        const w = finite(nw, null) === null ? s.w0 : clamp(Math.round(nw), 60, 2400);
        const h = finite(nh, null) === null ? s.h0 : clamp(Math.round(nh), 40, 1200);
        if (w === s.w && h === s.h) return;
        s.w = w;
        s.h = h;
        s.dpr = densityOf(s);
        paint(s, true);
      };
      s.zoomTo = function zoomTo(z) {
        s.zoom = z;
        const d = densityOf(s);
        if (d === s.dpr) return;
        s.dpr = d;
        paint(s, true);
      };

      screens.push(s);
      if (flex) P.flexScreens.push(s);
      else P.fixedScreens.push(s);
      paint(s, false);

      const rec = {
        canvas: canvas,
        g: s.ctx,
        el: sec,
        flex: flex,
        pointer: function pointer(e) {
          const r = canvas.getBoundingClientRect();
          const cw = r.width || s.w;
          const ch = r.height || s.h;
          return {
            x: ((finite(e.clientX, 0) - r.left) * s.w) / cw,
            y: ((finite(e.clientY, 0) - r.top) * s.h) / ch,
          };
        },
        onResize: function onResize(fn) {
          if (typeof fn === 'function') s.callbacks.push(fn);
        },
      };
      Object.defineProperty(rec, 'w', { enumerable: true, get: function screenW() { return s.w; } });
      Object.defineProperty(rec, 'h', { enumerable: true, get: function screenH() { return s.h; } });
      return rec;
    };

    // The flex screens share the host's box: the page's first flex screen
    // takes all of it (an inserted effect's screen shares a box that is
    // not solo). False when the page has no flex screen.
    m._fillScreen = function fillScreen(fill) {
      if (!P.flexScreens.length || !fill || typeof fill !== 'object') return false;
      if (P.insertScreen && !fill.solo && typeof P.shareScreen === 'function') {
        P.shareScreen(fill);
        return true;
      }
      P.flexScreens[0].size(fill.w, fill.h);
      return true;
    };
  }

  // The frame loop: the page's frame callbacks once per animation frame,
  // slowed down by a cost governor; the header meter; the backup timer,
  // the half-rate check and the level reports.
  function makeFrameLoop(m, P) {
    const cfg = P.cfg;
    const perf = g.performance;
    const budget = cfg.lite ? 4 : 7;
    const FPSDIV = Math.max(2, Math.round(finite(cfg.fpsDiv, 1)));
    const meterBuf = new Float32Array(2048);
    let cost = 0;
    let skip = 1;
    let steps = 0;
    let prevT = perf.now() / 1000;
    let lastStep = -Infinity;
    let lastFrame = perf.now();
    let counted = 0;
    let paced = 0;
    let halved = 0;
    let half = !!cfg.low;
    P.meterLevel = 0;

    function govern() {
      const want = clamp(Math.ceil(cost / budget), 1, 6);
      if (want > skip) skip = want;
      else if (cost < 0.4 * budget) skip = Math.max(1, skip - 1);
      if (skip > 1) P.hotNote('frames');
    }

    function readMeter() {
      try {
        P.nodes.analyser.getFloatTimeDomainData(meterBuf);
      } catch (e) {
        return;
      }
      // Every frame: the magnitude without a call per sample (the same
      // peak, -0 and NaN never being above it either way).
      let peak = 0;
      const n = meterBuf.length;
      for (let i = 0; i < n; i += 4) {
        const v = meterBuf[i];
        const a = v < 0 ? -v : v;
        if (a > peak) peak = a;
      }
      P.meterLevel = Math.max(peak, 0.9 * P.meterLevel);
    }

    function step() {
      const t = perf.now() / 1000;
      const dt = clamp(t - prevT, 0.001, 0.05);
      prevT = t;
      lastStep = perf.now();
      const list = P.frames;
      const t0 = perf.now();
      for (let i = 0; i < list.length; i++) {
        const f = list[i];
        if (f.errors > 20) continue;
        try {
          f.fn(t, dt);
        } catch (e) {
          f.errors++;
          if (f.errors === 1 || f.errors === 21) m.report(e);
        }
      }
      const c = perf.now() - t0;
      cost = steps === 0 ? c : 0.92 * cost + 0.08 * c;
      steps++;
      if (steps % 30 === 0) govern();
      readMeter();
    }

    function drawMeter() {
      const ctx = P.shell.meter.getContext('2d');
      if (!ctx) return;
      const lit = m.color('accent2');
      const top = m.color('accent');
      const unlit = m.color('track');
      ctx.clearRect(0, 0, 120, 12);
      for (let i = 0; i < 20; i++) {
        ctx.fillStyle = i / 20 < P.meterLevel ? (i > 17 ? top : lit) : unlit;
        ctx.fillRect(6 * i, 0, 5, 12);
      }
    }

    // Pace (a host's) and half rate let only every n-th callback through.
    function passes() {
      const pace = Math.max(1, Math.round(finite(P.pace, 1)));
      if (pace > 1 && ++paced % pace !== 0) return false;
      if (half && ++halved % FPSDIV !== 0) return false;
      return true;
    }

    function loop() {
      lastFrame = perf.now();
      // Asked first, so nothing below can end the loop.
      requestAnimationFrame(loop);
      if (P.isEffect && P.unseen()) return;
      if (!passes()) return;
      const slow = (cfg.lite && !P.powered) || P.background;
      if (slow && perf.now() - lastStep < 48) return;
      counted++;
      if (skip !== 1 && counted % skip !== 0) return;
      step();
      if (!P.unseen()) drawMeter();
    }

    P.startLoop = function startLoop() {
      requestAnimationFrame(loop);
    };

    m._perf = function perfNow() {
      return { cost: Number(cost.toFixed(2)), skip: skip };
    };

    // Keeps frames going where animation frames stop.
    setInterval(function backupFrame() {
      if ((cfg.lite && !P.powered) || (P.isEffect && P.unseen())) return;
      if (perf.now() - lastFrame > 120) step();
    }, 30);

    setInterval(function halfRate() {
      let pixelsAll = 0;
      for (let i = 0; i < P.screenCanvases.length; i++) {
        pixelsAll += P.screenCanvases[i].width * P.screenCanvases[i].height;
      }
      half = !!cfg.low || (cfg.maxDpr !== undefined && cfg.maxDpr !== null && pixelsAll > 2.4e6);
    }, 1000);

    setInterval(function levelReport() {
      if (!P.meterOn) return;
      const gain = finite(P.nodes.fader.gain.value, 1);
      post({ qv: 'level', p: m.on ? P.meterLevel * gain : 0, c: Number(cost.toFixed(2)) });
    }, 70);
  }

  // What the parts share through P, beside the page's own m:
  // - cfg, root, isEffect; kr (the kit's own stream); masterKey ({pc, scale}
  //   or null: m.setScale and m.setRoot follow it);
  // - ac, nodes (master, out, analyser, chPan, fader; for an effect fxIn,
  //   inAnalyser, fxDry, fxWet, fxSum, fxLevel; for a machine windLP, trim,
  //   comp, windG, limiter, soft, pre), tail, sends (the shared reverb and
  //   echo once made), powered, fxMix and fxApply(tc), hasInput;
  // - shell (dev, head, body, bar, power, name, hint, kind, led, meter),
  //   body (where sections and screens go), hotNote(why);
  // - masterBpm, masterAnchor, hostSeen, idleHide, unseen(), background
  //   (booking and frames of background mode), viewK, pace, meterOn,
  //   frames ({fn, errors}), clocks, epochOf(t); startLoop() and meterLevel
  //   (the frame loop); pageDensity() and densityAll() (the screens);
  // - the control registry: ctlKey(prefix, label) gives the next "k", "t"
  //   or "s" key, registerCtl(key, label, wrap, apply, kind, get01) returns
  //   the record (widgets set its fine flag), gridKey() and
  //   registerGrid(key, {label, rows, cols, get(r, c), ph, set(r, c, on,
  //   fire), wrap}); remember(key, value), touched(key, v01, g), fromHost,
  //   quiet, savedState, changed, restored (calls queued for m._restore),
  //   keeps, lastKept, tempoKnobs ({value, set(v, fire), el, own});
  // - flexScreens, fixedScreens (internal screen records with size(w, h)
  //   and zoomTo(z)), screenCanvases, sections ({el, grid, cols, columns,
  //   zoom}), pressing (the button whose onPress runs), setFocus(mode),
  //   layoutFor(mode, fill), and the host-layout call points stripLayout,
  //   stageLayout, stackLayout, fitStrip, stageWrap, shareScreen and
  //   insertScreen (null until a host feature sets them), inStrip and
  //   inFit (a host layout has changed the designed columns); scanPads();
  //   voiceMessages and inputMessages (handlers of the machine-only host
  //   messages, by kind); learnOne, setIdle, setTextSize, setInsertMix.
  function createMachine(cfg, root) {
    const m = {};
    const P = { cfg: cfg, root: root, isEffect: SPEC.kind === 'effect' };
    makeIdentity(m, P);
    makeStreams(m, P);
    makeKey(m, P);
    makeColors(m, P);
    makeAudio(m, P);
    makeVoices(m, P);
    makeTime(m, P);
    makeShell(m, P);
    makePower(m, P);
    makeInputs(m, P);
    listenHost(m, P);
    makeControls(m, P);
    makeSections(m, P);
    makeExtras(m, P);
    makeHostFeatures(m, P);
    makeScreens(m, P);
    makeFrameLoop(m, P);
    QV._m = m;
    return { m: m, P: P };
  }

  // ---------------------------------------------------------------------------
  // Boot

  function boot(cfgIn) {
    const cfg = cfgIn && typeof cfgIn === 'object' ? cfgIn : {};
    if (cfg.workerTimers && QV._timers.install) QV._timers.install();
    const root = document.getElementById('root');
    if (cfg.flush) document.body.classList.add('flush');
    if (cfg.theme && cfg.theme.vars && typeof cfg.theme.vars === 'object') {
      const style = document.documentElement.style;
      Object.keys(cfg.theme.vars).forEach(function setVar(k) {
        style.setProperty('--' + k, cfg.theme.vars[k]);
      });
    }

    let P = null;
    if (!SPEC || typeof SPEC.build !== 'function') {
      faultPage(root, 'This machine did not assemble. ' + (lastError || 'No QV.define() call found.'));
    } else {
      let m = null;
      try {
        const made = createMachine(cfg, root);
        m = made.m;
        P = made.P;
        SPEC.build(m);
        if (cfg.insert && QV._fxSpec) m._insertEffect(QV._fxSpec, cfg.insert);
        if (P.isEffect) m._fxFinish();
        P.scanPads();
        m._restore();
        m._keepLoad();
        if (cfg.insert && QV._fxSpec) m._insertSync();
        if (cfg.maps) m._markLearned(cfg.maps);
        if (cfg.learn) m._setLearn(true);
        if (cfg.masterKey) m._setKey(cfg.masterKey);
        m._start();
        if (cfg.masterBpm) m._setMaster(cfg.masterBpm);
        if (cfg.drift) m._setDrift(true);
        P.setFocus(cfg.focus);
        if (cfg.fit) {
          setTimeout(function fitLater() {
            P.layoutFor(cfg.focus, cfg.fill);
            reportSize();
          }, 0);
        }
        post({ qv: 'caps', flex: P.flexScreens.length > 0 });
        if (cfg.power === false) P.ac.suspend();
        else m.power(true);
        if (P.isEffect) {
          [150, 600, 1800].forEach(function reapplyLater(ms) {
            setTimeout(function reapply() {
              try {
                m._fxReapply();
              } catch (e) {
                // a later repeat tries again
              }
            }, ms);
          });
        }
      } catch (e) {
        if (m) m.report(e);
        else faultPage(root, errorText(e));
      }
    }

    function reportSize() {
      const body = document.body;
      let first = null;
      const kids = root ? root.children : [];
      for (let i = 0; i < kids.length && !first; i++) {
        if (kids[i] && kids[i].nodeType === 1) first = kids[i];
      }
      const width = (first || body).offsetWidth;
      post({ qv: 'size', h: Math.ceil(body.offsetHeight), w: Math.ceil(width + (cfg.flush ? 0 : 24)) });
    }

    if (root && typeof g.ResizeObserver === 'function') {
      new g.ResizeObserver(reportSize).observe(root);
    }
    g.addEventListener('message', function focusMessage(e) {
      if (!e || e.source !== g.parent || !e.data || e.data.qv !== 'focus') return;
      const d = e.data;
      if (d.fit !== undefined) cfg.fit = d.fit;
      if (P) {
        P.setFocus(d.mode);
        P.layoutFor(d.mode, d.fill);
      }
      reportSize();
    });
    reportSize();
  }

  // ---------------------------------------------------------------------------
  // The namespace

  const QV = {
    define: function define(spec) {
      SPEC = spec;
    },
    _stash: function stash() {
      stashed = SPEC;
      SPEC = null;
    },
    _unstash: function unstash() {
      QV._fxSpec = SPEC;
      SPEC = stashed;
      stashed = null;
    },
    boot: boot,
    _m: null,
    _timers: makeTimers(),
    scales: SCALES,
    mtof: mtof,
    ftom: ftom,
    noteName: noteName,
    clamp: clamp,
    lerp: lerp,
    rgb: rgb,
    mix: mix,
    alpha: alpha,
    hash: hash,
    fmt: fmt,
  };

  g.QV = QV;
  if (g.window && g.window !== g) g.window.QV = QV;
})();
