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

  function rgb(c) {
    const text = String(c).trim();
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
    const A = rgb(a);
    const B = rgb(b);
    const out = [];
    for (let i = 0; i < 3; i++) out.push(Math.round(A[i] + (B[i] - A[i]) * t));
    return 'rgb(' + out.join(',') + ')';
  }

  function alpha(c, a) {
    return 'rgba(' + rgb(c).concat([a]).join(',') + ')';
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

  // Dormant machine voices: the one-shot and held voices, the governor,
  // notes in and out, pads and the wind-down live here. Not built yet: the
  // pad scan posts the empty list an effect always posts.
  function makeVoices(m, P) {
    P.scanPads = function scanPads() {
      post({ qv: 'pads', list: [] });
    };
    P.voiceMessages = {};
  }

  // --- Time ------------------------------------------------------------------

  // Step clocks, timers, the frame loop and the level meter. Not built yet
  // beyond what the rest of the kit needs: the master tempo it holds, the
  // seen state and the hooks the boot and the host messages call.
  function makeTime(m, P) {
    P.masterBpm = finite(P.cfg.masterBpm, 0) > 0 ? clamp(P.cfg.masterBpm, 20, 400) : 0;
    P.masterAnchor = finite(P.cfg.masterAnchor, 0);
    P.hostSeen = true;
    P.pace = 1;
    P.meterOn = !!P.cfg.meter;
    P.frames = [];
    Object.defineProperty(m, 'bpm', {
      enumerable: true,
      get: function bpmGetter() {
        return P.masterBpm || 120;
      },
    });
    m.frame = function frame(fn) {
      if (typeof fn === 'function') P.frames.push({ fn: fn, errors: 0 });
    };
    m._setSeen = function setSeen(on) {
      P.hostSeen = !!on;
    };
    m._setIdleHide = function setIdleHide(on) {
      P.idleHide = !!on;
    };
    m._setScale = function setScale() {};
    m._start = function start() {};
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

  // Dormant machine inputs: samples, the world, microphone, recording,
  // camera, motion, fingers, snapshots and keys. Not built yet.
  function makeInputs(m, P) {
    P.inputMessages = {};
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

    function describeNative() {
      const list = [];
      const sections = findAll(document.documentElement, 'sec');
      for (let s = 0; s < sections.length; s++) {
        const section = sections[s];
        const secText = textOf(findFirst(section, 'sec-label'));
        const fx = hasClass(section, 'ins-sec') ? section.getAttribute('data-fx') : null;
        const wraps = findAll(section, 'ctl');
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
    // are hidden, and a section left with nothing visible goes too.
    function hideNative() {
      if (!P.native) return;
      let count = 0;
      const sections = findAll(document.documentElement, 'sec');
      for (let s = 0; s < sections.length; s++) {
        const wraps = findAll(sections[s], 'ctl');
        for (let i = 0; i < wraps.length; i++) {
          const wrap = wraps[i];
          if (isHidden(wrap) || isXY(wrap)) continue;
          if (wrap.getAttribute('data-key') !== null || findFirst(wrap, 'btn') || findFirst(wrap, 'readout')) {
            wrap.style.display = 'none';
            count++;
          }
        }
      }
      for (let s = 0; s < sections.length; s++) {
        const section = sections[s];
        if (hasClass(section, 'screen-sec') || isHidden(section)) continue;
        const wraps = findAll(section, 'ctl');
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
    }
    setInterval(hideNative, 600);

    P.describeNative = describeNative;
    P.hideNative = hideNative;

    P.answerControls = function answerControls(d) {
      if (d.native) {
        hideNative();
        post({ qv: 'controls', native: describeNative() });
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

  // Sections and their widgets (knob, toggle, select, button, readout,
  // steps, xy) are not built yet; they register through P.registerCtl,
  // P.remember, P.touched, P.restored and P.tempoKnobs.
  function makeSections(m, P) {
    P.flexScreens = [];
    P.fixedScreens = [];
    P.screenCanvases = [];
    const FOCUS = { screen: 'focus-screen', controls: 'focus-controls', stage: 'focus-stage' };
    P.setFocus = function setFocus(mode) {
      const body = document.body;
      Object.keys(FOCUS).forEach(function focusClass(k) {
        body.classList.toggle(FOCUS[k], k === mode);
      });
    };
    P.layoutFor = function layoutFor() {};
  }

  // Effect extras: levels, waveforms, the Output section (Mix, Level) and
  // demo sources. Not built yet beyond the members the rest reads.
  function makeExtras(m, P) {
    m.kind = P.isEffect ? 'effect' : 'machine';
    m.inLevel = 0;
    m.outLevel = 0;
    m._fxFinish = function fxFinish() {};
    m._fxSource = function fxSource() {};
  }

  // Dormant host features: inserted effect, host layouts, learn mode,
  // master key, drift, background mode, text size. Not built yet.
  function makeHostFeatures(m, P) {
    m._insertEffect = function insertEffect() {};
    m._insertSync = function insertSync() {};
    m._setLearn = function setLearn() {};
    m._markLearned = function markLearned() {};
    m._setKey = function setKey() {};
    m._setDrift = function setDrift() {};
    P.learnOne = function learnOne() {};
    P.setIdle = function setIdle() {};
    P.setTextSize = function setTextSize() {};
    P.setInsertMix = function setInsertMix() {};
  }

  // Screen density and m.screen. Not built yet.
  function makeScreens() {}

  // The frame loop (its first frame is requested by m._start). Not built yet.
  function makeFrameLoop() {}

  // What the parts share through P, beside the page's own m:
  // - cfg, root, isEffect; kr (the kit's own stream); masterKey ({pc, scale}
  //   or null: m.setScale and m.setRoot follow it);
  // - ac, nodes (master, out, analyser, chPan, fader; for an effect fxIn,
  //   inAnalyser, fxDry, fxWet, fxSum, fxLevel; for a machine windLP, trim,
  //   comp, windG, limiter, soft, pre), tail, sends (the shared reverb and
  //   echo once made), powered, fxMix and fxApply(tc), hasInput;
  // - shell (dev, head, body, bar, power, name, hint, kind, led, meter),
  //   body (where sections and screens go), hotNote(why);
  // - masterBpm, masterAnchor, hostSeen, idleHide, pace, meterOn, frames;
  // - the control registry: ctlKey(prefix, label) gives the next "k", "t"
  //   or "s" key, registerCtl(key, label, wrap, apply, kind, get01) returns
  //   the record (widgets set its fine flag), gridKey() and
  //   registerGrid(key, {label, rows, cols, get(r, c), ph, set(r, c, on,
  //   fire), wrap}); remember(key, value), touched(key, v01, g), fromHost,
  //   quiet, savedState, changed, restored (calls queued for m._restore),
  //   keeps, lastKept, tempoKnobs ({value, set(v, fire), el, own});
  // - flexScreens, fixedScreens, screenCanvases, setFocus(mode),
  //   layoutFor(mode, fill); scanPads(); voiceMessages and inputMessages
  //   (handlers of the machine-only host messages, by kind); learnOne,
  //   setIdle, setTextSize, setInsertMix.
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
    _timers: {},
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
