#include "library/registry.h"

#include <locale>
#include <sstream>
#include <string_view>

#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <quickjs.h>

#include "library/files.h"
#include "native/core/page/CLocale.h"

namespace {

// Given the registry object: the entries that have a file and are released
// by now (no release time, or one that parses to a moment not after now),
// sorted by number, one line each of no, id, file, title (the id when there
// is none) and theme, joined by TAB. An unparsable release keeps the entry
// out, since NaN <= now is false. An entry with a TAB, LF or NUL inside one
// of these fields is dropped: it would shift the fields, forge a line or cut
// the listing short.
constexpr char kListFilter[] = R"js((function (r) {
  var now = Date.now();
  return (r.effects || [])
    .filter(function (e) {
      return !!(e && e.file) && (!e.release || Date.parse(e.release) <= now);
    })
    .sort(function (a, b) { return a.no - b.no; })
    .map(function (e) {
      return [e.no, e.id, e.file, e.title || e.id, e.theme || ''].join('\t');
    })
    .filter(function (line) {
      return line.split('\t').length === 5 && line.indexOf('\n') < 0 && line.indexOf('\u0000') < 0;
    })
    .join('\n');
}))js";

// Text cut at every sep; empty fields count ("a\t\tb" is three fields).
std::vector<std::string_view> cut(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A registry may come from the cache, so its file names are checked before
// they are joined to the effect folder: letters, digits, '-', '_' and '.'
// only, never "..", and no reserved name.
bool plainFileName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos || isReservedName(name)) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The script's number text ("12.5", "1e+21") read the same under every C
// locale: a host may have set one whose decimal mark is a comma. 0 when the
// text is not a number.
double parseNumber(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double v = 0;
  if (!(in >> v)) return 0;
  return v;
}

void dropException(JSContext* ctx) { JS_FreeValue(ctx, JS_GetException(ctx)); }

using qvcore::CLocaleScope;

// The stack a filter may use, counted from where jsEval is called: our
// filters need a few KiB, and the engine's check stops a script well
// before it could overflow the smallest stack a caller's thread has (the
// engine's own default, 1 MiB, is more than a thread has on macOS).
constexpr size_t kEvalStackBytes = size_t(256) << 10;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool isReservedName(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  // Windows also ignores spaces at the end of that part: "nul .js" is nul.
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = lowerAscii(c);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

bool jsonNestsWithin(std::string_view json, int levels) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); i++) {
    char c = json[i];
    if (inString) {
      if (c == '\\')
        i++;  // an escaped character never ends the string
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > levels) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;  // a stray closer is an error the parser stops at; it never lowers the count below 0
    }
  }
  return true;
}

std::string jsEval(const std::string& filter, const std::string& json) {
  if (!jsonNestsWithin(json, kMaxJsonDepth)) return {};
  CLocaleScope cLocale;
  JSRuntime* rt = JS_NewRuntime();
  if (!rt) return {};
  JS_SetMaxStackSize(rt, kEvalStackBytes);
  JSContext* ctx = JS_NewContext(rt);
  if (!ctx) {
    JS_FreeRuntime(rt);
    return {};
  }
  std::string out;
  // Both texts are NUL-terminated as the engine expects (std::string is).
  JSValue data = JS_ParseJSON(ctx, json.c_str(), json.size(), "<json>");
  if (JS_IsException(data)) {
    dropException(ctx);
  } else {
    JSValue fn = JS_Eval(ctx, filter.c_str(), filter.size(), "<fx>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(fn)) {
      dropException(ctx);
    } else {
      JSValue result = JS_Call(ctx, fn, JS_UNDEFINED, 1, &data);
      if (JS_IsException(result)) {
        dropException(ctx);
      } else if (const char* s = JS_ToCString(ctx, result)) {
        out = s;
        JS_FreeCString(ctx, s);
      } else {
        dropException(ctx);
      }
      JS_FreeValue(ctx, result);
    }
    JS_FreeValue(ctx, fn);
  }
  JS_FreeValue(ctx, data);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  return out;
}

std::vector<Fx> listEffects() {
  std::vector<Fx> list;
  std::string registry = readAny("public/effects/fx/registry.json");
  if (registry.empty()) return list;
  std::string text = jsEval(kListFilter, registry);
  for (std::string_view line : cut(text, '\n')) {
    std::vector<std::string_view> f = cut(line, '\t');
    // The filter already drops entries whose fields hold a TAB or LF; a line
    // that still has another field count is not read with shifted fields.
    if (f.size() != 5 || !plainFileName(f[2])) continue;
    Fx fx;
    fx.no = parseNumber(f[0]);
    fx.id = std::string(f[1]);
    fx.file = std::string(f[2]);
    fx.title = std::string(f[3]);
    fx.theme = std::string(f[4]);
    list.push_back(std::move(fx));
  }
  return list;
}
