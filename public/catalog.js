// The machine catalogue: which machine is number N this week, with its name,
// skin, thought and birth time, worked out from a machine registry and the
// date alone, so every copy of the page agrees without asking anyone.
// Evaluated as a plain global script; it leaves one global, QVCatalog, and
// does nothing else until a machine page asks for a catalogue.
//
// Everything random comes from one seeded stream per entry, drawn in a fixed
// order: changing the order of the draws (or the word lists) renames every
// machine ever born, so both are part of the format.
var QVCatalog = (function () {
  'use strict';

  const WEEK = 604800000;
  const BONUS_BASE = 500;

  const ADJECTIVES = [
    'Velvet', 'Ferric', 'Hollow', 'Lunar', 'Rubber', 'Cobalt', 'Feral', 'Dusty', 'Glass', 'Paper',
    'Sour', 'Quiet', 'Brass', 'Tidal', 'Moth-eaten', 'Patient', 'Nervous', 'Sunken', 'Borrowed', 'Electric',
    'Woolen', 'Molten', 'Tiny', 'Enormous', 'Sleepy', 'Ancient', 'Orbital', 'Damp', 'Gilded', 'Static',
    'Wandering', 'Crooked', 'Polite', 'Feverish', 'Bioluminescent', 'Analog', 'Salted', 'Second-hand', 'Midnight', 'Clockwork'
  ];
  const NOUNS = [
    'Choir', 'Ratchet', 'Engine', 'Loom', 'Garden', 'Clock', 'Swarm', 'Organ', 'Kettle', 'Siphon',
    'Harp', 'Furnace', 'Lantern', 'Tide', 'Wheel', 'Bellows', 'Aviary', 'Observatory', 'Lighthouse', 'Mill',
    'Hive', 'Carousel', 'Barometer', 'Reliquary', 'Telegraph', 'Greenhouse', 'Metronome', 'Chapel', 'Abacus', 'Weathervane',
    'Aquarium', 'Pantograph', 'Gramophone', 'Kaleidoscope', 'Orrery', 'Foghorn', 'Seismograph', 'Music Box'
  ];
  const DEDICATIONS = [
    'Absent Birds', 'Slow Rivers', 'the Night Shift', 'Empty Rooms', 'Small Weather',
    'Lost Satellites', 'Late Trains', 'Insomniacs', 'Moths', 'Unsent Letters',
    'the Year 3000', 'Retired Robots', 'Lighthouse Keepers', 'Snails', 'People Who Hum',
    'Sunday Afternoons', 'Deep-Sea Fish', 'Ghosts', 'Abandoned Malls', 'the Last Bus',
    'Cats Asleep', 'Distant Thunder', 'Forgotten Passwords', 'Old Radios', 'Houseplants'
  ];
  const MARKS = ['II', 'III', 'IV', 'V', 'VI', 'VII', 'IX', 'XII'];

  // Bonus numbers: the first three of a week get a fraction after the
  // number of the week's machine, later ones a plus sign and their count.
  const BONUS_FRACTIONS = ['\u00bd', '\u00be', '\u215e'];

  // One 32-bit seeded stream; the same generator as the kit's.
  function mulberry32(seed) {
    let a = seed | 0;
    return function next() {
      a = (a + 0x6d2b79f5) | 0;
      let t = Math.imul(a ^ (a >>> 15), a | 1);
      t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  // 32-bit FNV-1a over UTF-16 code units; the same hash as the kit's.
  function hash32(text) {
    const s = String(text);
    let h = 2166136261;
    for (let i = 0; i < s.length; i++) {
      h ^= s.charCodeAt(i);
      h = Math.imul(h, 16777619);
    }
    return h >>> 0;
  }

  function pick(list, rand) {
    return list[Math.floor(rand() * list.length)];
  }

  // ---- birth clock ----

  // Midnight UTC of a date written year-month-day.
  function dayMs(text) {
    const parts = String(text).split('-');
    return Date.UTC(parseInt(parts[0], 10), parseInt(parts[1], 10) - 1, parseInt(parts[2], 10));
  }

  // Hours and minutes of a time written "hh:mm"; missing parts count as 0.
  function timeMs(text) {
    const parts = String(text || '').split(':');
    const hours = parseInt(parts[0], 10) || 0;
    const minutes = parseInt(parts[1], 10) || 0;
    return (hours * 60 + minutes) * 60000;
  }

  // One formatter per zone for the life of the page: making one is far
  // dearer than asking it. A zone the environment refuses is kept as null
  // and reads as UTC.
  const formatters = new Map();

  function formatterFor(tz) {
    if (!formatters.has(tz)) {
      let made = null;
      try {
        made = new Intl.DateTimeFormat('en-US', {
          timeZone: tz, hourCycle: 'h23',
          year: 'numeric', month: 'numeric', day: 'numeric',
          hour: 'numeric', minute: 'numeric', second: 'numeric'
        });
      } catch (e) {
        made = null;
      }
      formatters.set(tz, made);
    }
    return formatters.get(tz);
  }

  // The zone's wall clock minus UTC at instant ms, in ms (whole seconds).
  function zoneOffset(tz, ms) {
    if (tz === 'UTC') return 0;
    const formatter = formatterFor(tz);
    if (!formatter) return 0;
    const fields = {};
    const parts = formatter.formatToParts(new Date(ms));
    for (let i = 0; i < parts.length; i++) fields[parts[i].type] = parseInt(parts[i].value, 10);
    const wall = Date.UTC(fields.year, fields.month - 1, fields.day, fields.hour % 24, fields.minute, fields.second);
    return wall - Math.floor(ms / 1000) * 1000;
  }

  // Births happen every week at the registry's birth time on the wall clock
  // of its zone, so the hour holds across daylight-saving changes.
  function clock(reg) {
    const birth = (reg && reg.birth) || {};
    const tz = birth.tz || 'UTC';
    const time = birth.time || '00:00';
    const wallEpoch = dayMs(reg.epoch) + timeMs(birth.time);

    function offset(ms) {
      return zoneOffset(tz, ms);
    }

    // A wall-clock time written as if it were UTC, to the instant it names;
    // the second pass settles an offset that changes near that time.
    function instant(wall) {
      const first = wall - offset(wall);
      return wall - offset(first);
    }

    function weeksAt(ms) {
      return Math.max(0, Math.floor((ms + offset(ms) - wallEpoch) / WEEK));
    }

    function bornAt(k) {
      return instant(wallEpoch + k * WEEK);
    }

    return { tz: tz, time: time, epoch: instant(wallEpoch), weeksAt: weeksAt, bornAt: bornAt };
  }

  // ---- names, skins and thoughts ----

  // The first draw picks the form, the next ones its words, left to right.
  function generatedName(rand) {
    const k = rand();
    if (k < 0.32) {
      const adjective = pick(ADJECTIVES, rand);
      const noun = pick(NOUNS, rand);
      return adjective + ' ' + noun;
    }
    if (k < 0.52) {
      const noun = pick(NOUNS, rand);
      const dedication = pick(DEDICATIONS, rand);
      return noun + ' for ' + dedication;
    }
    if (k < 0.68) {
      const adjective = pick(ADJECTIVES, rand);
      const noun = pick(NOUNS, rand);
      const mark = pick(MARKS, rand);
      return adjective + ' ' + noun + ' Mk ' + mark;
    }
    if (k < 0.82) {
      const adjective = pick(ADJECTIVES, rand);
      const noun = pick(NOUNS, rand);
      return 'The ' + adjective + ' ' + noun;
    }
    const noun = pick(NOUNS, rand);
    const number = 1 + Math.floor(99 * rand());
    return noun + ' No. ' + number;
  }

  // Only the skins' own names count: a registry name such as "toString"
  // must not find the object's inherited members.
  function namedSkin(name) {
    const byName = QV_THEMES.byName;
    if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(byName, name)) return null;
    return byName[name];
  }

  // A debut in a skin of its own keeps it; otherwise a mutant now and then,
  // else a curated skin other than the previous entry's.
  function entrySkin(arch, original, previousName, rand) {
    const own = original ? namedSkin(arch.theme) : null;
    if (own) return own;
    if (rand() < 0.3) return QV_THEMES.mutant(rand);
    const choices = QV_THEMES.curated.filter(function notPrevious(skin) {
      return skin.name !== previousName;
    });
    return pick(choices, rand);
  }

  function linesOf(arch) {
    const lines = arch.thoughts;
    return Array.isArray(lines) && lines.length > 0 ? lines : [''];
  }

  function entryThought(arch, original, rand) {
    const lines = linesOf(arch);
    return original ? lines[0] : pick(lines, rand);
  }

  // ---- the catalogue ----

  function byDebut(a, b) {
    if (a.debut !== b.debut) return a.debut - b.debut;
    // By UTF-16 code units, not by locale: every runtime sorts alike.
    const x = String(a.id);
    const y = String(b.id);
    return x < y ? -1 : x > y ? 1 : 0;
  }

  function debutAt(archetypes, i) {
    for (let j = 0; j < archetypes.length; j++) {
      if (archetypes[j].debut === i) return archetypes[j];
    }
    return null;
  }

  // The archetypes already shown before index i, leaving out the recent
  // ones while any others remain.
  function poolAt(archetypes, i, recent) {
    const shown = archetypes.filter(function before(a) { return a.debut < i; });
    const fresh = shown.filter(function notRecent(a) { return recent.indexOf(a.id) < 0; });
    return fresh.length > 0 ? fresh : shown;
  }

  function makeEntry(i, archetypes, recent, previousName, genesis, clk) {
    const seed = hash32('quivern:' + i);
    const rand = mulberry32(seed);
    let arch = debutAt(archetypes, i);
    const original = arch !== null;
    if (!original) {
      const pool = poolAt(archetypes, i, recent);
      if (pool.length === 0) throw new Error('catalogue: no machine archetype for entry ' + i);
      arch = pick(pool, rand);
    }
    const name = original ? arch.title : generatedName(rand);
    const theme = entrySkin(arch, original, previousName, rand);
    const thought = entryThought(arch, original, rand);
    let born;
    if (original && arch.liveFrom) born = dayMs(arch.liveFrom);
    else if (i < genesis) born = clk.epoch;
    else born = clk.bornAt(i - genesis + 1);
    return { i: i, seed: seed, arch: arch, original: original, name: name, theme: theme, thought: thought, born: born };
  }

  function bonusNumber(after, m) {
    const week = String(after).padStart(3, '0');
    return m <= BONUS_FRACTIONS.length ? week + BONUS_FRACTIONS[m - 1] : week + '+' + m;
  }

  // Bonus machines dropped so far. A bonus not yet dropped, or without a
  // file, is left out but keeps its place in the numbering 500 + k.
  function bonusEntries(reg, genesis, clk, nowMs) {
    const list = Array.isArray(reg.bonus) ? reg.bonus : [];
    const perWeek = {};
    const out = [];
    for (let k = 0; k < list.length; k++) {
      const b = list[k];
      const dropped = Date.parse(b.dropped);
      if (!(dropped <= nowMs) || !b.file) continue;
      const after = genesis + clk.weeksAt(dropped);
      const m = (perWeek[after] || 0) + 1;
      perWeek[after] = m;
      const seed = hash32('bonus:' + b.id);
      const theme = namedSkin(b.theme) || QV_THEMES.curated[seed % QV_THEMES.curated.length];
      out.push({
        i: BONUS_BASE + k, seed: seed, arch: b, original: true, bonus: true,
        name: b.title, theme: theme, thought: linesOf(b)[0], born: dropped,
        after: after, pos: after - 1 + m / 5, no: bonusNumber(after, m)
      });
    }
    return out;
  }

  function build(reg, nowMs) {
    const clk = clock(reg);
    const genesis = Number(reg.genesis) || 0;
    const weeks = clk.weeksAt(nowMs);
    const count = genesis + weeks;
    const archetypes = (Array.isArray(reg.archetypes) ? reg.archetypes : []).slice().sort(byDebut);
    const keep = Math.min(4, archetypes.length - 1);
    const recent = [];
    const catalog = [];
    let previousName = null;
    for (let i = 0; i < count; i++) {
      const entry = makeEntry(i, archetypes, recent, previousName, genesis, clk);
      recent.push(entry.arch.id);
      while (recent.length > Math.max(0, keep)) recent.shift();
      previousName = entry.theme.name;
      catalog.push(entry);
    }
    return {
      catalog: catalog, count: count, epoch: clk.epoch, weeks: weeks,
      archetypes: archetypes, bonus: bonusEntries(reg, genesis, clk, nowMs)
    };
  }

  return {
    build: build, clock: clock, mulberry32: mulberry32, hash32: hash32,
    WEEK: WEEK, BONUS_BASE: BONUS_BASE
  };
})();
