// Elements, the document tree and the selector engine.
#include "tests/page/EnvPage.h"

using qvtest::EnvPage;

PAGE_TEST(Tree, InitialTree) {
  EnvPage env;
  ENV_READY(env);
  // The results are joined into one text, in which null shows as nothing: the empty place after 9
  // is parentElement, as the document is a parent node but no element.
  EXPECT_EQ(env.run("const h = document.documentElement;"
                    "[h.tagName, h.children.map((c) => c.tagName).join('+'), document.body.firstChild.id,"
                    " h.parentNode === document, document.children[0] === h, document.nodeType,"
                    " h.parentElement, document.getElementById('root').isConnected].join()"),
            "HTML,HEAD+BODY,root,true,true,9,,true");
  EXPECT_EQ(env.run("[document.readyState, document.visibilityState, document.hidden, document.activeElement,"
                    " JSON.stringify(document.cookie), document.head === document.documentElement.children[0]].join()"),
            "complete,visible,false,,\"\",true");
}

PAGE_TEST(Tree, ElementCreation) {
  EnvPage env;
  ENV_READY(env);
  // Tag names are stored in upper case. HTMLElement and SVGElement are one and the same class, so
  // instanceof cannot tell the two apart.
  EXPECT_EQ(env.run("const d = document.createElement('Div');"
                    "[d.tagName, d.nodeName, d.nodeType, d.children.length, d.parentNode, d.hidden, d.className,"
                    " d.id === '', JSON.stringify(d.dataset), d instanceof HTMLElement, d instanceof Element,"
                    " HTMLElement === SVGElement].join()"),
            "DIV,DIV,1,0,,false,,true,{},true,true,true");
  EXPECT_EQ(env.run("document.createElementNS('http://www.w3.org/2000/svg', 'path').tagName"), "PATH");
  EXPECT_EQ(env.run("document.createDocumentFragment().tagName"), "FRAGMENT");
  EXPECT_EQ(env.run("new Image().tagName"), "IMG");
}

PAGE_TEST(Tree, SizesWithoutLayout) {
  EnvPage env;
  ENV_READY(env);
  // There is no layout, so an element without a size of its own reports 300 by 150 at position
  // 0,0. e stays visible to the later runs, as scripts of one page share their global names.
  EXPECT_EQ(env.run("const e = document.createElement('div'); const r = e.getBoundingClientRect();"
                    "[r.x, r.y, r.left, r.top, r.width, r.height, r.right, r.bottom].join()"),
            "0,0,0,0,300,150,300,150");
  EXPECT_EQ(env.run("e.style.width = '120px'; e.getBoundingClientRect().width"), "120");
  // A style width of 0 is passed over for the width property, 77. The height 'tall' is no number,
  // so the default 150 stays.
  EXPECT_EQ(env.run("e.style.width = '0px'; e.width = 77; e.height = 'tall'; [e.offsetWidth, e.offsetHeight].join()"),
            "77,150");
  // A style height given as a plain number counts like one in px, and client and scroll sizes
  // follow it.
  EXPECT_EQ(
      env.run("e.style.height = 40; [e.clientHeight, e.scrollHeight, e.offsetLeft, e.getClientRects().length].join()"),
      "40,40,0,1");
}

PAGE_TEST(Tree, TextContent) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const p = document.createElement('p'); const a = document.createElement('b'); a.textContent = 'A';"
      "p.append('x', a, 'y');");
  // children lists text nodes too: 'x', the b element and 'y' make three, and the first has
  // nodeType 3.
  EXPECT_EQ(env.run("p.textContent + '|' + p.children.length + '|' + p.children[0].nodeType"), "xAy|3|3");
  // Writing detaches every child.
  EXPECT_EQ(env.run("p.textContent = 'new'; [p.textContent, p.children.length, a.parentNode].join()"), "new,0,");
  EXPECT_EQ(env.run("p.textContent = null; JSON.stringify(p.innerText)"), "\"\"");
  // Markup is not parsed into elements. The tags are cut out and the remaining text is kept, so
  // innerHTML reads back as plain text.
  EXPECT_EQ(env.run("p.innerHTML = '<i>bold</i> <br/>move'; p.innerHTML + '|' + p.text"), "bold move|bold move");
}

PAGE_TEST(Tree, Attributes) {
  EnvPage env;
  ENV_READY(env);
  env.run("const e = document.createElement('div');");
  // A data- attribute also appears in dataset under its camel-case name. The class text is kept as
  // written, with both spaces, while classList splits it into two names.
  EXPECT_EQ(env.run("e.setAttribute('data-step-size', 3); e.setAttribute('class', 'a  b');"
                    "[e.dataset.stepSize, e.getAttribute('data-step-size'), e.className, e.getAttribute('class'),"
                    " e.classList.length].join()"),
            "3,3,a  b,a  b,2");
  // dataset keeps its own value: after the attribute is removed, stepSize still reads 3.
  EXPECT_EQ(
      env.run("e.removeAttribute('data-step-size'); [e.getAttribute('data-step-size'), e.dataset.stepSize].join()"),
      ",3");
  // Names that every plain object inherits are no attributes.
  EXPECT_EQ(env.run("[e.getAttribute('constructor'), e.hasAttribute('toString'), e.getAttribute('__proto__')]"
                    ".map(String).join()"),
            "null,false,null");
  // The first toggle adds the attribute with an empty value, and the second removes it. With true
  // as second argument the attribute is set and stays set, however often the call is made.
  EXPECT_EQ(env.run("[e.toggleAttribute('open'), e.getAttribute('open'), e.toggleAttribute('open'),"
                    " e.hasAttribute('open'), e.toggleAttribute('x', true), e.toggleAttribute('x', true)].join()"),
            "true,,false,false,true,true");
  EXPECT_EQ(env.run("e.id = 'k'; e.getAttribute('id') + ':' + e.hasAttribute('class')"), "k:true");
}

PAGE_TEST(Tree, ClassList) {
  EnvPage env;
  ENV_READY(env);
  env.run("const e = document.createElement('div');");
  // Adding a name twice lists it once, and removing one that is not there is ignored.
  EXPECT_EQ(env.run("e.classList.add('a', 'b', 'a'); e.className"), "a b");
  EXPECT_EQ(env.run("e.classList.remove('a', 'zz'); e.className"), "b");
  // The second argument of toggle decides the outcome: a truthy one adds and 0 removes, and the
  // result tells whether the name is there afterwards. Starting from b, c comes and goes, d stays
  // and b is removed, which leaves d.
  EXPECT_EQ(
      env.run(
          "[e.classList.toggle('c'), e.classList.toggle('c'), e.classList.toggle('d', 1),"
          " e.classList.toggle('d', 1), e.classList.toggle('b', 0), e.className, e.classList.contains('d')].join()"),
      "true,false,true,true,false,d,true");
}

PAGE_TEST(Tree, StyleProxy) {
  EnvPage env;
  ENV_READY(env);
  env.run("const s = document.createElement('div').style;");
  EXPECT_EQ(env.run("s.width = '10px'; s.width"), "10px");
  // Dashed names are stored in camel case, while names that start with two dashes keep their form.
  // Values become text, so 12 reads back as '12', and a property that was not set reads as an
  // empty string.
  EXPECT_EQ(env.run("s.setProperty('--accent-color', '#f00'); s.setProperty('background-color', 12);"
                    "[s.getPropertyValue('--accent-color'), s.backgroundColor === '12', s.getPropertyValue('width'),"
                    " JSON.stringify(s.getPropertyValue('height'))].join()"),
            "#f00,true,10px,\"\"");
  // After removal the plain property is undefined but getPropertyValue gives an empty string.
  EXPECT_EQ(env.run("s.removeProperty('background-color'); [s.backgroundColor, s.getPropertyValue('background-color')]"
                    ".map(String).join('|')"),
            "undefined|");
  // There is no cascade: the computed style is the element's own style object, so it holds just
  // what was set on that element.
  EXPECT_EQ(env.run("getComputedStyle(document.documentElement) === document.documentElement.style"), "true");
}

PAGE_TEST(Tree, InsertionMethods) {
  EnvPage env;
  ENV_READY(env);
  // ids() writes the children as one word, by id for elements and by content for text nodes. The
  // checks build on each other, so each expected order starts from the one before it.
  env.run(
      "const p = document.createElement('div');"
      "const mk = (n) => { const e = document.createElement('i'); e.id = n; return e; };"
      "const ids = () => p.children.map((c) => c.id || c.textContent).join('');"
      "const a = mk('a'), b = mk('b'), c = mk('c'), d = mk('d'), e = mk('e');");
  EXPECT_EQ(env.run("p.append(a, c); p.insertBefore(b, c); p.prepend(d, e); ids()"), "deabc");
  // A null reference means the end. body is not a child of p, and inserting before such a stranger
  // also appends.
  EXPECT_EQ(env.run("p.insertBefore(d, null); p.insertBefore(e, document.body); ids()"), "abcde");
  // Inserting a node before itself must leave it in place, although moving it takes its own
  // reference out of the list.
  EXPECT_EQ(env.run("p.insertBefore(c, c); ids()"), "abcde");
  EXPECT_EQ(env.run("b.after(e, d); ids()"), "abedc");
  // A string becomes a text node, which appears as t.
  EXPECT_EQ(env.run("b.before(c, 't'); ids()"), "actbed");
  EXPECT_EQ(env.run("a.insertAdjacentElement('afterend', d); a.insertAdjacentElement('beforebegin', e); ids()"),
            "eadctb");
  // f has no parent, so there is no place beside it: a is returned and stays where it was.
  EXPECT_EQ(env.run("const f = mk('f'); f.insertAdjacentElement('beforebegin', a) === a && ids()"), "eadctb");
  EXPECT_EQ(env.run("a.insertAdjacentElement('beforeend', f); a.insertAdjacentElement('afterbegin', mk('g'));"
                    "a.children.map((x) => x.id).join('')"),
            "gf");
  // replaceChild returns the node that was taken out, which then has no parent. b moves from the
  // end into a's place.
  EXPECT_EQ(env.run("p.replaceChild(b, a) === a && [ids(), a.parentNode].join()"), "ebdct,");
  EXPECT_EQ(env.run("c.replaceWith(a); ids()"), "ebdat");
  // The former children lose their parent. c, named in the call, is one of the new children and so
  // keeps p.
  EXPECT_EQ(env.run("p.replaceChildren(c, 'z'); [ids(), b.parentNode, c.parentNode === p].join()"), "cz,,true");
  EXPECT_EQ(env.run("c.remove(); [ids(), c.parentNode].join()"), "z,");
  // Moving keeps one place: the old parent no longer lists the node.
  EXPECT_EQ(env.run("const q = document.createElement('div'); q.appendChild(a); p.appendChild(a);"
                    "[q.children.length, ids(), a.parentNode === p].join()"),
            "0,za,true");
}

// Nodes moved within their own parent, or named twice, end up where a
// browser puts them.
PAGE_TEST(Tree, MovesWithinOneParent) {
  EnvPage env;
  ENV_READY(env);
  // reset() puts the children back to a, b, c, d before each case, so the cases do not depend on
  // their order in the table.
  env.run(
      "const p = document.createElement('div');"
      "const mk = (n) => { const e = document.createElement('i'); e.id = n; return e; };"
      "const ids = () => p.children.map((c) => c.id).join('');"
      "const a = mk('a'), b = mk('b'), c = mk('c'), d = mk('d');"
      "const reset = () => { p.replaceChildren(a, b, c, d); };");
  // In each case the nodes named in move are taken out first and then placed together. In
  // b.after(c, b) the reference b is itself moved, so the place is found from d, the next child
  // not being moved: a, c, b, d. A node named twice ends up at its last mention, as in p.append(a,
  // b, a).
  struct Case {
    const char* move;
    const char* order;
  } cases[] = {
      {"p.prepend(a, d)", "adbc"},      {"p.prepend(b, a)", "bacd"},
      {"p.append(a, b, a)", "cdba"},    {"p.append(d)", "abcd"},
      {"c.before(b, a)", "bacd"},       {"c.before(c)", "abcd"},
      {"b.before(d, a)", "dabc"},       {"b.after(c, b)", "acbd"},
      {"a.after(b, c)", "abcd"},        {"d.after(a)", "bcda"},
      {"p.insertBefore(a, b)", "abcd"}, {"p.insertBefore(d, a)", "dabc"},
      {"p.replaceChild(a, c)", "bad"},  {"p.replaceChildren(d, a, d)", "ad"},
  };
  // The word gets a '!' at its end if a listed child does not have p as its parent, so the list
  // and the parent links are checked together.
  for (const Case& c : cases)
    EXPECT_EQ(env.run(std::string("reset(); ") + c.move +
                      "; ids() + (p.children.every((k) => k.parentNode === p) ? '' : '!')"),
              c.order)
        << c.move;
}

PAGE_TEST(Tree, Neighbours) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const p = document.createElement('div'); const a = document.createElement('a');"
      "const b = document.createElement('b'); p.append(a, b);");
  // Missing neighbours are null and join as empty places. childNodes and children are the same
  // list, so text nodes appear in both.
  EXPECT_EQ(env.run("[a.nextElementSibling === b, b.previousElementSibling === a, a.previousElementSibling,"
                    " b.nextElementSibling, p.firstChild === a, p.lastElementChild === b, p.childElementCount,"
                    " p.childNodes === p.children, a.parentElement === p, p.offsetParent].join()"),
            "true,true,,,true,true,2,true,true,");
  // A node contains itself, and null is answered with false instead of an exception.
  EXPECT_EQ(env.run("[p.contains(p), p.contains(b), b.contains(p), p.contains(null)].join()"), "true,true,false,false");
}

// Inserting a node into itself or below itself is refused with a
// HierarchyRequestError, whatever the method, and the tree is unchanged.
PAGE_TEST(Tree, CyclesAreRefused) {
  EnvPage env;
  ENV_READY(env);
  // shape() records child counts and parent links, so a change made to one side of a link shows as
  // well. refused() tells the expected exception apart from other ones and from no exception at
  // all.
  env.run(
      "const html = document.documentElement; const body = document.body;"
      "const root = document.getElementById('root'); const kid = document.createElement('span');"
      "root.appendChild(kid);"
      "const shape = () => [html.children.length, body.children.length, root.children.length,"
      "  html.parentNode === document, body.parentNode === html, root.parentNode === body, kid.parentNode === "
      "root].join();"
      "const before = shape();"
      "function refused(fn) { try { fn(); return 'allowed'; } catch (e) {"
      "  return e.name === 'HierarchyRequestError' && e instanceof DOMException ? 'refused' : 'other ' + e; } }");
  // For the methods that place a node beside another, the parent is what counts: kid.before(body)
  // would put body into root, which lies inside body.
  const char* attempts[] = {
      "body.appendChild(html)",
      "root.appendChild(root)",
      "kid.append(root)",
      "kid.prepend(body)",
      "kid.insertBefore(html, null)",
      "kid.insertAdjacentElement('beforeend', root)",
      "kid.insertAdjacentElement('afterbegin', root)",
      "kid.replaceChildren(body)",
      "root.replaceChild(body, kid)",
      "kid.replaceWith(root)",
      "kid.before(body)",
      "kid.after(html)",
      "kid.insertAdjacentElement('beforebegin', body)",
      "root.appendChild(document)",
  };
  for (const char* attempt : attempts) {
    // The shape is compared after each attempt, so a node that was taken out before the refusal is
    // noticed at the attempt that did it.
    EXPECT_EQ(env.run(std::string("refused(() => ") + attempt + ")"), "refused") << attempt;
    EXPECT_EQ(env.run("shape() === before"), "true") << attempt;
  }
  // A string is no node for appendChild and gives a TypeError, whereas append and its kin turn
  // strings into text nodes.
  EXPECT_EQ(env.run("refused(() => root.appendChild('text'))"), "other TypeError: not a node");
  // Upward walks still end.
  EXPECT_EQ(env.run("[kid.isConnected, kid.closest('html') === html, html.contains(kid)].join()"), "true,true,true");
}

// A node that is not a child is left alone by removeChild and replaceChild.
PAGE_TEST(Tree, StrangersAreLeftAlone) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const a = document.createElement('div'); const b = document.createElement('div');"
      "const kid = document.createElement('i'); a.appendChild(kid);");
  // The node is returned as if it had been removed, but it keeps its parent a, and a still lists
  // it.
  EXPECT_EQ(env.run("b.removeChild(kid) === kid && [kid.parentNode === a, a.children.length].join()"), "true,1");
  // With no child to replace, the new node is not inserted either: n has no parent and b stays
  // empty.
  EXPECT_EQ(env.run("const n = document.createElement('u'); b.replaceChild(n, kid) === kid &&"
                    " [kid.parentNode === a, n.parentNode, b.children.length].join()"),
            "true,,0");
  // Appending it afterwards lists it once.
  EXPECT_EQ(env.run("b.appendChild(kid); [a.children.length, b.children.length].join()"), "0,1");
}

PAGE_TEST(Tree, CloneNode) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const e = document.createElement('div'); e.className = 'x y'; e.setAttribute('data-k', '1');"
      "e.style.width = '5px'; e.textContent = 'own'; e.appendChild(document.createElement('span'));"
      "e.addEventListener('x', () => { globalThis.heard = true; });");
  // A shallow clone takes the class, the attribute and the element's own text, but not the inline
  // style or the dataset. The text counts as the element's own because textContent stores it
  // without making a child.
  EXPECT_EQ(env.run("const s = e.cloneNode(); [s.tagName, s.className, s.getAttribute('data-k'), s.textContent,"
                    " s.children.length, s.style.width, JSON.stringify(s.dataset)].join()"),
            "DIV,x y,1,own,0,,{}");
  // Listeners are not copied, so dispatching at the clone leaves heard undefined; typeof reads a
  // name that does not exist without throwing. The span is cloned, not shared.
  EXPECT_EQ(env.run("const d = e.cloneNode(true); d.dispatchEvent(new Event('x'));"
                    "[d.children.length, d.children[0] !== e.children[0], typeof heard].join()"),
            "1,true,undefined");
  // The clone is a select again, with a working, empty options list.
  EXPECT_EQ(env.run("const sel = document.createElement('SELECT'); sel.cloneNode().options.length"), "0");
}

PAGE_TEST(Tree, Select) {
  EnvPage env;
  ENV_READY(env);
  // The hr is a child but no option, so it is left out of options. One value is the number 3, to
  // show that numbers are matched as well.
  env.run(
      "const s = document.createElement('select');"
      "for (const v of ['a', 'b', 3]) { const o = document.createElement('option'); o.value = v; s.appendChild(o); }"
      "s.appendChild(document.createElement('hr'));");
  // Nothing is selected until a script chooses: the index is -1 and the value is empty.
  EXPECT_EQ(env.run("[s.options.length, JSON.stringify(s.value), s.selectedIndex, s.selectedOptions.length].join()"),
            "3,\"\",-1,0");
  EXPECT_EQ(env.run("s.value = 3; [s.selectedIndex, s.selectedOptions[0] === s.options[2]].join()"), "2,true");
  EXPECT_EQ(env.run("s.selectedIndex = 1; s.value + ':' + s.selectedIndex"), "b:1");
  // An index past the last option is ignored and the earlier choice stays.
  EXPECT_EQ(env.run("s.selectedIndex = 7; s.value"), "b");
}

PAGE_TEST(Tree, FocusClickAndStubs) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const e = document.createElement('button'); document.body.appendChild(e);"
      "document.body.addEventListener('click', (ev) => { globalThis.clicked = ev.target === e && ev.bubbles; });");
  // click() dispatches at once and bubbles, so body's listener has run before the expression is
  // read.
  EXPECT_EQ(env.run("e.click(); clicked"), "true");
  EXPECT_EQ(env.run("e.focus(); document.activeElement === e"), "true");
  // These calls exist so that page code can use them without an effect: attachShadow gives back
  // the element itself, and animate returns an object with a null onfinish and a finished value
  // that has a then method.
  EXPECT_EQ(env.run("[e.hasPointerCapture(), e.attachShadow() === e, e.getAnimations().length,"
                    " e.animate().onfinish, typeof e.animate().finished.then, e.scrollIntoView()].join()"),
            "false,true,0,,function,");
}

PAGE_TEST(Selectors, Table) {
  EnvPage env;
  ENV_READY(env);
  // ids() names each match by id, or by class if it has none, so the element with class 'sec
  // screen' shows as two words in the expected lists.
  env.run(
      "document.getElementById('root').innerHTML = '';"
      "const add = (parent, tag, cls, attrs) => { const e = document.createElement(tag);"
      "  if (cls) e.className = cls; for (const k in attrs || {}) e.setAttribute(k, attrs[k]);"
      "  parent.appendChild(e); return e; };"
      "const root = document.getElementById('root');"
      "const scr = add(root, 'div', 'sec screen');"
      "const wrap = add(scr, 'div', 'wrap');"
      "const deep = add(wrap, 'canvas', 'meter', { id: 'deep' });"
      "const direct = add(scr, 'canvas', '', { id: 'direct' });"
      "const off = add(root, 'div', 'ctl off', { id: 'off', 'data-k': '3' });"
      "const on = add(root, 'div', 'ctl', { id: 'on', 'data-k': '4', title: 'a b' });"
      "const ids = (sel) => document.querySelectorAll(sel).map((e) => e.id || e.className).join(' ');");
  // Of the pseudo-classes, :not(.x) filters. :hover, :first-child and :nth-child do not narrow the
  // result: off and on both match div:first-child, and deep matches canvas:nth-child(2) although
  // it is an only child.
  struct Case {
    const char* selector;
    const char* ids;
  } cases[] = {
      {".screen canvas", "deep direct"},
      {".screen > canvas", "direct"},
      {".screen>canvas", "direct"},
      {"div.screen   .wrap  >  canvas.meter", "deep"},
      {"div:not(.off).ctl", "on"},
      {"div.ctl:not(.off):hover", "on"},
      {"div:first-child", "root sec screen wrap off on"},
      {"canvas:nth-child(2)", "deep direct"},
      {"[data-k=\"3\"]", "off"},
      {"[data-k='4']", "on"},
      {"[data-k]", "off on"},
      {"div[title=\"a b\"]", "on"},
      {"#off, #on, #nothing", "off on"},
      {"*#deep", "deep"},
      {"CANVAS#direct", "direct"},
      {"body canvas", "deep direct"},
      {"html > body > div#root > div.ctl", "off on"},
      {"span", ""},
  };
  // jsQuote makes each selector a script string, which matters for those that contain quotes
  // themselves.
  for (const Case& c : cases) EXPECT_EQ(env.run("ids(" + qvtest::jsQuote(c.selector) + ")"), c.ids) << c.selector;
  // getElementsByTagName('*') counts the elements below root but not root: scr, wrap, deep,
  // direct, off and on make 6.
  EXPECT_EQ(env.run("[deep.matches('.wrap canvas'), deep.closest('.screen') === scr, deep.closest('.nope'),"
                    " scr.querySelector('canvas') === deep, document.getElementsByClassName('ctl').length,"
                    " scr.getElementsByTagName('CANVAS').length, root.getElementsByTagName('*').length].join()"),
            "true,true,,true,2,2,6");
}

// No backtracking: a descendant step takes the nearest ancestor that fits
// and does not try a farther one.
PAGE_TEST(Selectors, NearestAncestorOnly) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const outer = document.createElement('div'); outer.className = 'a';"
      "const inner = document.createElement('div'); inner.className = 'a'; outer.appendChild(inner);"
      "const leaf = document.createElement('i'); inner.appendChild(leaf);"
      "document.body.appendChild(outer);");
  // From leaf the nearest .a is inner, and its parent outer is an .a as well, so the chain holds.
  EXPECT_EQ(env.run("leaf.matches('.a > .a i')"), "true");
  EXPECT_EQ(env.run("leaf.matches('.a > div > i')"), "true");
  // The nearest .a is again inner, whose parent is outer and not body. outer itself would fit but
  // is not tried.
  EXPECT_EQ(env.run("leaf.matches('body > .a i')"), "false");
}

// Ids are compared as they are, whatever characters they hold.
PAGE_TEST(Selectors, GetElementByIdComparesTheId) {
  EnvPage env;
  ENV_READY(env);
  // trap has id a and class b, which is what '#a.b' means as a selector. A lookup that built a
  // selector from the id would find it in place of the element whose id is 'a.b'.
  env.run(
      "const mk = (id, cls) => { const e = document.createElement('div'); e.id = id;"
      "  if (cls) e.className = cls; document.body.appendChild(e); return e; };"
      "const trap = mk('a', 'b'); const dotted = mk('a.b'); const colon = mk('k0:Time');"
      "const spaced = mk('two words');");
  EXPECT_EQ(env.run("document.getElementById('a.b') === dotted"), "true");
  EXPECT_EQ(env.run("document.getElementById('k0:Time') === colon"), "true");
  EXPECT_EQ(env.run("document.getElementById('two words') === spaced"), "true");
  EXPECT_EQ(env.run("document.getElementById('a') === trap"), "true");
  // Elements without an id have an empty string there, yet an empty id finds none of them.
  EXPECT_EQ(env.run("document.getElementById('')"), "null");
  EXPECT_EQ(env.run("document.getElementById('root').tagName"), "DIV");
  EXPECT_EQ(env.run("document.getElementById('missing')"), "null");
}
