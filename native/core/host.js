// The page's browser environment: the globals, events, timers, elements,
// document and parent router that page scripts expect from a browser, plus
// the canvas proxy that streams 2D drawing to the native canvases. Runs
// first of the page scripts; shares only through the global object.
(function () {
  'use strict';

  // ==== environment: globals, events, timers, elements, router, requests ====

  const G = globalThis;
  const qv = G.__qv;

  // ---- globals, console, error guard -------------------------------------

  G.window = G;
  G.self = G;

  function joined(values) {
    return values.map((v) => String(v)).join(' ');
  }

  const console = {
    log(...values) { qv.log(joined(values)); },
    info(...values) { qv.log(joined(values)); },
    warn(...values) { qv.log('warn: ' + joined(values)); },
    error(...values) { qv.log('error: ' + joined(values)); },
    debug() {},
  };
  G.console = console;

  // The text of a thrown value: its String form and, when it has one, its
  // stack on the following lines (an error's stack holds only the call
  // frames, not its name and message). null when it cannot be printed.
  function errorText(value) {
    let text;
    try {
      text = String(value);
    } catch (e) {
      return null;
    }
    try {
      const stack = value === null || value === undefined ? undefined : value.stack;
      if (stack) text += '\n' + String(stack).replace(/\n+$/, '');
    } catch (e) {
      // a stack that cannot be read is left out
    }
    return text;
  }

  function report(value) {
    const text = errorText(value);
    try {
      if (text === null) qv.log('error: (unprintable exception)');
      else console.error(text);
    } catch (e) {
      // nothing more can be done; the caller must go on
    }
  }

  // Calls fn with this and the arguments; anything it throws is reported
  // and swallowed, so one failing callback never stops the others.
  function guardCall(fn, self, args) {
    try {
      return fn.apply(self, args);
    } catch (e) {
      report(e);
      return undefined;
    }
  }

  function guard(fn, ...args) {
    return guardCall(fn, undefined, args);
  }

  // ---- events --------------------------------------------------------------

  const STOP = Symbol('stop');
  const LISTENERS = Symbol('listeners');

  class Event {
    constructor(type, init) {
      if (init) {
        for (const key of Object.keys(init)) this[key] = init[key];
      }
      this.type = type;
      this.defaultPrevented = false;
      Object.defineProperty(this, STOP, { value: false, writable: true });
    }
    preventDefault() { this.defaultPrevented = true; }
    stopPropagation() { this[STOP] = true; }
    stopImmediatePropagation() { this[STOP] = true; }
  }

  class CustomEvent extends Event {
    constructor(type, init) {
      super(type, init);
      this.detail = init ? init.detail : undefined;
    }
  }

  G.Event = Event;
  G.CustomEvent = CustomEvent;
  G.MessageEvent = Event;
  G.KeyboardEvent = Event;
  G.PointerEvent = Event;
  G.MouseEvent = Event;

  // Registrations per type, kept on the target under a hidden key.
  function registrations(target, type, create) {
    let byType = target[LISTENERS];
    if (!byType) {
      if (!create) return undefined;
      byType = new Map();
      Object.defineProperty(target, LISTENERS, { value: byType });
    }
    let list = byType.get(type);
    if (!list && create) {
      list = [];
      byType.set(type, list);
    }
    return list;
  }

  function addListener(target, type, listener, options) {
    if (!listener) return;
    const once = !!(options && typeof options === 'object' && options.once);
    registrations(target, type, true).push({ listener, once });
  }

  function removeListener(target, type, listener) {
    const list = registrations(target, type, false);
    if (!list) return;
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i].listener === listener) list.splice(i, 1);
    }
  }

  function callListener(listener, node, event) {
    if (typeof listener === 'function') listener.call(node, event);
    else listener.handleEvent(event);
  }

  function visit(node, event) {
    const handler = node['on' + event.type];
    if (typeof handler === 'function') guardCall(handler, node, [event]);
    const list = registrations(node, event.type, false);
    if (!list || list.length === 0) return;
    // A copy: listeners added during the walk wait for the next event,
    // listeners removed during it still run for this one.
    for (const reg of list.slice()) {
      if (reg.once) {
        const at = list.indexOf(reg);
        if (at >= 0) list.splice(at, 1);
      }
      guard(callListener, reg.listener, node, event);
    }
  }

  function dispatch(target, event) {
    if (event.target === null || event.target === undefined) event.target = target;
    let node = target;
    while (node && !event[STOP]) {
      event.currentTarget = node;
      visit(node, event);
      if (event.bubbles === false) break;
      if (node.parentNode) node = node.parentNode;
      else node = node === document ? G : null;
    }
    return !event.defaultPrevented;
  }

  function Target(Base) {
    return class extends Base {
      addEventListener(type, listener, options) { addListener(this, type, listener, options); }
      removeEventListener(type, listener) { removeListener(this, type, listener); }
      dispatchEvent(event) { return dispatch(this, event); }
    };
  }

  G.addEventListener = function (type, listener, options) { addListener(G, type, listener, options); };
  G.removeEventListener = function (type, listener) { removeListener(G, type, listener); };
  G.dispatchEvent = function (event) { return dispatch(G, event); };

  // ---- clock, timers, animation frames, the tick ----------------------------

  G.performance = {
    now() { return qv.now(); },
    timeOrigin: Date.now() - qv.now(),
  };

  let tid = 0;
  const timers = new Map();
  const frames = new Map();

  // A delay as a number: 0 for 0 and for anything that is not a number.
  function delayOf(ms) {
    const n = Number(ms);
    return n ? n : 0;
  }

  function setTimeout(fn, ms, ...args) {
    tid += 1;
    timers.set(tid, { id: tid, fn, at: qv.now() + delayOf(ms), args, every: 0 });
    return tid;
  }

  function setInterval(fn, ms, ...args) {
    const every = Math.max(4, delayOf(ms));
    tid += 1;
    timers.set(tid, { id: tid, fn, at: qv.now() + every, args, every });
    return tid;
  }

  function clearTimer(id) {
    timers.delete(id);
  }

  function requestAnimationFrame(fn) {
    tid += 1;
    frames.set(tid, fn);
    return tid;
  }

  function cancelAnimationFrame(id) {
    frames.delete(id);
  }

  G.setTimeout = setTimeout;
  G.setInterval = setInterval;
  G.clearTimeout = clearTimer;
  G.clearInterval = clearTimer;
  G.requestAnimationFrame = requestAnimationFrame;
  G.cancelAnimationFrame = cancelAnimationFrame;

  if (typeof G.queueMicrotask !== 'function') {
    G.queueMicrotask = function queueMicrotask(fn) {
      if (typeof fn !== 'function') throw new TypeError('queueMicrotask needs a function');
      Promise.resolve().then(() => { fn(); });
    };
  }
  const queueMicrotask = G.queueMicrotask;

  // Ids grow and each timer goes in at the end, so the map's order is id
  // order: walking the live map up to the last id given out before the run
  // visits what a copy of it would, without making one every tick, and a
  // timer removed by an earlier callback is no longer there.
  function runTimers(now) {
    const last = tid;
    for (const timer of timers.values()) {
      if (timer.id > last) break;
      if (timer.at > now) continue;
      if (timer.every) {
        // On time: keep the phase. Late: fire once and restart the period
        // from now, so a stalled page never fires in a burst.
        const next = timer.at + timer.every;
        timer.at = next > now ? next : now + timer.every;
      } else {
        timers.delete(timer.id);
      }
      guardCall(timer.fn, undefined, timer.args);
    }
  }

  function runFrames(now) {
    const due = Array.from(frames.values());
    frames.clear();
    for (const fn of due) guard(fn, now);
  }

  G.__qvTick = function () {
    const now = qv.now();
    if (timers.size) runTimers(now);
    if (frames.size) runFrames(now);
  };

  // ---- elements ------------------------------------------------------------

  function camel(name) {
    return String(name).replace(/-([a-z])/g, (m, c) => c.toUpperCase());
  }

  // Style: any member may be set and read; custom properties set through
  // setProperty are also kept by their own name.
  const CUSTOM = Symbol('custom');
  const styleMethods = {
    setProperty(name, value) {
      const text = String(value);
      this[CUSTOM].set(String(name), text);
      this[camel(name)] = text;
    },
    removeProperty(name) {
      this[CUSTOM].delete(String(name));
      delete this[camel(name)];
    },
    getPropertyValue(name) {
      const custom = this[CUSTOM].get(String(name));
      if (custom !== undefined) return custom;
      const member = this[camel(name)];
      return member === undefined || member === null ? '' : member;
    },
  };
  const styleHandler = {
    get(target, key) {
      if (Object.prototype.hasOwnProperty.call(styleMethods, key)) return styleMethods[key];
      return target[key];
    },
  };

  function makeStyle() {
    const target = {};
    Object.defineProperty(target, CUSTOM, { value: new Map() });
    return new Proxy(target, styleHandler);
  }

  function splitClasses(text) {
    return text.split(/\s+/).filter((c) => c !== '');
  }

  // The class list of an element, split once per change of its class text.
  function classesOf(el) {
    if (el._clsKey !== el._cls) {
      el._clsKey = el._cls;
      el._clsList = splitClasses(el._cls);
    }
    return el._clsList;
  }

  class ClassList {
    constructor(el) {
      Object.defineProperty(this, '_el', { value: el });
    }
    _write(list) { this._el._cls = list.join(' '); }
    add(...names) {
      const list = classesOf(this._el).slice();
      for (const name of names) {
        const c = String(name);
        if (!list.includes(c)) list.push(c);
      }
      this._write(list);
    }
    remove(...names) {
      const drop = names.map((n) => String(n));
      this._write(classesOf(this._el).filter((c) => !drop.includes(c)));
    }
    toggle(name, force) {
      const c = String(name);
      const has = classesOf(this._el).includes(c);
      const want = force === undefined ? !has : !!force;
      if (want && !has) this.add(c);
      if (!want && has) this.remove(c);
      return want;
    }
    contains(name) { return classesOf(this._el).includes(String(name)); }
    get length() { return classesOf(this._el).length; }
  }

  class Text0 {
    constructor(text) {
      this.nodeType = 3;
      this._t = String(text);
      this.parentNode = null;
      this.children = [];
    }
    get textContent() { return this._t; }
    set textContent(v) { this._t = v === null || v === undefined ? '' : String(v); }
    remove() { detach(this); }
    cloneNode() { return new Text0(this._t); }
  }

  function isNode(x) {
    return x !== null && typeof x === 'object' && Array.isArray(x.children);
  }

  // Refuses an insertion that would make a node its own ancestor (or move
  // the document), which would send every walk up the tree round forever.
  function checkInsert(parent, node) {
    if (!isNode(node)) throw new TypeError('not a node');
    if (node === document) throw new DOMException('the document cannot be inserted', 'HierarchyRequestError');
    for (let n = parent; n; n = n.parentNode) {
      if (n === node) throw new DOMException('a node cannot be inserted into itself', 'HierarchyRequestError');
    }
  }

  function detach(node) {
    const parent = node.parentNode;
    if (!parent) return;
    const at = parent.children.indexOf(node);
    if (at >= 0) parent.children.splice(at, 1);
    node.parentNode = null;
  }

  function asNode(item) {
    return isNode(item) ? item : new Text0(item);
  }

  // Puts nodes into parent, in order, before `ref` (null: at the end), once
  // every one of them has been checked and taken from its old place.
  // A node given twice goes where its last mention puts it, as a browser
  // does.
  function place(parent, given, ref) {
    for (const n of given) checkInsert(parent, n);
    const nodes = given.filter((n, i) => given.indexOf(n, i + 1) < 0);
    for (const n of nodes) detach(n);
    const kids = parent.children;
    let at = ref ? kids.indexOf(ref) : -1;
    if (at < 0) at = kids.length;
    kids.splice(at, 0, ...nodes);
    for (const n of nodes) n.parentNode = parent;
  }

  // The first sibling after node that is not among nodes, or null.
  function nextStaying(node, nodes) {
    let next = siblingAfter(node);
    while (next && nodes.includes(next)) next = siblingAfter(next);
    return next;
  }

  // The first child of parent that is not among nodes, or null.
  function firstStaying(parent, nodes) {
    for (const child of parent.children) {
      if (!nodes.includes(child)) return child;
    }
    return null;
  }

  function siblingAfter(node) {
    const p = node.parentNode;
    if (!p) return null;
    const kids = p.children;
    const at = kids.indexOf(node);
    return at >= 0 && at + 1 < kids.length ? kids[at + 1] : null;
  }

  function siblingBefore(node) {
    const p = node.parentNode;
    if (!p) return null;
    const at = p.children.indexOf(node);
    return at > 0 ? p.children[at - 1] : null;
  }

  function textOf(node) {
    if (node.nodeType === 3) return node._t;
    let text = node._text;
    for (const child of node.children) text += textOf(child);
    return text;
  }

  function sizeFrom(styleSize, ownSize, fallback) {
    const fromStyle = parseFloat(styleSize);
    if (fromStyle && isFinite(fromStyle)) return fromStyle;
    if (typeof ownSize === 'number' && ownSize !== 0 && isFinite(ownSize)) return ownSize;
    return fallback;
  }

  // Depth-first over the elements below root (root itself excluded); stops
  // when visit returns true.
  function walk(root, visitEl) {
    const kids = root.children;
    for (let i = 0; i < kids.length; i++) {
      const el = kids[i];
      if (el.nodeType !== 1) continue;
      if (visitEl(el) === true || walk(el, visitEl)) return true;
    }
    return false;
  }

  function resolvedPromise() {
    return Promise.resolve();
  }

  class Element extends Target(class {}) {
    constructor(tag) {
      super();
      const name = String(tag).toUpperCase();
      this.tagName = name;
      this.nodeName = name;
      this.nodeType = 1;
      this.children = [];
      this.parentNode = null;
      this.style = makeStyle();
      this.dataset = {};
      this._attrs = new Map();
      this._cls = '';
      this._clsKey = '';
      this._clsList = [];
      this.classList = new ClassList(this);
      this._text = '';
      this.hidden = false;
    }

    get className() { return this._cls; }
    set className(v) { this._cls = String(v); }
    get id() {
      const id = this._attrs.get('id');
      return id === undefined ? '' : id;
    }
    set id(v) { this.setAttribute('id', v); }

    get childNodes() { return this.children; }
    get firstChild() { return this.children.length ? this.children[0] : null; }
    get lastChild() { return this.children.length ? this.children[this.children.length - 1] : null; }
    get firstElementChild() { return this.firstChild; }
    get lastElementChild() { return this.lastChild; }
    get childElementCount() { return this.children.length; }
    get parentElement() {
      const p = this.parentNode;
      return p && p.tagName ? p : null;
    }
    get nextElementSibling() { return siblingAfter(this); }
    get previousElementSibling() { return siblingBefore(this); }

    get textContent() { return textOf(this); }
    set textContent(v) {
      for (const child of this.children) child.parentNode = null;
      this.children.length = 0;
      this._text = v === null || v === undefined ? '' : String(v);
    }
    get innerText() { return this.textContent; }
    set innerText(v) { this.textContent = v; }
    get text() { return this.textContent; }
    set text(v) { this.textContent = v; }
    get innerHTML() { return this._text; }
    set innerHTML(v) {
      const html = v === null || v === undefined ? '' : String(v);
      this.textContent = html.replace(/<[^>]*>/g, '');
    }

    get isConnected() {
      let n = this;
      while (n.parentNode) n = n.parentNode;
      return n === document;
    }

    setAttribute(name, value) {
      const key = String(name);
      const text = String(value);
      if (key === 'class') {
        this._cls = text;
        return;
      }
      this._attrs.set(key, text);
      if (key.startsWith('data-')) this.dataset[camel(key.slice(5))] = text;
    }
    getAttribute(name) {
      const key = String(name);
      if (key === 'class') return this._cls;
      const value = this._attrs.get(key);
      return value === undefined ? null : value;
    }
    hasAttribute(name) {
      const key = String(name);
      if (key === 'class') return this._cls !== '';
      return this._attrs.has(key);
    }
    removeAttribute(name) {
      const key = String(name);
      if (key !== 'class') this._attrs.delete(key);
    }
    toggleAttribute(name, force) {
      const has = this.hasAttribute(name);
      const want = force === undefined ? !has : !!force;
      if (want && !has) this.setAttribute(name, '');
      if (!want && has) this.removeAttribute(name);
      return this.hasAttribute(name);
    }

    appendChild(child) {
      place(this, [child], null);
      return child;
    }
    append(...items) { place(this, items.map(asNode), null); }
    prepend(...items) {
      const nodes = items.map(asNode);
      place(this, nodes, firstStaying(this, nodes));
    }
    insertBefore(child, ref) {
      const inside = ref && ref.parentNode === this && this.children.includes(ref);
      if (child === ref && inside) {
        checkInsert(this, child);
        return child;
      }
      place(this, [child], inside ? ref : null);
      return child;
    }
    insertAdjacentElement(where, child) {
      if (where === 'beforeend') return this.appendChild(child);
      if (where === 'afterbegin') return this.insertBefore(child, this.firstChild);
      if (!this.parentNode) return child;
      if (where === 'beforebegin') this.before(child);
      else this.after(child);
      return child;
    }
    insertAdjacentHTML() {}
    after(...items) {
      const parent = this.parentNode;
      if (!parent) return;
      const nodes = items.map(asNode);
      place(parent, nodes, nextStaying(this, nodes));
    }
    before(...items) {
      const parent = this.parentNode;
      if (!parent) return;
      const nodes = items.map(asNode);
      let prev = siblingBefore(this);
      while (prev && nodes.includes(prev)) prev = siblingBefore(prev);
      place(parent, nodes, prev ? nextStaying(prev, nodes) : firstStaying(parent, nodes));
    }
    removeChild(child) {
      // A node that is not a child here is left as it is.
      if (child && child.parentNode === this) {
        const at = this.children.indexOf(child);
        if (at >= 0) {
          this.children.splice(at, 1);
          child.parentNode = null;
        }
      }
      return child;
    }
    replaceChild(node, old) {
      if (!old || old.parentNode !== this || !this.children.includes(old)) return old;
      if (node === old) return old;
      checkInsert(this, node);
      detach(node);
      this.children[this.children.indexOf(old)] = node;
      node.parentNode = this;
      old.parentNode = null;
      return old;
    }
    replaceWith(node) {
      if (this.parentNode) this.parentNode.replaceChild(asNode(node), this);
    }
    replaceChildren(...items) {
      const nodes = items.map(asNode);
      for (const n of nodes) checkInsert(this, n);
      for (const child of this.children) child.parentNode = null;
      this.children.length = 0;
      place(this, nodes, null);
    }
    remove() { detach(this); }
    contains(node) {
      for (let n = node; n; n = n.parentNode) {
        if (n === this) return true;
      }
      return false;
    }

    cloneNode(deep) {
      const copy = document.createElement(this.tagName.toLowerCase());
      copy._cls = this._cls;
      for (const [key, value] of this._attrs) copy._attrs.set(key, value);
      copy._text = this._text;
      if (deep) {
        for (const child of this.children) copy.appendChild(child.cloneNode(true));
      }
      return copy;
    }

    matches(selector) { return matchesList(this, parseSelector(selector)); }
    closest(selector) {
      const list = parseSelector(selector);
      for (let n = this; n && n.tagName; n = n.parentNode) {
        if (matchesList(n, list)) return n;
      }
      return null;
    }
    querySelectorAll(selector) {
      const list = parseSelector(selector);
      const found = [];
      walk(this, (el) => {
        if (matchesList(el, list)) found.push(el);
      });
      return found;
    }
    querySelector(selector) {
      const list = parseSelector(selector);
      let found = null;
      walk(this, (el) => {
        if (!matchesList(el, list)) return false;
        found = el;
        return true;
      });
      return found;
    }
    getElementsByClassName(name) { return this.querySelectorAll('.' + name); }
    getElementsByTagName(tag) {
      const want = String(tag).toUpperCase();
      const found = [];
      walk(this, (el) => {
        if (want === '*' || el.tagName === want) found.push(el);
      });
      return found;
    }

    get offsetWidth() { return sizeFrom(this.style.width, this.width, 300); }
    get offsetHeight() { return sizeFrom(this.style.height, this.height, 150); }
    get clientWidth() { return this.offsetWidth; }
    get clientHeight() { return this.offsetHeight; }
    get scrollWidth() { return this.offsetWidth; }
    get scrollHeight() { return this.offsetHeight; }
    get offsetLeft() { return 0; }
    get offsetTop() { return 0; }
    get offsetParent() { return this.parentElement; }
    getBoundingClientRect() {
      const width = this.offsetWidth;
      const height = this.offsetHeight;
      return { x: 0, y: 0, left: 0, top: 0, width, height, right: width, bottom: height };
    }
    getClientRects() { return [this.getBoundingClientRect()]; }

    focus() { document.activeElement = this; }
    blur() {}
    click() { this.dispatchEvent(new Event('click', { bubbles: true })); }

    scrollIntoView() {}
    scrollTo() {}
    setPointerCapture() {}
    releasePointerCapture() {}
    hasPointerCapture() { return false; }
    attachShadow() { return this; }
    getAnimations() { return []; }
    animate() {
      return { finished: resolvedPromise(), cancel() {}, finish() {}, onfinish: null };
    }
  }

  class Select extends Element {
    constructor() {
      super('select');
      this._value = '';
    }
    get options() { return this.children.filter((c) => c.tagName === 'OPTION'); }
    get value() { return this._value; }
    set value(v) { this._value = String(v); }
    get selectedIndex() {
      return this.options.findIndex((o) => String(o.value) === this._value);
    }
    set selectedIndex(i) {
      const option = this.options[i];
      if (option) this._value = String(option.value);
    }
    get selectedOptions() {
      const i = this.selectedIndex;
      return i < 0 ? [] : [this.options[i]];
    }
  }

  // ---- selectors -----------------------------------------------------------

  // Parsed selector lists by text; pages ask the same few again and again.
  const selectorCache = new Map();

  function parseSelector(selector) {
    const text = String(selector);
    let list = selectorCache.get(text);
    if (list) return list;
    list = text.split(',').map(parseComplex);
    if (selectorCache.size >= 256) selectorCache.clear();
    selectorCache.set(text, list);
    return list;
  }

  // Compounds and the combinators between them; blanks and ">" inside
  // brackets or parentheses belong to the compound.
  function parseComplex(part) {
    const text = part.trim();
    const compounds = [];
    const combinators = [];
    let current = '';
    let depth = 0;
    let pending = null;
    for (const ch of text) {
      if (depth === 0 && (ch === '>' || /\s/.test(ch))) {
        if (pending === null) pending = ' ';
        if (ch === '>') pending = '>';
        continue;
      }
      if (pending !== null) {
        if (current !== '') {
          compounds.push(parseCompound(current));
          combinators.push(pending);
        }
        current = '';
        pending = null;
      }
      if (ch === '(' || ch === '[') depth += 1;
      if ((ch === ')' || ch === ']') && depth > 0) depth -= 1;
      current += ch;
    }
    compounds.push(parseCompound(current));
    return { compounds, combinators };
  }

  function parseCompound(source) {
    const nots = [];
    let text = source.replace(/:not\(([^()]*)\)/g, (m, inner) => {
      nots.push(parseCompound(inner.trim()));
      return '';
    });
    const attrs = [];
    text = text.replace(/\[([^\]]*)\]/g, (m, inner) => {
      const pieces = inner.split('=');
      const value = pieces.length > 1 ? pieces[1].replace(/["']/g, '') : null;
      attrs.push([pieces[0].trim(), value]);
      return '';
    });
    text = text.replace(/:[\w-]*(\([^)]*\))?/g, '');
    const tagMatch = /^[A-Za-z0-9*]+/.exec(text);
    const tag = tagMatch && tagMatch[0] !== '*' ? tagMatch[0].toUpperCase() : null;
    const ids = Array.from(text.matchAll(/#([\w-]+)/g), (m) => m[1]);
    const classes = Array.from(text.matchAll(/\.([\w-]+)/g), (m) => m[1]);
    return { tag, ids, classes, attrs, nots };
  }

  function matchesCompound(el, c) {
    if (c.tag !== null && el.tagName !== c.tag) return false;
    for (const id of c.ids) {
      if (el.id !== id) return false;
    }
    if (c.classes.length) {
      const own = classesOf(el);
      for (const name of c.classes) {
        if (!own.includes(name)) return false;
      }
    }
    for (const [name, value] of c.attrs) {
      if (!el.hasAttribute(name)) return false;
      if (value !== null && el.getAttribute(name) !== value) return false;
    }
    for (const not of c.nots) {
      if (matchesCompound(el, not)) return false;
    }
    return true;
  }

  // Right to left, taking the nearest ancestor that fits each step; there
  // is no backtracking to a farther one.
  function matchesComplex(el, complex) {
    const { compounds, combinators } = complex;
    let i = compounds.length - 1;
    if (!matchesCompound(el, compounds[i])) return false;
    let current = el;
    for (i -= 1; i >= 0; i--) {
      let up = current.parentNode;
      if (combinators[i] === '>') {
        if (!up || !up.tagName || !matchesCompound(up, compounds[i])) return false;
      } else {
        while (up && up.tagName && !matchesCompound(up, compounds[i])) up = up.parentNode;
        if (!up || !up.tagName) return false;
      }
      current = up;
    }
    return true;
  }

  function matchesList(el, list) {
    for (const complex of list) {
      if (matchesComplex(el, complex)) return true;
    }
    return false;
  }

  // ---- document ------------------------------------------------------------

  // Set by the canvas proxy below: makes the canvas element for the tag
  // "canvas"; until then a canvas is a plain element.
  let makeCanvas = null;

  class Document extends Target(class {}) {
    createElement(tag) {
      const name = String(tag).toLowerCase();
      if (name === 'canvas' && makeCanvas) return makeCanvas();
      if (name === 'select') return new Select();
      return new Element(name);
    }
    createElementNS(namespace, tag) { return this.createElement(tag); }
    createTextNode(text) { return new Text0(text); }
    createDocumentFragment() { return new Element('fragment'); }
    getElementById(id) {
      const want = String(id);
      if (want === '') return null;
      let found = null;
      walk(this.documentElement, (el) => {
        if (el._attrs.get('id') !== want) return false;
        found = el;
        return true;
      });
      return found;
    }
    querySelector(selector) { return this.documentElement.querySelector(selector); }
    querySelectorAll(selector) { return this.documentElement.querySelectorAll(selector); }
    getElementsByClassName(name) { return this.documentElement.getElementsByClassName(name); }
    elementFromPoint() { return null; }
    hasFocus() { return true; }
  }

  const document = new Document();
  const html = new Element('html');
  const head = new Element('head');
  const body = new Element('body');
  const root = new Element('div');
  root.setAttribute('id', 'root');
  html.appendChild(head);
  html.appendChild(body);
  body.appendChild(root);
  html.parentNode = document;

  document.nodeType = 9;
  document.children = [html];
  document.documentElement = html;
  document.head = head;
  document.body = body;
  document.readyState = 'complete';
  document.visibilityState = 'visible';
  document.hidden = false;
  document.activeElement = null;
  document.cookie = '';
  document.fonts = {
    ready: resolvedPromise(),
    load() { return Promise.resolve([]); },
  };

  G.document = document;
  G.HTMLElement = Element;
  G.Element = Element;
  G.SVGElement = Element;
  G.Node = class Node {};
  G.Image = class Image extends Element {
    constructor() { super('img'); }
  };
  G.devicePixelRatio = qv.dpr || 1;

  // ---- browser objects -----------------------------------------------------

  G.location = {
    search: '',
    hash: '',
    href: 'qvcore://machine',
    pathname: '/',
    origin: 'qvcore://',
    protocol: 'qvcore:',
    host: '',
    hostname: '',
  };

  G.navigator = {
    userAgent: 'QVCore',
    platform: 'QVCore',
    language: 'en',
    languages: ['en'],
    maxTouchPoints: 0,
    hardwareConcurrency: 4,
  };

  if (typeof G.URLSearchParams !== 'function') {
    G.URLSearchParams = class URLSearchParams {
      constructor(query) {
        this._map = new Map();
        let text = query === null || query === undefined ? '' : String(query);
        if (text.startsWith('?')) text = text.slice(1);
        for (const part of text.split('&')) {
          if (part === '') continue;
          const pieces = part.split('=');
          const key = decodeURIComponent(pieces[0]);
          const value = pieces.length > 1 ? decodeURIComponent(pieces[1].replace(/\+/g, ' ')) : '';
          this._map.set(key, value);
        }
      }
      get(key) {
        const value = this._map.get(String(key));
        return value === undefined ? null : value;
      }
      has(key) { return this._map.has(String(key)); }
      set(key, value) { this._map.set(String(key), String(value)); }
      toString() {
        const pairs = [];
        for (const [key, value] of this._map) pairs.push(encodeURIComponent(key) + '=' + encodeURIComponent(value));
        return pairs.join('&');
      }
    };
  }

  G.matchMedia = function (query) {
    return {
      matches: false,
      media: query,
      addEventListener() {},
      removeEventListener() {},
      addListener() {},
      removeListener() {},
    };
  };

  G.getComputedStyle = function (el) { return el.style; };

  G.ResizeObserver = class ResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  };

  G.MutationObserver = class MutationObserver {
    observe() {}
    disconnect() {}
    takeRecords() { return []; }
  };

  // Every observed element is reported visible once, right after the
  // current entry into the page.
  G.IntersectionObserver = class IntersectionObserver {
    constructor(callback) {
      Object.defineProperty(this, '_cb', { value: callback });
    }
    observe(el) {
      const entry = { target: el, isIntersecting: true, intersectionRatio: 1 };
      queueMicrotask(() => guardCall(this._cb, undefined, [[entry], this]));
    }
    unobserve() {}
    disconnect() {}
  };

  if (typeof G.btoa !== 'function') G.btoa = function btoa(text) { return qv.btoa(text); };
  if (typeof G.atob !== 'function') G.atob = function atob(text) { return qv.atob(text); };

  if (typeof G.TextEncoder !== 'function') {
    G.TextEncoder = class TextEncoder {
      encode(text) {
        return new Uint8Array(qv.utf8(text === undefined ? '' : text));
      }
    };
  }

  const storage = new Map();
  G.localStorage = {
    getItem(key) {
      const value = storage.get(String(key));
      return value === undefined ? null : value;
    },
    setItem(key, value) { storage.set(String(key), String(value)); },
    removeItem(key) { storage.delete(String(key)); },
    clear() { storage.clear(); },
  };

  // ---- Intl: wall-clock parts for a few time zones ---------------------------

  // Central European zones: one hour ahead of UTC, two in summer time.
  const CET_ZONES = new Set([
    'Europe/Stockholm', 'Europe/Berlin', 'Europe/Paris', 'Europe/Madrid', 'Europe/Rome',
    'Europe/Oslo', 'Europe/Copenhagen', 'Europe/Amsterdam', 'Europe/Vienna', 'Europe/Brussels',
  ]);

  // 01:00 UTC on the last Sunday of month m (0 = January) of year y.
  function lastSunday(y, m) {
    const last = new Date(Date.UTC(y, m + 1, 0));
    return Date.UTC(y, m, last.getUTCDate() - last.getUTCDay(), 1);
  }

  function zoneOffsetMs(zone, t) {
    if (!CET_ZONES.has(zone)) return 0;
    const y = new Date(t).getUTCFullYear();
    return t >= lastSunday(y, 2) && t < lastSunday(y, 9) ? 7200000 : 3600000;
  }

  function timeOf(date) {
    return date === undefined ? Date.now() : Number(date);
  }

  class DateTimeFormat {
    constructor(locale, options) {
      const zone = options && options.timeZone;
      this._zone = zone ? String(zone) : 'UTC';
    }
    formatToParts(date) {
      const t = timeOf(date);
      const d = new Date(t + zoneOffsetMs(this._zone, t));
      const parts = [
        ['year', d.getUTCFullYear()],
        ['month', d.getUTCMonth() + 1],
        ['day', d.getUTCDate()],
        ['hour', d.getUTCHours()],
        ['minute', d.getUTCMinutes()],
        ['second', d.getUTCSeconds()],
      ];
      return parts.map(([type, n]) => ({ type, value: String(n) }));
    }
    format(date) { return new Date(timeOf(date)).toISOString(); }
    resolvedOptions() { return { timeZone: this._zone, locale: 'en-US' }; }
  }

  class NumberFormat {
    format(n) { return String(n); }
  }

  if (typeof G.Intl !== 'object' || G.Intl === null) G.Intl = { DateTimeFormat, NumberFormat };

  // ---- host requests over the app channel -----------------------------------

  function sendApp(request) {
    qv.app(JSON.stringify(request));
  }

  let askId = 0;
  const asked = new Map();

  // Sends a request with the next id; the promise settles when the host
  // answers through __qvReply.
  function ask(message) {
    return new Promise((resolve, reject) => {
      askId += 1;
      const id = askId;
      asked.set(id, { resolve, reject });
      try {
        sendApp(Object.assign({}, message, { id }));
      } catch (e) {
        asked.delete(id);
        throw e;
      }
    });
  }
  G.__qvAsk = ask;

  G.__qvReply = function (id, value) {
    const key = Number(id);
    const pending = asked.get(key);
    if (!pending) return;
    asked.delete(key);
    // Only an object carrying an error rejects: many answers have no value.
    if (value !== null && typeof value === 'object' && value.error) {
      guard(() => pending.reject(new Error(value.error)));
    } else {
      guard(pending.resolve, value);
    }
  };

  function makeResponse(answer) {
    const status = answer ? answer.status : undefined;
    const body = answer ? answer.body : undefined;
    return {
      ok: status >= 200 && status <= 299,
      status,
      json() { return Promise.resolve(body).then((text) => JSON.parse(text)); },
      text() { return Promise.resolve(body); },
    };
  }

  G.fetch = function fetch(url, options) {
    const target = url && url.url ? url.url : String(url);
    const opts = options || {};
    const request = { type: 'fetch', url: String(target), method: String(opts.method || 'GET').toUpperCase() };
    if (opts.body !== undefined && opts.body !== null) request.body = String(opts.body);
    return ask(request).then(makeResponse);
  };

  // Calls obj's handler member with one argument, when it has one.
  function fire(obj, name, arg) {
    const fn = obj[name];
    if (typeof fn === 'function') guardCall(fn, obj, [arg]);
  }

  let wsId = 0;
  const sockets = new Map();

  class WebSocket {
    constructor(url) {
      wsId += 1;
      Object.defineProperty(this, '_id', { value: wsId });
      this.url = String(url);
      this.readyState = 0;
      this.onopen = null;
      this.onmessage = null;
      this.onclose = null;
      sockets.set(this._id, this);
      sendApp({ type: 'ws-open', ws: this._id, url: this.url });
    }
    send(text) {
      if (this.readyState === 1) sendApp({ type: 'ws-send', ws: this._id, data: String(text) });
    }
    close() {
      if (this.readyState !== 0 && this.readyState !== 1) return;
      this.readyState = 2;
      sendApp({ type: 'ws-close', ws: this._id });
    }
  }
  WebSocket.OPEN = 1;
  G.WebSocket = WebSocket;

  G.__qvWs = function (id, what, data) {
    const socket = sockets.get(Number(id));
    if (!socket) return;
    if (what === 'open') {
      socket.readyState = 1;
      fire(socket, 'onopen', {});
    } else if (what === 'message') {
      fire(socket, 'onmessage', { data });
    } else {
      socket.readyState = 3;
      sockets.delete(socket._id);
      fire(socket, 'onclose', {});
    }
  };

  let pcId = 0;
  const peers = new Map();

  function iceRecords(config) {
    const servers = config && Array.isArray(config.iceServers) ? config.iceServers : [];
    return servers.map((server) => {
      const urls = server ? server.urls : undefined;
      const list = Array.isArray(urls) ? urls.slice() : urls === undefined || urls === null ? [] : [urls];
      return Object.assign({}, server, { urls: list });
    });
  }

  function closeChannel(channel) {
    if (!channel || channel.readyState === 'closed') return;
    channel.readyState = 'closed';
    fire(channel, 'onclose', {});
  }

  function setConnectionState(pc, state) {
    if (pc.connectionState === state) return;
    pc.connectionState = state;
    fire(pc, 'onconnectionstatechange', {});
    if (state === 'closed' || state === 'failed') {
      peers.delete(pc._id);
      closeChannel(pc._dc);
    }
  }

  function descriptionOf(d) {
    const given = d || {};
    return { type: given.type, sdp: given.sdp };
  }

  class RTCPeerConnection {
    constructor(config) {
      pcId += 1;
      Object.defineProperty(this, '_id', { value: pcId });
      Object.defineProperty(this, '_dc', { value: null, writable: true });
      this.connectionState = 'new';
      this.iceGatheringState = 'new';
      this.localDescription = null;
      this.remoteDescription = null;
      this.onconnectionstatechange = null;
      this.onicegatheringstatechange = null;
      peers.set(this._id, this);
      sendApp({ type: 'rtc-new', pc: this._id, ice: iceRecords(config) });
    }
    createDataChannel(label) {
      if (this._dc) return this._dc;
      const pc = this;
      const channel = {
        label: String(label),
        readyState: 'connecting',
        onopen: null,
        onmessage: null,
        onclose: null,
        send(text) {
          if (channel.readyState === 'open') sendApp({ type: 'rtc-send', pc: pc._id, data: String(text) });
        },
        close() { pc.close(); },
      };
      this._dc = channel;
      sendApp({ type: 'rtc-dc', pc: this._id, label: channel.label });
      return channel;
    }
    createOffer() {
      return ask({ type: 'rtc-offer', pc: this._id });
    }
    setLocalDescription(description) {
      const d = descriptionOf(description);
      this.localDescription = d;
      this.iceGatheringState = 'gathering';
      return ask({ type: 'rtc-local', pc: this._id, kind: d.type, sdp: d.sdp }).then(() => undefined);
    }
    setRemoteDescription(description) {
      const d = descriptionOf(description);
      this.remoteDescription = d;
      return ask({ type: 'rtc-remote', pc: this._id, kind: d.type, sdp: d.sdp }).then(() => undefined);
    }
    close() {
      if (this.connectionState === 'closed') return;
      sendApp({ type: 'rtc-close', pc: this._id });
      setConnectionState(this, 'closed');
    }
  }
  G.RTCPeerConnection = RTCPeerConnection;

  G.__qvRtc = function (id, what, data) {
    const pc = peers.get(Number(id));
    if (!pc) return;
    const channel = pc._dc;
    if (what === 'gathered') {
      const local = pc.localDescription;
      pc.localDescription = { type: local && local.type ? local.type : 'offer', sdp: data };
      pc.iceGatheringState = 'complete';
      fire(pc, 'onicegatheringstatechange', {});
    } else if (what === 'state') {
      setConnectionState(pc, data);
    } else if (!channel) {
      return;
    } else if (what === 'open') {
      channel.readyState = 'open';
      fire(channel, 'onopen', {});
    } else if (what === 'message') {
      fire(channel, 'onmessage', { data });
    } else if (what === 'close') {
      closeChannel(channel);
    }
  };

  // ---- parent router and native hooks ----------------------------------------

  const parentWindow = {
    postMessage(message) { route(message); },
  };
  G.parent = parentWindow;
  G.top = parentWindow;
  G.__qvControls = [];
  G.__qvState = {};

  // Hands a message to the page as a window "message" event from the parent.
  function deliver(data) {
    dispatch(G, new Event('message', { data, source: parentWindow, origin: 'qvcore://', bubbles: false }));
  }
  G.__qvDeliver = function (data) { deliver(data); };

  function later(fn) {
    setTimeout(fn, 0);
  }

  function mergeState(values) {
    let state = G.__qvState;
    if (state === null || typeof state !== 'object') {
      state = {};
      G.__qvState = state;
    }
    Object.assign(state, values);
  }

  function answerDecode(id, bytes) {
    const result = qv.decode(bytes);
    let answer;
    if (result) {
      result.id = id;
      answer = result;
    } else {
      answer = { id };
    }
    later(() => deliver({ qvDecoded: answer }));
  }

  function askWorld() {
    Promise.resolve(G.QVWorld.get()).then((data) => deliver({ qv: 'world', data }), () => {});
  }

  function reportMachineError(m) {
    const text = m.message || m.msg || JSON.stringify(m);
    console.error('machine: ' + text);
  }

  // Synchronous: whoever posts sees the effect (a stored control list, a
  // merged state) as soon as postMessage returns.
  function route(m) {
    if (m === null || m === undefined) return;
    const kind = m.qv;
    if (m.qvwa) qv.audio(m.qvwa);
    else if (kind === 'controls' && Array.isArray(m.native)) G.__qvControls = m.native;
    else if (kind === 'state' && m.values) mergeState(m.values);
    else if (kind === 'want-sample') later(() => sendClip(m.next));
    else if (m.qvDecode) answerDecode(m.qvDecode, m.data);
    else if (kind === 'want-world' && G.QVWorld) askWorld();
    else if (kind === 'mic') sendApp({ type: 'mic', seconds: m.seconds });
    else if (kind === 'pads' && Array.isArray(m.list)) sendApp({ type: 'pads', list: m.list });
    else if (kind === 'error') reportMachineError(m);
  }

  let clipIndex = -1;

  function speechClips() {
    try {
      const index = JSON.parse(qv.read('public/samples/speech/index.json'));
      return index && Array.isArray(index.clips) ? index.clips : [];
    } catch (e) {
      return [];
    }
  }

  // Delivers a voice to sample: the newest clip, or with `next` the one
  // before the clip sent last.
  function sendClip(next) {
    const clips = speechClips();
    const n = clips.length;
    if (n === 0) {
      deliver({ qv: 'sample', meta: { kind: 'archive', error: 'no voices here' } });
      return;
    }
    clipIndex = next && clipIndex >= 0 ? (((clipIndex - 1) % n) + n) % n : n - 1;
    const clip = clips[clipIndex];
    const bytes = qv.readBytes('public/samples/speech/' + (clip ? clip.file : ''));
    if (bytes) deliver({ qv: 'sample', data: bytes, meta: Object.assign({}, clip, { kind: 'archive' }) });
    else deliver({ qv: 'sample', meta: { kind: 'archive', error: 'no voice' } });
  }

  const SCREEN = parseSelector('.screen canvas');

  // Every canvas below node, in document order. A plain loop: the device
  // asks for its screen 30 times a second on pages of hundreds of elements.
  function gatherCanvases(node, out) {
    const kids = node.children;
    for (let i = 0; i < kids.length; i++) {
      const el = kids[i];
      if (el.nodeType !== 1) continue;
      if (el.tagName === 'CANVAS') out.push(el);
      if (el.children.length) gatherCanvases(el, out);
    }
  }

  // The nth (0 or 1) canvas inside an element of class screen; for the
  // first, else the document's first canvas.
  function screenCanvas(nth) {
    const canvases = [];
    gatherCanvases(html, canvases);
    let seen = 0;
    for (const el of canvases) {
      if (matchesList(el, SCREEN) && seen++ === nth) return el;
    }
    return nth === 0 && canvases.length ? canvases[0] : null;
  }

  function screenOf(el) {
    return el ? [el._cid, el.offsetWidth, el.offsetHeight] : null;
  }

  G.__qvScreenEl = function () { return screenCanvas(0); };
  G.__qvScreenEl2 = function () { return screenCanvas(1); };
  G.__qvScreen = function () { return screenOf(screenCanvas(0)); };
  G.__qvScreen2 = function () { return screenOf(screenCanvas(1)); };

  G.__qvPointer = function (type, x, y, buttons, screen) {
    const canvas = screenCanvas(screen ? 1 : 0);
    if (!canvas) return;
    dispatch(canvas, new Event(type, {
      bubbles: true,
      clientX: x, offsetX: x, pageX: x,
      clientY: y, offsetY: y, pageY: y,
      pointerId: 1, pointerType: 'mouse', isPrimary: true,
      button: 0, buttons, pressure: buttons ? 0.5 : 0,
      target: canvas,
    }));
    if (type !== 'pointerup') return;
    dispatch(canvas, new Event('click', {
      bubbles: true, clientX: x, clientY: y, offsetX: x, offsetY: y, button: 0, target: canvas,
    }));
  };

  G.__qvMic = function (id, meta, data) {
    if (data && data.byteLength) {
      deliver({ qv: 'sample', data, meta });
      return;
    }
    const error = (meta && meta.error) || 'no mic here';
    deliver({ qv: 'sample', meta: { kind: 'mic', error } });
  };

  // ==== canvas proxy: canvas elements, 2D contexts, Path2D, paints ====

  // Opcodes of the native canvas op stream; the interpreter uses the same
  // numbers, so neither side may change one alone.
  const OP = {
    save: 1, restore: 2, scale: 3, rotate: 4, translate: 5, transform: 6, setTransform: 7,
    resetTransform: 8, beginPath: 10, closePath: 11, moveTo: 12, lineTo: 13, bezierCurveTo: 14,
    quadraticCurveTo: 15, arc: 16, arcTo: 17, ellipse: 18, rect: 19, roundRect: 20, fill: 21,
    stroke: 22, clip: 23, fillRect: 24, strokeRect: 25, clearRect: 26, fillText: 27, strokeText: 28,
    drawImage: 29, withPath: 30, fillStyle: 40, strokeStyle: 41, lineWidth: 42, lineCap: 43,
    lineJoin: 44, miterLimit: 45, globalAlpha: 46, globalCompositeOperation: 47, font: 48,
    textAlign: 49, textBaseline: 50, lineDashOffset: 51, setLineDash: 52, imageSmoothingEnabled: 53,
  };

  // What the native canvas cannot draw is said once per kind and page.
  const unsupported = new Set();
  function note(what) {
    if (unsupported.has(what)) return;
    unsupported.add(what);
    __qv.log('canvas: ' + what + ' is not drawn in QV Core yet');
  }

  // Operators the native canvas composites as asked; any other name is
  // still sent, and draws as source-over.
  const DRAWN_OPERATORS = new Set([
    'source-over', 'copy', 'destination-in', 'destination-out', 'source-atop', 'source-in',
    'destination-over', 'xor',
  ]);

  function initialState() {
    return {
      fillStyle: '#000000',
      strokeStyle: '#000000',
      lineWidth: 1,
      lineCap: 'butt',
      lineJoin: 'miter',
      miterLimit: 10,
      globalAlpha: 1,
      globalCompositeOperation: 'source-over',
      font: '10px sans-serif',
      textAlign: 'start',
      textBaseline: 'alphabetic',
      lineDashOffset: 0,
      imageSmoothingEnabled: true,
      shadowBlur: 0,
      shadowColor: 'rgba(0,0,0,0)',
      shadowOffsetX: 0,
      shadowOffsetY: 0,
      filter: 'none',
      direction: 'ltr',
      letterSpacing: '0px',
    };
  }
  const INITIAL = initialState();

  class Gradient {
    constructor(kind, c) {
      this.kind = kind;
      this.c = c;
      this.stops = [];
    }
    addColorStop(offset, colour) {
      this.stops.push(Number(offset), String(colour));
    }
  }

  class Pattern {
    constructor(source, repetition) {
      this.kind = 3;
      this.c = [source._cid, repetition === 'no-repeat' ? 0 : 1];
      this.stops = [];
      // The native paint names its source canvas by id only: the pattern
      // keeps the element, so the canvas lives as long as the pattern.
      Object.defineProperty(this, '_source', { value: source });
    }
    setTransform() {}
  }

  // roundRect takes one radius for all corners: the first of a list, else
  // the value itself (the context also reads a point-like object's x);
  // 0 when not a number.
  function radiusOf(r, objects) {
    let v = r;
    if (Array.isArray(r)) v = r[0];
    else if (objects && r !== null && typeof r === 'object') v = r.x;
    const n = Number(v);
    return Number.isNaN(n) ? 0 : n;
  }

  function numbers(args) {
    const out = [];
    for (let i = 0; i < args.length; i++) out.push(Number(args[i]));
    return out;
  }

  class Path2D {
    constructor(p) {
      this.ops = [];
      if (p instanceof Path2D) this.ops = p.ops.slice();
      else if (typeof p === 'string') note('Path2D from SVG data');
    }
    _add(name, args) {
      this.ops.push(OP[name], args.length);
      for (let i = 0; i < args.length; i++) this.ops.push(args[i]);
    }
    addPath(p) {
      if (!(p instanceof Path2D)) return;
      // Copy first: adding a path to itself doubles it once.
      const groups = p.ops.slice();
      for (let i = 0; i < groups.length; i++) this.ops.push(groups[i]);
    }
    closePath() { this._add('closePath', []); }
    moveTo(...a) { this._add('moveTo', numbers(a)); }
    lineTo(...a) { this._add('lineTo', numbers(a)); }
    bezierCurveTo(...a) { this._add('bezierCurveTo', numbers(a)); }
    quadraticCurveTo(...a) { this._add('quadraticCurveTo', numbers(a)); }
    arcTo(...a) { this._add('arcTo', numbers(a)); }
    rect(...a) { this._add('rect', numbers(a)); }
    arc(x, y, r, a0, a1, ccw) {
      this._add('arc', numbers([x, y, r, a0, a1]).concat([ccw ? 1 : 0]));
    }
    ellipse(x, y, rx, ry, rot, a0, a1, ccw) {
      this._add('ellipse', numbers([x, y, rx, ry, rot, a0, a1]).concat([ccw ? 1 : 0]));
    }
    roundRect(x, y, w, h, r) {
      this._add('roundRect', numbers([x, y, w, h]).concat([radiusOf(r, false)]));
    }
  }

  function hasNativeId(img) {
    return img !== null && typeof img === 'object' && typeof img._cid === 'number';
  }

  function imageData(w, h) {
    const width = Math.max(1, Math.trunc(Number(w)) || 0);
    const height = Math.max(1, Math.trunc(Number(h)) || 0);
    return { width, height, data: new Uint8ClampedArray(width * height * 4), colorSpace: 'srgb' };
  }

  class Ctx2D {
    constructor(canvas) {
      this.canvas = canvas;
      this._s = initialState();
      this._stack = [];
      this._dash = [];
    }
    // For the calls whose argument count varies; the calls a page makes
    // every frame pass their arguments to __qv.c directly, since rest and
    // spread arguments cost several times the native call.
    _c(name, ...args) {
      __qv.c(this.canvas._cid, OP[name], ...args);
    }
    _set(k, v) {
      const s = this._s;
      const isObject = v !== null && typeof v === 'object';
      if (v === s[k] && !isObject) return;
      if (k === 'fillStyle' || k === 'strokeStyle') {
        if (v instanceof Gradient || v instanceof Pattern) {
          s[k] = v;
          __qv.c(this.canvas._cid, OP[k], v.kind, v.c, v.stops);
          return;
        }
        if (v === null || v === undefined || isObject) return;
      }
      if (k === 'shadowBlur' && Number(v) > 0) note('shadows');
      if (k === 'filter' && String(v) !== 'none') note('filter');
      if (k === 'globalCompositeOperation' && !DRAWN_OPERATORS.has(String(v))) {
        note('blend mode ' + String(v));
      }
      const kind = typeof INITIAL[k];
      if (kind === 'number') s[k] = Number(v);
      else if (kind === 'boolean') s[k] = Boolean(v);
      else s[k] = String(v);
      const op = OP[k];
      if (op !== undefined) __qv.c(this.canvas._cid, op, s[k]);
    }
    _reset() {
      const font = this._s.font;
      this._s = initialState();
      this._s.font = font;
      this._stack = [];
      this._dash = [];
    }

    save() {
      const saved = Object.assign({}, this._s);
      saved.dash = this._dash;
      this._stack.push(saved);
      __qv.c(this.canvas._cid, OP.save);
    }
    restore() {
      if (this._stack.length === 0) return;
      const saved = this._stack.pop();
      this._dash = saved.dash;
      delete saved.dash;
      this._s = saved;
      __qv.c(this.canvas._cid, OP.restore);
    }

    setTransform(...a) {
      const m = a[0];
      if (a.length === 1 && m && typeof m === 'object') {
        __qv.c(this.canvas._cid, OP.setTransform, m.a, m.b, m.c, m.d, m.e, m.f);
      } else {
        this._c('setTransform', ...a);
      }
    }
    arc(x, y, r, a0, a1, ccw) {
      __qv.c(this.canvas._cid, OP.arc, x, y, Math.max(0, r), a0, a1, ccw ? 1 : 0);
    }
    ellipse(x, y, rx, ry, rot, a0, a1, ccw) {
      __qv.c(this.canvas._cid, OP.ellipse, x, y, Math.max(0, rx), Math.max(0, ry), rot, a0, a1, ccw ? 1 : 0);
    }
    roundRect(x, y, w, h, r) {
      __qv.c(this.canvas._cid, OP.roundRect, x, y, w, h, radiusOf(r, true));
    }
    fill(a, b) {
      if (a instanceof Path2D) __qv.c(this.canvas._cid, OP.withPath, 0, b === 'evenodd' ? 1 : 0, a.ops);
      else __qv.c(this.canvas._cid, OP.fill, a === 'evenodd' ? 1 : 0);
    }
    stroke(p) {
      if (p instanceof Path2D) __qv.c(this.canvas._cid, OP.withPath, 1, 0, p.ops);
      else __qv.c(this.canvas._cid, OP.stroke);
    }
    clip(a, b) {
      if (a instanceof Path2D) __qv.c(this.canvas._cid, OP.withPath, 2, b === 'evenodd' ? 1 : 0, a.ops);
      else __qv.c(this.canvas._cid, OP.clip, a === 'evenodd' ? 1 : 0);
    }
    fillText(t, x, y) {
      __qv.c(this.canvas._cid, OP.fillText, String(t), x, y);
    }
    strokeText(t, x, y) {
      __qv.c(this.canvas._cid, OP.strokeText, String(t), x, y);
    }
    drawImage(img, ...a) {
      if (!hasNativeId(img)) {
        note('drawImage of anything but a canvas');
        return;
      }
      const w = img.width;
      const h = img.height;
      let v = a;
      if (a.length === 2) v = [0, 0, w, h, a[0], a[1], w, h];
      else if (a.length === 4) v = [0, 0, w, h, a[0], a[1], a[2], a[3]];
      this._c('drawImage', img._cid, ...v);
    }
    getTransform() {
      const m = __qv.getTransform(this.canvas._cid);
      return { a: m[0], b: m[1], c: m[2], d: m[3], e: m[4], f: m[5] };
    }
    measureText(t) {
      const w = __qv.measure(this.canvas._cid, String(t));
      return {
        width: w,
        actualBoundingBoxAscent: 0,
        actualBoundingBoxDescent: 0,
        actualBoundingBoxLeft: 0,
        actualBoundingBoxRight: w,
      };
    }
    isPointInPath() {
      return false;
    }
    isPointInStroke() {
      return false;
    }
    createImageData(w, h) {
      if (w !== null && typeof w === 'object') return imageData(w.width, w.height);
      return imageData(w, h);
    }
    getImageData(x, y, w, h) {
      const d = imageData(w, h);
      __qv.getImageData(this.canvas._cid, Math.trunc(x), Math.trunc(y), d.width, d.height, d.data.buffer);
      return d;
    }
    putImageData(d, x, y) {
      __qv.putImageData(this.canvas._cid, d.data.buffer, d.width, d.height, Math.trunc(x), Math.trunc(y));
    }
    getLineDash() {
      return this._dash.slice();
    }
    setLineDash(a) {
      const dash = [];
      if (a !== null && a !== undefined) {
        for (let i = 0; i < a.length; i++) {
          const n = Number(a[i]);
          if (Number.isFinite(n) && n >= 0) dash.push(n);
        }
      }
      this._dash = dash;
      this._c('setLineDash', dash.length % 2 === 1 ? dash.concat(dash) : dash);
    }
    createLinearGradient(x0, y0, x1, y1) {
      return new Gradient(0, [x0, y0, x1, y1]);
    }
    createRadialGradient(x0, y0, r0, x1, y1, r1) {
      return new Gradient(1, [x0, y0, r0, x1, y1, r1]);
    }
    createConicGradient(a, x, y) {
      note('conic gradients');
      return new Gradient(2, [a, x, y]);
    }
    createPattern(img, repetition) {
      if (!hasNativeId(img)) {
        note('patterns of anything but a canvas');
        return null;
      }
      return new Pattern(img, repetition);
    }
  }

  // Calls forwarded as they are, each with the arguments its opcode reads.
  // A missing argument goes as undefined, which the native side takes as
  // absent (its default), and one past the count is never read there, so
  // fixed counts send the same drawing; rest and spread arguments would
  // cost several times the native call, and pages draw thousands of
  // segments a frame.
  const FORWARDED = {
    scale: 2, rotate: 1, translate: 2, transform: 6, resetTransform: 0, beginPath: 0, closePath: 0,
    moveTo: 2, lineTo: 2, bezierCurveTo: 6, quadraticCurveTo: 4, arcTo: 5, rect: 4, fillRect: 4,
    strokeRect: 4, clearRect: 4,
  };
  function forwarder(op, count) {
    switch (count) {
      case 0: return function () { __qv.c(this.canvas._cid, op); };
      case 1: return function (a) { __qv.c(this.canvas._cid, op, a); };
      case 2: return function (a, b) { __qv.c(this.canvas._cid, op, a, b); };
      case 4: return function (a, b, c, d) { __qv.c(this.canvas._cid, op, a, b, c, d); };
      case 5: return function (a, b, c, d, e) { __qv.c(this.canvas._cid, op, a, b, c, d, e); };
      default: return function (a, b, c, d, e, f) { __qv.c(this.canvas._cid, op, a, b, c, d, e, f); };
    }
  }
  for (const name of Object.keys(FORWARDED)) {
    Object.defineProperty(Ctx2D.prototype, name, {
      value: forwarder(OP[name], FORWARDED[name]),
      writable: true,
      configurable: true,
    });
  }

  // A property's setter. Most properties have one that does what _set does
  // for their kind in a single call: pages change styles thousands of times
  // a frame, and a second call costs about as much as the native one. The
  // properties that note what cannot be drawn go through _set itself.
  const NOTED = new Set(['shadowBlur', 'filter', 'globalCompositeOperation']);

  function setterOf(k) {
    const op = OP[k];
    const kind = typeof INITIAL[k];
    if (NOTED.has(k)) {
      return function (v) {
        this._set(k, v);
      };
    }
    if (k === 'fillStyle' || k === 'strokeStyle') {
      return function (v) {
        const s = this._s;
        const isObject = v !== null && typeof v === 'object';
        if (v === s[k] && !isObject) return;
        if (v instanceof Gradient || v instanceof Pattern) {
          s[k] = v;
          __qv.c(this.canvas._cid, op, v.kind, v.c, v.stops);
          return;
        }
        if (v === null || v === undefined || isObject) return;
        s[k] = String(v);
        __qv.c(this.canvas._cid, op, s[k]);
      };
    }
    if (kind === 'number') {
      return function (v) {
        const s = this._s;
        if (v === s[k] && !(v !== null && typeof v === 'object')) return;
        s[k] = Number(v);
        if (op !== undefined) __qv.c(this.canvas._cid, op, s[k]);
      };
    }
    if (kind === 'boolean') {
      return function (v) {
        const s = this._s;
        if (v === s[k] && !(v !== null && typeof v === 'object')) return;
        s[k] = Boolean(v);
        if (op !== undefined) __qv.c(this.canvas._cid, op, s[k]);
      };
    }
    return function (v) {
      const s = this._s;
      if (v === s[k] && !(v !== null && typeof v === 'object')) return;
      s[k] = String(v);
      if (op !== undefined) __qv.c(this.canvas._cid, op, s[k]);
    };
  }

  // Every property reads from the page's record, so reading never calls
  // the native side.
  for (const k of Object.keys(INITIAL)) {
    Object.defineProperty(Ctx2D.prototype, k, {
      get() {
        return this._s[k];
      },
      set: setterOf(k),
      configurable: true,
    });
  }

  // A number at the start of a CSS length ("250px" → 250), or 0.
  function cssPx(v) {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : 0;
  }

  class Canvas extends Element {
    constructor() {
      super('canvas');
      this._w = 300;
      this._h = 150;
      this._cid = __qv.canvas(300, 150);
      // Frees the native canvas once the page can no longer reach this
      // element (its bitmap lives outside the page's memory limit).
      Object.defineProperty(this, '_owner', { value: __qv.own(this._cid), writable: true });
      this._ctx = null;
    }
    get width() {
      return this._w;
    }
    set width(v) {
      this._w = Math.max(1, v | 0);
      this._resize();
    }
    get height() {
      return this._h;
    }
    set height(v) {
      this._h = Math.max(1, v | 0);
      this._resize();
    }
    get offsetWidth() {
      const w = cssPx(this.style.width);
      return w ? w : this._w;
    }
    get offsetHeight() {
      const h = cssPx(this.style.height);
      if (h) return h;
      const w = cssPx(this.style.width);
      if (w) return (w * this._h) / this._w;
      return this._h;
    }
    getContext(kind) {
      if (kind !== '2d') return null;
      if (!this._ctx) this._ctx = new Ctx2D(this);
      return this._ctx;
    }
    toDataURL() {
      return 'data:,';
    }
    toBlob(cb) {
      if (cb) cb(null);
    }
    captureStream() {
      return null;
    }
    _resize() {
      if (this._cid === 0) {
        this._remake();
        return;
      }
      __qv.resize(this._cid, this._w, this._h);
      if (this._ctx) this._ctx._reset();
    }
    // An element made while the page's canvases held their whole pixel
    // budget has no native canvas (id 0). It asks for one each time it is
    // sized, as a canvas sized past the budget gets its bitmap back once it
    // fits; the new canvas takes the font the context keeps.
    _remake() {
      const id = __qv.canvas(this._w, this._h);
      if (this._ctx) this._ctx._reset();
      if (id === 0) return;
      this._cid = id;
      this._owner = __qv.own(id);
      if (this._ctx) __qv.c(id, OP.font, this._ctx._s.font);
    }
  }

  makeCanvas = function () {
    return new Canvas();
  };
  globalThis.HTMLCanvasElement = Canvas;
  globalThis.Path2D = Path2D;


  // ==== end of canvas proxy ====
})();
