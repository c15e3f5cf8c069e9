// The page's Web Audio: an AudioContext whose nodes, parameters and buffers
// are stand-ins for the native engine's. Every call that builds or changes
// the graph becomes an operation; the operations of one synchronous run of
// page code leave together, in call order, as one {qvwa: ops} message to the
// parent, whose router hands them to the native audio bridge. The engine's
// answers ({qvwaIn: {t, sr, ended, an}}) come back as window messages: they
// drive the audio clock, the page's timers, `ended` events and the analysers.
(function () {
  'use strict';

  if (globalThis.__qvWA) return;

  const win = globalThis;
  const native = typeof win.__qv === 'object' && win.__qv !== null ? win.__qv : null;

  // ==== operations: ids, batching, freeing ====

  const LAYER = Math.min(15, Math.max(0, win.QV_AU_LAYER | 0));
  const SILENT = !!win.QV_AU_SILENT;
  let nextId = LAYER * 0x100000 + 1;
  let queue = [];

  function takeId() {
    const id = nextId;
    nextId += 1;
    return id;
  }

  function flush() {
    const ops = queue;
    queue = [];
    if (ops.length > 0) win.parent.postMessage({ qvwa: ops }, '*');
  }

  function later(fn) {
    if (typeof win.queueMicrotask === 'function') win.queueMicrotask(fn);
    else Promise.resolve().then(fn);
  }

  function op(...args) {
    if (SILENT) return;
    if (queue.length === 0) later(flush);
    queue.push(args);
  }

  // id → weak reference to the node object, for `ended`.
  const registry = new Map();

  // A collected node asks the engine to let it go and leaves the registry,
  // whether or not it ever ended.
  const nodeFinal = new FinalizationRegistry(function (id) {
    registry.delete(id);
    op('f', id);
  });
  // id → weak reference to every living buffer object: a reset drops the
  // engine's copies, so each must be sent again when next used.
  const buffers = new Map();
  const bufferFinal = new FinalizationRegistry(function (id) {
    buffers.delete(id);
    op('fb', id);
  });

  // After a reset the engine holds none of the page's buffers: each is sent
  // again when next given to a node (an impulse as the same "imp", whose id
  // makes the same noise).
  function forgetSentBuffers() {
    for (const ref of buffers.values()) {
      const b = ref.deref();
      if (b) b._sent = false;
    }
  }

  // ==== engine clock ====

  const LEAD = 0.025;
  let engineT = 0;
  let engineAt = win.performance.now();
  // The engine's rate is known before the first answer when the core tells
  // the page; a context made during boot must not assume 48000.
  let sampleRate = native && +native.sr > 0 ? +native.sr : 48000;
  let synced = false;
  let lastNow = 0;
  let pinned = null;

  function clockNow() {
    const t = engineT + (win.performance.now() - engineAt) / 1000 + LEAD;
    if (t > lastNow) lastNow = t;
    return pinned !== null && pinned > lastNow ? pinned : lastNow;
  }

  win.__qvAt = function (t, fn) {
    pinned = +t;
    try {
      return fn();
    } finally {
      pinned = null;
    }
  };

  function syncClock(t, sr) {
    if (sr) sampleRate = +sr;
    const now = win.performance.now();
    const est = engineT + (now - engineAt) / 1000;
    const diff = t - est;
    if (!synced || Math.abs(diff) > 0.05) {
      engineT = t;
      synced = true;
    } else {
      engineT = est + 0.1 * diff;
    }
    engineAt = now;
  }

  // ==== small helpers ====

  function numOr(v, fallback) {
    const x = +v;
    return x ? x : fallback;
  }

  function finiteOr0(v) {
    const x = +v;
    return Number.isFinite(x) ? x : 0;
  }

  function makeError(message, name) {
    if (typeof win.DOMException === 'function') return new win.DOMException(message, name);
    const e = new Error(message);
    e.name = name;
    return e;
  }

  // 16-bit packing of a channel for the bridge: base64 of int16 samples
  // scaled by the channel's finite peak.
  function pack(f32) {
    let peak = 0;
    for (let i = 0; i < f32.length; i++) {
      const a = Math.abs(f32[i]);
      if (Number.isFinite(a) && a > peak) peak = a;
    }
    const scale = peak > 0 ? peak : 1;
    const ints = new Int16Array(f32.length);
    for (let i = 0; i < f32.length; i++) {
      const x = f32[i];
      if (Number.isNaN(x)) continue;
      const s = Math.round((x / scale) * 32767);
      ints[i] = s > 32767 ? 32767 : s < -32767 ? -32767 : s;
    }
    const bytes = new Uint8Array(ints.buffer);
    let bin = '';
    for (let i = 0; i < bytes.length; i += 32768) {
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return { text: win.btoa(bin), scale: scale };
  }

  // ==== parameters ====

  class Param {
    constructor(node, nodeId, name, def, min, max) {
      this._node = node;
      this._nid = nodeId;
      this._name = name;
      this._v = def;
      this.defaultValue = def;
      this.minValue = min === undefined ? -3.4e38 : min;
      this.maxValue = max === undefined ? 3.4e38 : max;
      this.automationRate = 'a-rate';
    }

    get value() {
      return this._v;
    }

    set value(v) {
      const x = +v;
      if (Number.isNaN(x)) return;
      this._v = x;
      op('v', this._nid, this._name, x);
    }

    _event(kind, v, t, tc) {
      const x = +v;
      const at = +t;
      if (Number.isNaN(x) || Number.isNaN(at)) return this;
      this._v = x;
      op('a', this._nid, this._name, kind, at, x, tc);
      return this;
    }

    setValueAtTime(v, t) {
      return this._event(0, v, t, 0);
    }

    linearRampToValueAtTime(v, t) {
      return this._event(1, v, t, 0);
    }

    exponentialRampToValueAtTime(v, t) {
      return this._event(2, v, t, 0);
    }

    setTargetAtTime(v, t, tc) {
      return this._event(3, v, t, Math.max(0.0001, numOr(tc, 0.0001)));
    }

    setValueCurveAtTime(curve, t, duration) {
      const n = curve ? curve.length | 0 : 0;
      if (n <= 0) return this;
      const start = +t;
      const span = +duration;
      this.setValueAtTime(curve[0], start);
      for (let i = 1; i < n; i++) {
        this.linearRampToValueAtTime(curve[i], start + (span * i) / (n - 1));
      }
      return this;
    }

    cancelScheduledValues(t) {
      op('x', this._nid, this._name, numOr(t, 0));
      return this;
    }

    cancelAndHoldAtTime(t) {
      return this.cancelScheduledValues(t);
    }
  }

  // ==== nodes ====

  function fireEnded(node) {
    const event = { type: 'ended', target: node };
    const handlers = [];
    if (typeof node.onended === 'function') handlers.push(node.onended);
    for (const fn of node._listeners) handlers.push(fn);
    for (const fn of handlers) {
      try {
        fn.call(node, event);
      } catch (e) {
        // a page's ended handler must not stop the answer
      }
    }
  }

  // Makes an engine node of that type for the page object `owner`; its id.
  function engineNode(owner, type, extra) {
    const id = takeId();
    op('c', id, type, extra || 0);
    nodeFinal.register(owner, id);
    return id;
  }

  class Node {
    constructor(ctx, type, extra) {
      this._id = engineNode(this, type, extra);
      // The engine node whose output connect() and disconnect() start from.
      this._out = this._id;
      registry.set(this._id, new WeakRef(this));
      this.context = ctx;
      this.numberOfInputs = 1;
      this.numberOfOutputs = 1;
      this.channelCount = 2;
      this.channelCountMode = 'max';
      this.channelInterpretation = 'speakers';
      this.onended = null;
      this._listeners = [];
    }

    _param(name, def, min, max) {
      return new Param(this, this._id, name, def, min, max);
    }

    connect(dest, output, input) {
      if (dest instanceof Splitter) {
        op('k', this._out, dest._input._id, 0, 0);
      } else if (dest instanceof Merger) {
        const place = dest._places[input | 0];
        if (place) op('k', this._out, place._id, 0, 0);
      } else if (dest instanceof Param) {
        op('kp', this._out, dest._nid, dest._name);
      } else if (dest && typeof dest === 'object' && dest._id !== undefined) {
        op('k', this._out, dest._id, output | 0, input | 0);
      }
      return dest;
    }

    disconnect(dest) {
      if (dest instanceof Splitter) {
        op('d', this._out, dest._input._id, '');
      } else if (dest instanceof Merger) {
        for (const place of dest._places) op('d', this._out, place._id, '');
      } else if (dest === undefined || dest === null || typeof dest === 'number') {
        op('d', this._out, 0, '');
      } else if (dest instanceof Param) {
        op('d', this._out, dest._nid, dest._name);
      } else if (typeof dest === 'object' && dest._id !== undefined) {
        op('d', this._out, dest._id, '');
      }
    }

    addEventListener(type, fn) {
      if (type === 'ended' && typeof fn === 'function') this._listeners.push(fn);
    }

    removeEventListener(type, fn) {
      this._listeners = this._listeners.filter(function (f) {
        return f !== fn;
      });
    }
  }

  class Source extends Node {
    start(when, offset, duration) {
      const d = duration === undefined || duration === null ? -1 : +duration;
      op('st', this._id, numOr(when, 0), numOr(offset, 0), d);
    }

    stop(when) {
      op('sp', this._id, numOr(when, 0));
    }
  }

  class Destination extends Node {
    constructor(ctx) {
      super(ctx, 'dest');
      this.maxChannelCount = 2;
      this.numberOfOutputs = 0;
    }
  }

  class Gain extends Node {
    constructor(ctx) {
      super(ctx, 'gain');
      this.gain = this._param('gain', 1);
    }
  }

  class Oscillator extends Source {
    constructor(ctx) {
      super(ctx, 'osc');
      this.frequency = this._param('frequency', 440, -24000, 24000);
      this.detune = this._param('detune', 0);
      this._type = 'sine';
    }

    get type() {
      return this._type;
    }

    set type(t) {
      this._type = String(t);
      op('s', this._id, 'type', this._type);
    }

    setPeriodicWave(wave) {
      if (!waves.has(wave)) {
        this.type = 'sine';
        return;
      }
      this._type = 'custom';
      op('pw', this._id, wave.real, wave.imag, wave.norm);
    }
  }

  // Uploads a buffer's samples once per change.
  function upload(b) {
    if (b._sent) return;
    b._sent = true;
    if (b._decay !== null) {
      op('imp', b._id, b.length, b.sampleRate, b._decay);
      return;
    }
    if (native) {
      op('bf', b._id, b.numberOfChannels, b.length, b.sampleRate, b._data.slice());
      return;
    }
    const texts = [];
    const scales = [];
    for (const channel of b._data) {
      const p = pack(channel);
      texts.push(p.text);
      scales.push(p.scale);
    }
    op('b', b._id, b.numberOfChannels, b.length, b.sampleRate, texts, scales);
  }

  function setBuffer(node, b) {
    node._buffer = b;
    if (b instanceof AudioBufferShim) {
      upload(b);
      op('s', node._id, 'buffer', b._id);
    }
  }

  class BufferSource extends Source {
    constructor(ctx) {
      super(ctx, 'buf');
      this.playbackRate = this._param('playbackRate', 1);
      this.detune = this._param('detune', 0);
      this._buffer = null;
      this._loop = false;
      this._loopStart = 0;
      this._loopEnd = 0;
    }

    get buffer() {
      return this._buffer;
    }

    set buffer(b) {
      setBuffer(this, b);
    }

    get loop() {
      return this._loop;
    }

    set loop(v) {
      this._loop = !!v;
      op('s', this._id, 'loop', v ? 1 : 0);
    }

    get loopStart() {
      return this._loopStart;
    }

    set loopStart(v) {
      this._loopStart = numOr(v, 0);
      op('s', this._id, 'loopStart', this._loopStart);
    }

    get loopEnd() {
      return this._loopEnd;
    }

    set loopEnd(v) {
      this._loopEnd = numOr(v, 0);
      op('s', this._id, 'loopEnd', this._loopEnd);
    }
  }

  // A W3C ConstantSourceNode: a looped buffer of ones (two frames, since a
  // one-frame buffer ends at once) into a Gain whose gain is the offset.
  // start, stop and `ended` belong to the buffer source; connections leave
  // from the Gain. Both engine nodes are freed with this object.
  class ConstantSource extends Source {
    constructor(ctx) {
      super(ctx, 'buf');
      const gainId = engineNode(this, 'gain', 0);
      this._out = gainId;
      this.numberOfInputs = 0;
      this.offset = new Param(this, gainId, 'gain', 1);
      const ones = new AudioBufferShim(1, 2, ctx.sampleRate);
      ones._data[0].fill(1);
      this._ones = ones;
      upload(ones);
      op('s', this._id, 'buffer', ones._id);
      op('s', this._id, 'loop', 1);
      op('k', this._id, gainId, 0, 0);
    }
  }

  class Biquad extends Node {
    constructor(ctx) {
      super(ctx, 'biquad');
      this.frequency = this._param('frequency', 350, 0, 24000);
      this.Q = this._param('Q', 1);
      this.gain = this._param('gain', 0);
      this.detune = this._param('detune', 0);
      this._type = 'lowpass';
    }

    get type() {
      return this._type;
    }

    set type(t) {
      this._type = String(t);
      op('s', this._id, 'type', this._type);
    }

    getFrequencyResponse(freqs, mag, phase) {
      const n = freqs ? freqs.length : 0;
      for (let i = 0; i < n; i++) {
        if (mag && i < mag.length) mag[i] = 1;
        if (phase && i < phase.length) phase[i] = 0;
      }
    }
  }

  class Panner extends Node {
    constructor(ctx) {
      super(ctx, 'pan');
      this.pan = this._param('pan', 0, -1, 1);
    }
  }

  class Delay extends Node {
    constructor(ctx, max) {
      const most = numOr(max, 1);
      super(ctx, 'delay', Math.max(0.01, most));
      this.delayTime = this._param('delayTime', 0, 0, most);
    }
  }

  class Shaper extends Node {
    constructor(ctx) {
      super(ctx, 'shaper');
      this._curve = null;
      this.oversample = 'none';
    }

    get curve() {
      return this._curve;
    }

    set curve(c) {
      this._curve = c;
      if (c && c.length >= 1) {
        const p = pack(c);
        op('s', this._id, 'curve', p.text, p.scale, c.length);
      }
    }
  }

  class Compressor extends Node {
    constructor(ctx) {
      super(ctx, 'comp');
      this.threshold = this._param('threshold', -24);
      this.knee = this._param('knee', 30);
      this.ratio = this._param('ratio', 12);
      this.attack = this._param('attack', 0.003);
      this.release = this._param('release', 0.25);
      this.reduction = 0;
    }
  }

  class Convolver extends Node {
    constructor(ctx) {
      super(ctx, 'conv');
      this._buffer = null;
      this._normalize = true;
    }

    get buffer() {
      return this._buffer;
    }

    set buffer(b) {
      setBuffer(this, b);
    }

    get normalize() {
      return this._normalize;
    }

    set normalize(v) {
      this._normalize = !!v;
      op('s', this._id, 'normalize', v ? 1 : 0);
    }
  }

  class StreamDest extends Node {
    constructor(ctx) {
      super(ctx, 'sink');
      let stream = null;
      if (typeof win.MediaStream === 'function') {
        try {
          stream = new win.MediaStream();
        } catch (e) {
          stream = null;
        }
      }
      this.stream = stream;
    }
  }

  class Input extends Node {
    constructor(ctx) {
      super(ctx, 'in');
      this.numberOfInputs = 0;
    }
  }

  class IIRFilter extends Node {
    constructor(ctx, ff, fb) {
      super(ctx, 'iir');
      const forward = Array.from(ff || [], Number);
      const back = Array.from(fb || [], Number);
      if (forward.length === 0 || back.length === 0 || !back[0]) {
        throw makeError('IIRFilter: bad coefficients', 'NotSupportedError');
      }
      this._ff = forward;
      this._fb = back;
      op('iir', this._id, forward, back);
    }

    getFrequencyResponse(freqs, mag, phase) {
      const n = freqs ? freqs.length : 0;
      for (let i = 0; i < n; i++) {
        const w = (2 * Math.PI * freqs[i]) / this.context.sampleRate;
        const num = polyAt(this._ff, w);
        const den = polyAt(this._fb, w);
        let d2 = den.re * den.re + den.im * den.im;
        if (d2 === 0) d2 = 1e-30;
        const hr = (num.re * den.re + num.im * den.im) / d2;
        const hi = (num.im * den.re - num.re * den.im) / d2;
        if (mag) mag[i] = Math.hypot(hr, hi);
        if (phase) phase[i] = Math.atan2(hi, hr);
      }
    }
  }

  // Σ c_k e^(−iwk)
  function polyAt(coefs, w) {
    let re = 0;
    let im = 0;
    for (let k = 0; k < coefs.length; k++) {
      re += coefs[k] * Math.cos(w * k);
      im -= coefs[k] * Math.sin(w * k);
    }
    return { re: re, im: im };
  }

  // Channel routing: no engine node of its own, built from a Gain and
  // pick or place nodes.
  class Splitter {
    constructor(ctx, n) {
      const outputs = Math.max(1, n === undefined ? 6 : n | 0);
      this.context = ctx;
      this.numberOfInputs = 1;
      this.numberOfOutputs = outputs;
      this._input = new Gain(ctx);
      this._picks = [];
      for (let k = 0; k < outputs; k++) {
        const pick = new Node(ctx, 'pick', k);
        this._input.connect(pick);
        this._picks.push(pick);
      }
    }

    connect(dest, output, input) {
      const pick = this._picks[output | 0];
      if (pick) pick.connect(dest, 0, input);
      return dest;
    }

    disconnect(dest) {
      for (const pick of this._picks) pick.disconnect(dest);
    }
  }

  class Merger {
    constructor(ctx, n) {
      const inputs = Math.max(1, n === undefined ? 6 : n | 0);
      this.context = ctx;
      this.numberOfInputs = inputs;
      this.numberOfOutputs = 1;
      this._output = new Gain(ctx);
      this._places = [];
      for (let k = 0; k < inputs; k++) {
        const place = new Node(ctx, 'place', k);
        place.connect(this._output);
        this._places.push(place);
      }
    }

    connect(dest, output, input) {
      return this._output.connect(dest, output, input);
    }

    disconnect(dest) {
      this._output.disconnect(dest);
    }
  }

  // ==== analysers ====

  // analyser id → Float32Array of its latest engine snapshot
  const snapshots = new Map();

  class Analyser extends Node {
    constructor(ctx) {
      super(ctx, 'an');
      this._fft = 2048;
      this.smoothingTimeConstant = 0.8;
      this.minDecibels = -100;
      this.maxDecibels = -30;
      this._asked = false;
      this._smooth = null;
    }

    get fftSize() {
      return this._fft;
    }

    set fftSize(v) {
      const n = Math.trunc(+v) || 0;
      this._fft = Math.min(32768, Math.max(32, n));
      op('s', this._id, 'fftSize', this._fft);
    }

    get frequencyBinCount() {
      return this._fft / 2;
    }

    getFloatTimeDomainData(a) {
      const w = windowOf(this);
      const n = Math.min(a.length, this._fft);
      // The kit reads 2048 samples a frame: a plain float array takes them
      // in one copy, the same values the loop would store.
      if (n > 0 && isPlainFloats(a)) {
        a.set(w.subarray(0, n));
        return;
      }
      for (let i = 0; i < n; i++) a[i] = w[i];
    }

    getByteTimeDomainData(a) {
      const w = windowOf(this);
      const n = Math.min(a.length, this._fft);
      for (let i = 0; i < n; i++) a[i] = toByte(128 + w[i] * 128);
    }

    getFloatFrequencyData(a) {
      const s = spectrumOf(this);
      const n = Math.min(a.length, s.length);
      for (let i = 0; i < n; i++) a[i] = 20 * Math.log10(s[i] + 1e-12);
    }

    getByteFrequencyData(a) {
      const s = spectrumOf(this);
      const n = Math.min(a.length, s.length);
      const lo = this.minDecibels;
      const range = this.maxDecibels - lo;
      for (let i = 0; i < n; i++) {
        const db = 20 * Math.log10(s[i] + 1e-12);
        a[i] = toByte(((db - lo) / range) * 255);
      }
    }
  }

  // A Float32Array of the runtime's own (no subclass, no proxy), whose
  // set() copies exactly what element-wise stores would.
  function isPlainFloats(a) {
    return ArrayBuffer.isView(a) && Object.getPrototypeOf(a) === Float32Array.prototype;
  }

  function toByte(x) {
    const r = Math.round(x);
    return r > 255 ? 255 : r < 0 ? 0 : r;
  }

  // The analyser's latest fftSize samples: the snapshot itself when it has
  // exactly that many, else its newest samples at the end of a zeroed window.
  function windowOf(an) {
    if (!an._asked) {
      an._asked = true;
      op('aw', an._id);
    }
    const n = an._fft;
    const snap = snapshots.get(an._id);
    if (!snap) return new Float32Array(n);
    if (snap.length === n) return snap;
    const w = new Float32Array(n);
    const k = Math.min(snap.length, n);
    w.set(snap.subarray(snap.length - k), n - k);
    return w;
  }

  // Per size: the periodic Hann window, the bit-reversal permutation and
  // every stage's twiddles. The twiddles advance by complex multiplication
  // from (1, 0), as a butterfly loop that carries them along would; here
  // that sequence is worked out once and kept.
  const plans = new Map();

  function planOf(n) {
    let plan = plans.get(n);
    if (plan) return plan;
    const hann = new Float64Array(n);
    for (let i = 0; i < n; i++) hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n);
    const rev = new Int32Array(n);
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      rev[i] = j;
    }
    const twr = new Float64Array(n);
    const twi = new Float64Array(n);
    for (let len = 2, at = 0; len <= n; len <<= 1) {
      const half = len >> 1;
      const wr = Math.cos((-2 * Math.PI) / len);
      const wi = Math.sin((-2 * Math.PI) / len);
      let cr = 1;
      let ci = 0;
      for (let k = 0; k < half; k++) {
        twr[at + k] = cr;
        twi[at + k] = ci;
        const t = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = t;
      }
      at += half;
    }
    plan = { hann: hann, rev: rev, twr: twr, twi: twi };
    plans.set(n, plan);
    return plan;
  }

  // |FFT| / n of the Hann-windowed samples, bins 0 … n/2 − 1: an iterative
  // radix-2 transform in float arrays, so every stored intermediate is a
  // float. Butterflies that share a twiddle run together; they are
  // independent, so the order changes no result.
  function magnitudes(x, n) {
    const plan = planOf(n);
    const h = plan.hann;
    const rev = plan.rev;
    const twr = plan.twr;
    const twi = plan.twi;
    const re = new Float32Array(n);
    const im = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const j = rev[i];
      re[i] = x[j] * h[j];
    }
    for (let len = 2, at = 0; len <= n; len <<= 1) {
      const half = len >> 1;
      for (let k = 0; k < half; k++) {
        const cr = twr[at + k];
        const ci = twi[at + k];
        for (let a = k; a < n; a += len) {
          const b = a + half;
          const xr = re[b];
          const xi = im[b];
          const br = xr * cr - xi * ci;
          const bi = xr * ci + xi * cr;
          const ar = re[a];
          const ai = im[a];
          re[b] = ar - br;
          im[b] = ai - bi;
          re[a] = ar + br;
          im[a] = ai + bi;
        }
      }
      at += half;
    }
    const m = new Float64Array(n >> 1);
    for (let i = 0; i < m.length; i++) m[i] = Math.hypot(re[i], im[i]) / n;
    return m;
  }

  // One smoothing step per call.
  function spectrumOf(an) {
    const n = an._fft;
    const m = magnitudes(windowOf(an), n);
    const k = an.smoothingTimeConstant;
    if (!an._smooth || an._smooth.length !== m.length) an._smooth = new Float64Array(m.length);
    const s = an._smooth;
    for (let i = 0; i < m.length; i++) s[i] = k * s[i] + (1 - k) * m[i];
    return s;
  }

  // ==== buffers ====

  class AudioBufferShim {
    constructor(channels, length, rate) {
      this._id = takeId();
      this.numberOfChannels = Math.max(1, Math.trunc(+channels) || 0);
      this.length = Math.max(1, Math.trunc(+length) || 0);
      this.sampleRate = numOr(rate, sampleRate);
      this.duration = this.length / this.sampleRate;
      this._data = [];
      for (let c = 0; c < this.numberOfChannels; c++) this._data.push(new Float32Array(this.length));
      this._sent = false;
      this._decay = null;
      buffers.set(this._id, new WeakRef(this));
      bufferFinal.register(this, this._id);
    }

    getChannelData(c) {
      return this._data[c | 0];
    }

    copyToChannel(src, c, start) {
      const channel = this._data[c | 0];
      const at = Math.max(0, start | 0);
      if (!channel || !src) return;
      const n = Math.min(src.length, channel.length - at);
      for (let i = 0; i < n; i++) channel[at + i] = src[i];
      // Written samples are page data from now on, an impulse's too.
      this._decay = null;
      this._sent = false;
    }

    copyFromChannel(dst, c, start) {
      const channel = this._data[c | 0];
      const at = Math.max(0, start | 0);
      if (!channel || !dst) return;
      const n = Math.min(dst.length, channel.length - at);
      for (let i = 0; i < n; i++) dst[i] = channel[at + i];
    }
  }

  // ==== decoding ====

  let decodeId = 0;
  const decodes = new Map();

  function copyOf(data) {
    try {
      return data && typeof data.slice === 'function' ? data.slice(0) : data;
    } catch (e) {
      return data;
    }
  }

  function bufferFromPcm(rec) {
    const b = new AudioBufferShim(rec.ch, rec.len, rec.sr);
    for (let c = 0; c < b.numberOfChannels; c++) {
      b._data[c].set(new Float32Array(rec.pcm, c * b.length * 4, b.length));
    }
    return b;
  }

  function decodeOffline(copy, resolve, reject) {
    const Offline = win.OfflineAudioContext || win.webkitOfflineAudioContext;
    if (typeof Offline !== 'function') {
      reject(new Error('cannot decode audio here'));
      return;
    }
    function failed(err) {
      reject(err || new Error('could not decode'));
    }
    function done(ab) {
      const b = new AudioBufferShim(ab.numberOfChannels, ab.length, ab.sampleRate);
      for (let c = 0; c < b.numberOfChannels; c++) b._data[c].set(ab.getChannelData(c));
      resolve(b);
    }
    try {
      Promise.resolve(new Offline(1, 1, 44100).decodeAudioData(copy)).then(done, failed);
    } catch (e) {
      failed(e);
    }
  }

  function onDecoded(e) {
    const d = e && e.data;
    const rec = d && d.qvDecoded;
    if (!rec || !decodes.has(rec.id)) return;
    const finish = decodes.get(rec.id);
    decodes.delete(rec.id);
    finish(rec);
  }

  function decodeAudioData(data, ok, fail) {
    const copy = copyOf(data);
    decodeId += 1;
    const id = decodeId;
    const promise = new Promise(function (resolve, reject) {
      decodes.set(id, function (rec) {
        if (rec.pcm) resolve(bufferFromPcm(rec));
        else decodeOffline(copy, resolve, reject);
      });
    });
    win.parent.postMessage({ qvDecode: id, data: data }, '*', [data]);
    if (ok) promise.then(ok, fail || function () {});
    return promise;
  }

  // ==== the context ====

  const waves = new WeakSet();

  function waveList(v) {
    const list = v ? Array.from(v, finiteOr0) : [];
    return list.slice(0, 1024);
  }

  function reset() {
    op('reset', LAYER);
    forgetSentBuffers();
  }

  class AudioContextShim {
    constructor() {
      if (win.__qvCtx) reset();
      win.__qvCtx = this;
      this.sampleRate = sampleRate;
      this.baseLatency = 0;
      this.outputLatency = 0;
      this.onstatechange = null;
      this._state = 'running';
      this.listener = {};
      this._input = null;
      this.destination = new Destination(this);
    }

    get currentTime() {
      return clockNow();
    }

    get state() {
      return this._state;
    }

    // As a browser's: zeros until output has started (the first engine
    // answer), then the time now leaving the output, without the lead that
    // currentTime carries, and the page time it belongs to.
    getOutputTimestamp() {
      if (!synced) return { contextTime: 0, performanceTime: 0 };
      const now = win.performance.now();
      return { contextTime: engineT + (now - engineAt) / 1000, performanceTime: now };
    }

    resume() {
      if (this._state !== 'running') {
        this._state = 'running';
        op('run', 1, LAYER);
      }
      return Promise.resolve();
    }

    suspend() {
      if (this._state === 'running') {
        this._state = 'suspended';
        op('run', 0, LAYER);
      }
      return Promise.resolve();
    }

    close() {
      this._state = 'closed';
      reset();
      return Promise.resolve();
    }

    addEventListener() {}

    removeEventListener() {}

    __qvInput() {
      if (!this._input) this._input = new Input(this);
      return this._input;
    }

    createGain() {
      return new Gain(this);
    }

    createOscillator() {
      return new Oscillator(this);
    }

    createBufferSource() {
      return new BufferSource(this);
    }

    createConstantSource() {
      return new ConstantSource(this);
    }

    createBiquadFilter() {
      return new Biquad(this);
    }

    createStereoPanner() {
      return new Panner(this);
    }

    createDelay(max) {
      return new Delay(this, max);
    }

    createWaveShaper() {
      return new Shaper(this);
    }

    createDynamicsCompressor() {
      return new Compressor(this);
    }

    createConvolver() {
      return new Convolver(this);
    }

    createAnalyser() {
      return new Analyser(this);
    }

    createMediaStreamDestination() {
      return new StreamDest(this);
    }

    createIIRFilter(ff, fb) {
      return new IIRFilter(this, ff, fb);
    }

    createChannelSplitter(n) {
      return new Splitter(this, n);
    }

    createChannelMerger(n) {
      return new Merger(this, n);
    }

    createBuffer(channels, length, rate) {
      return new AudioBufferShim(channels, length, rate);
    }

    createPeriodicWave(real, imag, options) {
      const wave = {
        real: waveList(real),
        imag: waveList(imag),
        norm: !(options && options.disableNormalization),
      };
      waves.add(wave);
      return wave;
    }

    decodeAudioData(data, ok, fail) {
      return decodeAudioData(data, ok, fail);
    }
  }

  // The engine makes the impulse's noise itself (the same noise for the
  // same id, so a reset can ask for it again); the page-side channels stay
  // silent and are never uploaded.
  function createImpulse(seconds, decay) {
    const b = new AudioBufferShim(2, Math.floor(this.sampleRate * seconds), this.sampleRate);
    b._decay = decay === undefined ? 2.4 : +decay;
    upload(b);
    return b;
  }

  if (native) AudioContextShim.prototype.createImpulse = createImpulse;

  win.AudioContext = AudioContextShim;
  win.webkitAudioContext = AudioContextShim;

  // ==== timers on the page's own schedule ====

  const envSetTimeout = win.setTimeout.bind(win);
  const envSetInterval = win.setInterval.bind(win);
  const envClearTimeout = win.clearTimeout.bind(win);
  const envClearInterval = win.clearInterval.bind(win);

  const timers = new Map();
  let timerId = 1e7;
  let running = false;

  function addTimer(fn, every, delay, args) {
    timerId += 1;
    timers.set(timerId, { id: timerId, fn: fn, args: args, every: every, at: win.performance.now() + delay });
    return timerId;
  }

  win.setInterval = function (fn, ms, ...args) {
    if (typeof fn !== 'function') return envSetInterval(fn, ms);
    const every = Math.max(4, numOr(ms, 0));
    return addTimer(fn, every, every, args);
  };

  win.setTimeout = function (fn, ms, ...args) {
    if (typeof fn !== 'function') return envSetTimeout(fn, ms);
    return addTimer(fn, 0, Math.max(0, numOr(ms, 0)), args);
  };

  function clearTimer(id) {
    if (timers.has(id)) {
      timers.delete(id);
      return;
    }
    envClearInterval(id);
    envClearTimeout(id);
  }

  win.clearInterval = clearTimer;
  win.clearTimeout = clearTimer;

  function rethrow(e) {
    envSetTimeout(function () {
      throw e;
    }, 0);
  }

  function runTimers() {
    if (running) return;
    running = true;
    try {
      const now = win.performance.now();
      // Ids grow and each timer goes in at the end, so the table's order
      // is id order: walking the live table up to the last id given out
      // before the run visits what a copy of it would, without the copy,
      // and a timer cleared by an earlier callback is no longer there.
      const last = timerId;
      for (const t of timers.values()) {
        if (t.id > last) break;
        if (now < t.at) continue;
        if (t.every) t.at = Math.max(t.at + t.every, now + 1);
        else timers.delete(t.id);
        try {
          t.fn.apply(win, t.args);
        } catch (e) {
          rethrow(e);
        }
      }
    } finally {
      running = false;
    }
  }

  envSetInterval(runTimers, 4);

  // ==== engine answers ====

  // base64 of little-endian float32 samples → a Float32Array over those
  // bytes (not one float per byte), whole samples only. The runtime's own
  // base64 decoder makes the bytes in one call; where it is missing or
  // refuses the text, the page's atob does, four bytes put together per
  // step. Either way the words land in memory in the machine's order,
  // little-endian here as on every machine the device runs on.
  function floatsOf(text) {
    const s = String(text);
    if (typeof Uint8Array.fromBase64 === 'function') {
      let bytes = null;
      try {
        bytes = Uint8Array.fromBase64(s);
      } catch (e) {
        bytes = null;
      }
      if (bytes) return new Float32Array(bytes.buffer, 0, bytes.length >> 2);
    }
    const bin = win.atob(s);
    const words = new Uint32Array(bin.length >> 2);
    for (let i = 0, k = 0; i < words.length; i++, k += 4) {
      words[i] =
        bin.charCodeAt(k) | (bin.charCodeAt(k + 1) << 8) | (bin.charCodeAt(k + 2) << 16) | (bin.charCodeAt(k + 3) << 24);
    }
    return new Float32Array(words.buffer);
  }

  function deliverEnded(ids) {
    if (!ids || typeof ids.length !== 'number') return;
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i];
      const ref = registry.get(id);
      const node = ref && ref.deref();
      if (!node) continue;
      registry.delete(id);
      fireEnded(node);
    }
  }

  function storeSnapshots(an) {
    if (!an || typeof an !== 'object') return;
    for (const key of Object.keys(an)) snapshots.set(+key, floatsOf(an[key]));
  }

  function onAnswer(e) {
    const d = e && e.data && e.data.qvwaIn;
    if (!d) return;
    runTimers();
    if (d.t !== null && d.t !== undefined) syncClock(+d.t, d.sr);
    deliverEnded(d.ended);
    storeSnapshots(d.an);
  }

  win.addEventListener('message', onAnswer);
  win.addEventListener('message', onDecoded);

  win.__qvWA = true;
})();
