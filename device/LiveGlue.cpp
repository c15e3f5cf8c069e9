#include "device/LiveGlue.h"

// Control line: kind, key, label, sec, v (toFixed(4), empty when null),
// text, options joined by U+001F; seven TAB-separated fields, each cleaned
// so that no TAB, LF or U+001F inside can shift a field or forge a line.
//
// Tempo anchor: the page's wall-clock time (s) at which beat 0 falls. While
// playing it follows the host's position, gliding by 5% of the error unless
// the error is above 60 ms or the tempo changed (then it jumps); while
// stopped a tempo change keeps the beat reached at this moment. A tempo
// message goes to the page only when the tempo or the anchor's 2-decimal
// form changed.
const char* const kLiveGlue = R"js((function () {
  var g = globalThis;
  var SEPARATORS = /[\t\n\u001f]/;
  var ALL_SEPARATORS = /[\t\n\u001f]/g;
  // Asked every 90 ms of every field: a text without separators, nearly
  // all of them, is kept as it is without a replace.
  function clean(v) {
    if (v === null || v === undefined) return '';
    var s = String(v);
    return SEPARATORS.test(s) ? s.replace(ALL_SEPARATORS, ' ') : s;
  }
  function deliver(m) {
    if (typeof g.__qvDeliver === 'function') g.__qvDeliver(m);
  }
  g.__qvLive = { bpm: 0, anchor: 0, sent: '' };
  g.__qvLiveCtl = function () {
    deliver({ qv: 'controls', native: true });
    var list = Array.isArray(g.__qvControls) ? g.__qvControls : [];
    var lines = [];
    for (var i = 0; i < list.length; i++) {
      var c = list[i] || {};
      var v = c.v === null || c.v === undefined ? '' : clean(Number(c.v).toFixed(4));
      var options = Array.isArray(c.options) ? c.options.map(clean).join('\u001f') : '';
      lines.push([clean(c.kind), clean(c.key), clean(c.label), clean(c.sec), v, clean(c.text), options].join('\t'));
    }
    return lines.join('\n');
  };
  g.__qvLiveTheme = function () {
    var t = g.__qvTheme;
    var vars = t && t.vars ? t.vars : {};
    return Object.keys(vars).map(function (k) { return k + '\t' + vars[k]; }).join('\n');
  };
  g.__qvLiveClock = function (bpm, beats, playing) {
    var live = g.__qvLive;
    var wall = (performance.timeOrigin + performance.now()) / 1000;
    if (!(bpm > 0)) return;
    if (playing) {
      var a = wall - beats * 60 / bpm;
      if (!live.anchor || Math.abs(a - live.anchor) > 0.06 || bpm !== live.bpm) live.anchor = a;
      else live.anchor += (a - live.anchor) * 0.05;
    } else if (!live.anchor) {
      live.anchor = wall;
    } else if (live.bpm && bpm !== live.bpm) {
      live.anchor = wall - (wall - live.anchor) * live.bpm / bpm;
    }
    live.bpm = bpm;
    var key = String(bpm) + '@' + live.anchor.toFixed(2);
    if (key !== live.sent) {
      live.sent = key;
      deliver({ qv: 'tempo', bpm: bpm, anchor: live.anchor });
    }
  };
})();
)js";
