/*
 * Builds the JavaScript text that starts a page, either for a given file or for a numbered
 * catalogue entry. Both builders emit one immediately called function: its body is mostly fixed
 * text, and the caller's values follow as an argument list that must match the parameters in
 * order. Strings go in through quote, numbers mostly through fixed6, and JSON records through
 * record. The emitted script loads the page file first, then the optional insert between QV._stash
 * and QV._unstash, sets the globals and calls QV.boot last.
 */
#include "native/core/page/BootScript.h"

#include <charconv>
#include <cmath>

#include "native/core/page/Json.h"

namespace qvcore {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
static size_t utf8Length(const std::string& s, size_t i) {
  // Reads past the end give 0, which is below every continuation range, so a sequence cut off by
  // the end of the text fails without a separate length check.
  auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned b = at(i);
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
  // Leads 0xC0 and 0xC1 match no case, because they could only begin overlong forms. The raised
  // lower bounds after 0xE0 and 0xF0 reject overlong forms too, and the 0x8F limit after 0xF4
  // stops at U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (b == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;  // no surrogates
  if (b == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (b == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

std::string quote(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so decoding resumes at the very next one: a cut-off E2 82 gives
      // two replacement characters, while a valid character after a bad byte is kept.
      ++i;
    } else if (n == 3 && c == 0xE2 && uint8_t(text[i + 1]) == 0x80 &&
               (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
      out += uint8_t(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string fixed6(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[400];  // enough for any double in fixed notation
  // to_chars writes no terminating zero, so res.ptr marks the end. Digits past the sixth are
  // rounded away: 0.12345678 becomes 0.123457.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return std::string(buf, res.ptr);
}

// A record that passed the check, as an expression the script evaluates.
static std::string record(const std::string& json) {
  // The JSON is quoted a second time, as a string literal: {"a":1} is emitted as
  // JSON.parse("{\"a\":1}").
  return "JSON.parse(" + quote(isJsonObject(json) ? json : "{}") + ")";
}

// The page's own copy of the saved state. Own keys become plain data
// properties: Object.assign would turn a saved "__proto__" member into the
// copy's prototype, and it would never be saved again.
static const char kStateCopy[] = "  globalThis.__qvState = Object.fromEntries(Object.entries(state));\n";

std::string bootScript(const std::string& file, const std::string& name, const std::string& state,
                       const std::string& skin, double seed, const std::string& insertFile, double insertMix,
                       const std::string& extra) {
  std::string s;
  s += "(function (file, name, state, skin, seed, insertMix, extra) {\n";
  s += "  __qv.load(file);\n";
  if (!insertFile.empty()) s += "  QV._stash(); __qv.load(" + quote(insertFile) + "); QV._unstash();\n";
  // A skin is looked up only by a string name, as an own property: a record
  // whose toString or valueOf is not a function must not make the boot throw.
  s += "  const theme = (skin && typeof skin === 'object' && skin.vars ? skin : null) || "
       "(typeof skin === 'string' && Object.prototype.hasOwnProperty.call(QV_THEMES.byName, skin) ? "
       "QV_THEMES.byName[skin] : null) || QV_THEMES.curated[0];\n";
  s += "  globalThis.__qvName = name; globalThis.__qvNo = extra.no || '000'; globalThis.__qvTheme = theme; "
       "globalThis.__qvOwnSkin = theme.name;\n";
  // The copy is shallow: top-level keys are separate from the state handed to QV.boot, but nested
  // objects are shared with it.
  s += kStateCopy;
  s += "  QV.boot({ seed, index: extra.index || 0, no: extra.no || 0, name, original: !!extra.original, "
       "power: true, mix: { gain: 1, pan: 0 }, state, nativeControls: true, theme,\n";
  // A negative or NaN mix fails this test and boots without an insert, even if its file was loaded
  // above.
  s += "    insert: insertMix >= 0 ? { mix: insertMix, title: extra.insertTitle || 'Effect' } : null });\n";
  s += "})(";
  // The brace must be the very first character: a record with leading white space is passed as a
  // quoted name instead.
  bool skinRecord = !skin.empty() && skin[0] == '{' && isJsonObject(skin);
  s += quote(file) + ", ";
  s += quote(name) + ", ";
  s += record(state) + ", ";
  s += (skinRecord ? record(skin) : quote(skin)) + ", ";
  s += fixed6(seed) + ", ";
  s += (insertFile.empty() ? std::string("-1.000000") : fixed6(insertMix)) + ", ";
  s += record(extra);
  s += ");\n";
  return s;
}

std::string machineBootScript(int n, const std::string& state, const std::string& skin, const std::string& insertFile,
                              double insertMix) {
  std::string s;
  s += "(function (n, state, skin, insertMix) {\n";
  s += "  const registry = JSON.parse(__qv.read('public/machines/registry.json'));\n";
  s += "  const cat = QVCatalog.build(registry, Date.now());\n";
  // Numbers from 501 up name the bonus entries, whose indexes start at 500.
  s += "  const entry = n >= 501 ? cat.bonus.find(function (b) { return b.i === n - 1; }) : "
       "n >= 1 ? cat.catalog[n - 1] : undefined;\n";
  // Zero, negative and out-of-range numbers leave entry undefined and stop here, before any
  // machine file is loaded.
  s += "  if (!entry) throw new Error('No. ' + n + ' is not born yet');\n";
  s += "  __qv.load('public/machines/' + entry.arch.file);\n";
  if (!insertFile.empty())
    s += "  QV._stash(); __qv.load(" + quote("public/effects/fx/" + insertFile) + "); QV._unstash();\n";
  s += "  const theme = (typeof skin === 'string' && Object.prototype.hasOwnProperty.call(QV_THEMES.byName, skin) ? "
       "QV_THEMES.byName[skin] : null) || entry.theme;\n";
  // An entry without its own number gets its index plus one, padded to three digits: index 6 gives
  // "007".
  s += "  globalThis.__qvName = entry.name; globalThis.__qvNo = entry.no || String(entry.i + 1).padStart(3, '0'); "
       "globalThis.__qvTheme = theme; globalThis.__qvOwnSkin = entry.theme.name;\n";
  s += kStateCopy;
  s += "  QV.boot({ seed: entry.seed, index: entry.i, no: entry.no, name: entry.name, original: entry.original, "
       "power: true, mix: { gain: 1, pan: 0 }, state, nativeControls: true, theme,\n";
  s += "    insert: insertMix >= 0 ? { mix: insertMix } : null });\n";
  s += "})(";
  s += std::to_string(n) + ", ";
  s += record(state) + ", ";
  s += quote(skin) + ", ";
  s += insertFile.empty() ? std::string("-1") : fixed6(insertMix);
  s += ");\n";
  return s;
}

}  // namespace qvcore
