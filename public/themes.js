// Skins: named sets of seventeen colours that dress the kit's page, the effect
// screens and the device box, plus a generator of "mutant" skins from a random
// stream. Evaluated as a plain global script; it leaves one global, QV_THEMES,
// and does nothing else.
//
// Every record is {name, label, vars}; vars holds the seventeen variables in
// one fixed order (page ... screen-dim), each a CSS colour written #rgb or
// #rrggbb. Short forms are kept as written: readers expand them.
var QV_THEMES = (function () {
  'use strict';

  var skins = {
    live: {
      name: 'live', label: 'Live',
      vars: {
        page: '#cdb8f0', 'page-ink': '#2a1f3d', dev: '#b4b4b4', head: '#bebebe', line: '#9a9a9a',
        ink: '#111', dim: '#4a4a4a', accent: '#ffad1f', accent2: '#12dcef', 'accent-ink': '#111',
        track: '#3b3b3b', field: '#d6d6d6', 'field-ink': '#111',
        screen: '#1c1c1c', 'screen-ink': '#12dcef', 'screen-alt': '#ffad1f', 'screen-dim': '#3a3a3a'
      }
    },
    phosphor: {
      name: 'phosphor', label: 'Phosphor',
      vars: {
        page: '#07110a', 'page-ink': '#7dffa8', dev: '#111a13', head: '#16221a', line: '#243427',
        ink: '#b9ffcf', dim: '#5e8a6a', accent: '#ffb000', accent2: '#39ff7a', 'accent-ink': '#031007',
        track: '#24342a', field: '#0b130d', 'field-ink': '#b9ffcf',
        screen: '#020805', 'screen-ink': '#39ff7a', 'screen-alt': '#ffb000', 'screen-dim': '#12301c'
      }
    },
    bakelite: {
      name: 'bakelite', label: 'Bakelite',
      vars: {
        page: '#2b1d15', 'page-ink': '#efe2c4', dev: '#e9dfc8', head: '#ddd0b3', line: '#c2b292',
        ink: '#2b1a10', dim: '#7a634c', accent: '#c8401c', accent2: '#2f6b5e', 'accent-ink': '#fff8ea',
        track: '#b8a689', field: '#f6efdd', 'field-ink': '#2b1a10',
        screen: '#24170f', 'screen-ink': '#ffbf5a', 'screen-alt': '#ff6a3d', 'screen-dim': '#4a3424'
      }
    },
    riso: {
      name: 'riso', label: 'Riso',
      vars: {
        page: '#f1ece1', 'page-ink': '#1d3fbb', dev: '#fffdf7', head: '#f6f1e4', line: '#d9d2c2',
        ink: '#1d3fbb', dim: '#6b7bb8', accent: '#ff4f9a', accent2: '#1d3fbb', 'accent-ink': '#ffffff',
        track: '#e2dccd', field: '#ffffff', 'field-ink': '#1d3fbb',
        screen: '#1d3fbb', 'screen-ink': '#fffdf7', 'screen-alt': '#ff4f9a', 'screen-dim': '#3553c8'
      }
    },
    midnight: {
      name: 'midnight', label: 'Midnight',
      vars: {
        page: '#070a1c', 'page-ink': '#c9d0ff', dev: '#151b3d', head: '#1b2249', line: '#28326a',
        ink: '#dfe4ff', dim: '#7d87c4', accent: '#ff3d9a', accent2: '#3df5e0', 'accent-ink': '#fff',
        track: '#2a3470', field: '#0d1230', 'field-ink': '#dfe4ff',
        screen: '#05071a', 'screen-ink': '#3df5e0', 'screen-alt': '#ff3d9a', 'screen-dim': '#1c2350'
      }
    },
    sulfur: {
      name: 'sulfur', label: 'Sulfur',
      vars: {
        page: '#1a1a12', 'page-ink': '#f2d633', dev: '#f2d633', head: '#e8cb22', line: '#c9ae12',
        ink: '#141414', dim: '#5b5110', accent: '#141414', accent2: '#e0301e', 'accent-ink': '#f2d633',
        track: '#b99f12', field: '#fff5b0', 'field-ink': '#141414',
        screen: '#141414', 'screen-ink': '#f2d633', 'screen-alt': '#e0301e', 'screen-dim': '#3a3510'
      }
    },
    lab: {
      name: 'lab', label: 'Laboratory',
      vars: {
        page: '#dde2e6', 'page-ink': '#1b1f23', dev: '#f7f8f9', head: '#eef0f2', line: '#d5d9dd',
        ink: '#1b1f23', dim: '#8a9299', accent: '#ff3b30', accent2: '#0a84ff', 'accent-ink': '#fff',
        track: '#d5d9dd', field: '#ffffff', 'field-ink': '#1b1f23',
        screen: '#e9edf0', 'screen-ink': '#1b1f23', 'screen-alt': '#ff3b30', 'screen-dim': '#c7cdd2'
      }
    },
    moss: {
      name: 'moss', label: 'Moss',
      vars: {
        page: '#0f160e', 'page-ink': '#e9e4cf', dev: '#2d3a2a', head: '#344331', line: '#445640',
        ink: '#e9e4cf', dim: '#9aa58b', accent: '#ff9d6b', accent2: '#c6e86b', 'accent-ink': '#1b1b1b',
        track: '#1d261b', field: '#1d261b', 'field-ink': '#e9e4cf',
        screen: '#121a11', 'screen-ink': '#c6e86b', 'screen-alt': '#ff9d6b', 'screen-dim': '#263224'
      }
    },
    ivory: {
      name: 'ivory', label: 'Ivory Tower',
      vars: {
        page: '#4a4038', 'page-ink': '#f4ecdc', dev: '#f4ecdc', head: '#eae0cc', line: '#d4c7ad',
        ink: '#2c2620', dim: '#8c7f6c', accent: '#3a6ea5', accent2: '#c9772e', 'accent-ink': '#fff',
        track: '#d9ccb2', field: '#fffaf0', 'field-ink': '#2c2620',
        screen: '#2c2620', 'screen-ink': '#f4ecdc', 'screen-alt': '#c9772e', 'screen-dim': '#4d433a'
      }
    },
    ultraviolet: {
      name: 'ultraviolet', label: 'Ultraviolet',
      vars: {
        page: '#12001f', 'page-ink': '#e2c6ff', dev: '#24073b', head: '#2d0b49', line: '#45176b',
        ink: '#efdcff', dim: '#a07cc2', accent: '#d4ff3a', accent2: '#b26bff', 'accent-ink': '#12001f',
        track: '#3a1460', field: '#1a042c', 'field-ink': '#efdcff',
        screen: '#0b0014', 'screen-ink': '#d4ff3a', 'screen-alt': '#ff5ed8', 'screen-dim': '#2b0e47'
      }
    },
    textmode: {
      name: 'textmode', label: 'Text Mode',
      vars: {
        page: '#1b1f4a', 'page-ink': '#efe6cf', dev: '#e3d9c3', head: '#d8ccb1', line: '#b8ab90',
        ink: '#1b1f4a', dim: '#6c6a8a', accent: '#f2542d', accent2: '#1f9bdc', 'accent-ink': '#fffaf0',
        track: '#c2b597', field: '#f5efe0', 'field-ink': '#1b1f4a',
        screen: '#0a1fa8', 'screen-ink': '#e8e8e8', 'screen-alt': '#ffd23f', 'screen-dim': '#2236c0'
      }
    },
    council: {
      name: 'council', label: 'Council',
      vars: {
        page: '#24251f', 'page-ink': '#e4dfcf', dev: '#a8a59b', head: '#b4b1a6', line: '#8b887e',
        ink: '#1c1d1a', dim: '#55544c', accent: '#ff8a1c', accent2: '#2f5d4a', 'accent-ink': '#1c1d1a',
        track: '#7d7a70', field: '#cbc8bc', 'field-ink': '#1c1d1a',
        screen: '#12231c', 'screen-ink': '#ffb35c', 'screen-alt': '#f2df4a', 'screen-dim': '#2c4a3d'
      }
    }
  };

  // Dealt at random by the catalogue; live comes first and is the default.
  var curated = [
    skins.live, skins.phosphor, skins.bakelite, skins.riso, skins.midnight, skins.sulfur,
    skins.lab, skins.moss, skins.ivory, skins.ultraviolet, skins.textmode
  ];
  // Chosen by name only, never at random.
  var extra = [skins.council];
  var all = curated.concat(extra);

  // No prototype, so a registry name such as "toString" finds nothing.
  var byName = Object.create(null);
  all.forEach(function (t) { byName[t.name] = t; });

  function hex2(x) {
    var v = Math.round(x * 255);
    return (v < 16 ? '0' : '') + v.toString(16);
  }

  // CSS HSL to #rrggbb: h in degrees (any non-negative value, wraps at 360),
  // s and l in percent.
  function hsl(h, s, l) {
    s /= 100;
    l /= 100;
    var a = s * Math.min(l, 1 - l);
    function f(n) {
      var k = (n + h / 30) % 12;
      return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    }
    return '#' + hex2(f(0)) + hex2(f(8)) + hex2(f(4));
  }

  // A new skin from rand (a function returning [0, 1) per call). The five
  // draws are taken in a fixed order, so one seeded stream always gives the
  // same skin.
  function mutant(rand) {
    var h = Math.floor(360 * rand());
    var dark = rand() < 0.55;
    var a1 = h + 140 + Math.floor(80 * rand());
    var a2 = h + 200 + Math.floor(60 * rand());
    var ds = 8 + Math.floor(22 * rand());
    // Body colours as [hue, saturation, lightness], dark body then light body.
    var body = dark ? {
      page: [h, ds, 5], 'page-ink': [h, 40, 82], dev: [h, ds, 15], head: [h, ds, 19],
      line: [h, ds, 26], ink: [h, 25, 90], dim: [h, 15, 60], track: [h, ds, 28],
      field: [h, ds, 10], 'field-ink': [h, 25, 90], screen: [h, ds, 6], 'screen-dim': [h, ds + 10, 20]
    } : {
      page: [h + 30, 30, 30], 'page-ink': [h, 30, 92], dev: [h, ds, 80], head: [h, ds, 85],
      line: [h, ds, 66], ink: [h, 30, 10], dim: [h, 15, 35], track: [h, ds, 58],
      field: [h, ds, 92], 'field-ink': [h, 30, 10], screen: [h, 30, 10], 'screen-dim': [h, 25, 22]
    };
    var accents = {
      accent: [a1, 95, 58], accent2: [a2, 90, 60], 'accent-ink': [h, 30, 8],
      'screen-ink': [a2, 95, 66], 'screen-alt': [a1, 100, 62]
    };
    var keys = [
      'page', 'page-ink', 'dev', 'head', 'line', 'ink', 'dim', 'accent', 'accent2', 'accent-ink',
      'track', 'field', 'field-ink', 'screen', 'screen-ink', 'screen-alt', 'screen-dim'
    ];
    var vars = {};
    keys.forEach(function (k) {
      var c = body[k] || accents[k];
      vars[k] = hsl(c[0], c[1], c[2]);
    });
    return { name: 'mutant-' + h, label: 'Mutant ' + h + '\u00b0', vars: vars };
  }

  return { curated: curated, extra: extra, all: all, byName: byName, mutant: mutant };
})();
