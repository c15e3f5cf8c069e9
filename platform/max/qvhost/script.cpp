#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ext.h"
#include "jpatcher_api.h"
#include "qvmax_host.h"
#include "qvmax_script.h"

namespace qvmax {

// Text strtod reads whole, finite or not ("nan", "inf" included).
static bool isNumberText(const std::string& s) {
  char* end = nullptr;
  strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0;
}

static bool number(const std::string& s, double& v) {
  char* end = nullptr;
  v = strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0 && std::isfinite(v);
}

bool parseScript(const std::string& text, std::vector<ScriptLine>& out, std::string* error) {
  size_t start = 0;
  int lineNo = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    start = end + 1;
    lineNo++;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    size_t first = raw.find_first_not_of(" \t");
    if (first == std::string::npos || raw[first] == '#') {
      if (end == text.size()) break;
      continue;
    }
    ScriptLine l;
    l.lineNo = lineNo;
    std::string err;
    if (!tokenize(raw, l.words, l.quoted, &err)) {
      if (error) *error = "line " + std::to_string(lineNo) + ": " + err;
      return false;
    }
    std::string rest = raw.substr(first);
    if (l.words[0] == "at" && !l.quoted[0]) {
      if (l.words.size() < 3 || !number(l.words[1], l.time) || l.time < 0) {
        if (error) *error = "line " + std::to_string(lineNo) + ": \"at\" wants a time of 0 or more and a command";
        return false;
      }
      l.words.erase(l.words.begin(), l.words.begin() + 2);
      l.quoted.erase(l.quoted.begin(), l.quoted.begin() + 2);
      // the text after "at T"
      size_t p = first;
      for (int k = 0; k < 2; k++) {
        while (p < raw.size() && !isspace(static_cast<unsigned char>(raw[p]))) p++;
        while (p < raw.size() && isspace(static_cast<unsigned char>(raw[p]))) p++;
      }
      rest = raw.substr(p);
    }
    l.text = rest;
    out.push_back(l);
    if (end == text.size()) break;
  }
  return true;
}

static bool modifiers(const std::vector<std::string>& words, size_t from, long& mods, std::string& bad) {
  mods = 0;
  for (size_t i = from; i < words.size(); i++) {
    const std::string& w = words[i];
    if (w == "shift")
      mods |= eShiftKey;
    else if (w == "cmd")
      mods |= eCommandKey;
    else if (w == "ctrl")
      mods |= eControlKey;
    else if (w == "alt")
      mods |= eAltKey;
    else {
      bad = w;
      return false;
    }
  }
  return true;
}

bool scheduleLine(Host& host, const ScriptLine& line, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = (line.lineNo ? "line " + std::to_string(line.lineNo) + ": " : std::string()) + why;
    return false;
  };
  if (line.words.empty()) return fail("empty command");
  const std::string& cmd = line.words[0];
  bool quotedCmd = line.quoted[0];
  if (!quotedCmd && (cmd == "mousedown" || cmd == "mousedrag" || cmd == "mouseup" || cmd == "mousemove")) {
    double x = 0, y = 0;
    long mods = 0;
    std::string bad;
    if (line.words.size() >= 3 && isNumberText(line.words[1]) && isNumberText(line.words[2]) &&
        !(number(line.words[1], x) && number(line.words[2], y))) {
      // NaN or an infinity: no place in the box, but no reason to refuse the run.
      fprintf(stderr, "qvhost: %s%s at %s %s is no position; skipped\n",
              line.lineNo ? ("line " + std::to_string(line.lineNo) + ": ").c_str() : "", cmd.c_str(),
              line.words[1].c_str(), line.words[2].c_str());
      return true;
    }
    if (line.words.size() < 3 || !number(line.words[1], x) || !number(line.words[2], y))
      return fail(cmd + " wants X and Y");
    if (!modifiers(line.words, 3, mods, bad)) return fail("unknown modifier \"" + bad + "\"");
    Mouse kind = cmd == "mousedown"   ? Mouse::Down
                 : cmd == "mousedrag" ? Mouse::Drag
                 : cmd == "mouseup"   ? Mouse::Up
                                      : Mouse::Move;
    host.schedule(line.time, [&host, kind, x, y, mods] { host.mouse(kind, x, y, mods); });
    return true;
  }
  if (!quotedCmd && cmd == "menu") {
    double id = 0;
    if (line.words.size() != 2 || !number(line.words[1], id) || id != std::floor(id) || id < 0 || id > INT_MAX)
      return fail("menu wants one item id from 0 (dismisses) to 2147483647");
    host.schedule(line.time, [&host, id] { host.answerMenu(static_cast<int>(id)); });
    return true;
  }
  if (!quotedCmd && cmd == "paint") {
    if (line.words.size() != 2) return fail("paint wants one file name");
    std::string file = line.words[1];
    host.schedule(line.time, [&host, file] {
      if (!host.paint() || !host.writePng(file)) host.error("could not paint the box into \"" + file + "\"");
    });
    return true;
  }
  std::vector<std::string> words = line.words;
  std::vector<bool> quoted = line.quoted;
  host.schedule(line.time, [&host, words, quoted] { host.sendWords(words, quoted); });
  return true;
}

}  // namespace qvmax
