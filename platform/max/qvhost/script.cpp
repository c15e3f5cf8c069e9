/*
 * Turns script text into lines of words, checks what each line does, and hands the work to the
 * host as timed actions. parseScript only splits and times the lines; actionOf, reached through
 * scheduleLine or ScriptPlayer::start, checks a command and binds it to a closure that runs when
 * the host's clock reaches it. The player cuts a script into parts at each "when" and schedules
 * only the first. The caller must then alternate between advancing the host and calling poll,
 * which looks through the host's recorded outlet messages and schedules the next part once the
 * awaited one has come out.
 */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Refuses trailing characters ("12px"), "nan", "inf" and what overflows to infinity, such as
// 1e999. v is written even when the result is false.
static bool number(const std::string& s, double& v) {
  char* end = nullptr;
  v = strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0 && std::isfinite(v);
}

// Appends to `out` without clearing it, so one list can gather several texts; on an error the
// lines before the bad one stay in it. Blank and # lines are counted too, so the numbers in
// messages match the file.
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
      // At least three words are required, so a command is still there once "at" and its time are
      // erased: "at 0.5 menu 3" leaves words "menu", "3", time 0.5 and the text "menu 3".
      if (l.words.size() < 3 || !number(l.words[1], l.time) || l.time < 0) {
        if (error) *error = "line " + std::to_string(lineNo) + ": \"at\" wants a time of 0 or more and a command";
        return false;
      }
      // words and quoted run in parallel, index by index, so both lose the same two entries.
      l.words.erase(l.words.begin(), l.words.begin() + 2);
      l.quoted.erase(l.quoted.begin(), l.quoted.begin() + 2);
      // the text after "at T"
      size_t p = first;
      for (int k = 0; k < 2; k++) {
        while (p < raw.size() && !isspace(static_cast<unsigned char>(raw[p]))) p++;
        while (p < raw.size() && isspace(static_cast<unsigned char>(raw[p]))) p++;
      }
      rest = raw.substr(p);
      if (l.words[0] == "when" && !l.quoted[0]) {
        if (error) *error = "line " + std::to_string(lineNo) + ": \"when\" takes no time; it waits for its message";
        return false;
      }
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

static std::string linePrefix(const ScriptLine& line) {
  // Line number 0 marks a line that came from no file, as run() sets it for command-line lines;
  // its messages get no prefix.
  return line.lineNo ? "line " + std::to_string(line.lineNo) + ": " : std::string();
}

// A quoted first word is never a command, so a message that shares a command's name can still be
// sent to the box by quoting it.
static bool isCommand(const ScriptLine& line, const char* name) {
  return !line.words.empty() && !line.quoted[0] && line.words[0] == name;
}

// What a line does, checked. A line skipped with a warning leaves `action`
// empty.
static bool actionOf(Host& host, const ScriptLine& line, std::function<void()>& action, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = linePrefix(line) + why;
    return false;
  };
  action = nullptr;
  if (line.words.empty()) return fail("empty command");
  const std::string& cmd = line.words[0];
  bool quotedCmd = line.quoted[0];
  if (isCommand(line, "when") || isCommand(line, "end")) return fail("\"" + cmd + "\" belongs to a whole run");
  if (!quotedCmd && (cmd == "mousedown" || cmd == "mousedrag" || cmd == "mouseup" || cmd == "mousemove")) {
    double x = 0, y = 0;
    long mods = 0;
    std::string bad;
    // True only when both words read as numbers and at least one isn't finite: "nan 5" is skipped
    // with a warning, while "abc 5" falls through to the error below.
    if (line.words.size() >= 3 && isNumberText(line.words[1]) && isNumberText(line.words[2]) &&
        !(number(line.words[1], x) && number(line.words[2], y))) {
      // NaN or an infinity: no place in the box, but no reason to refuse the run.
      fprintf(stderr, "qvhost: %s%s at %s %s is no position; skipped\n", linePrefix(line).c_str(), cmd.c_str(),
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
    // The closure holds the host by reference and runs later, so the host must outlive it; the
    // other values are copied.
    action = [&host, kind, x, y, mods] { host.mouse(kind, x, y, mods); };
    return true;
  }
  if (!quotedCmd && cmd == "menu") {
    double id = 0;
    // The range is checked while id is still a double, which keeps the cast to int below defined;
    // 3.5 fails the floor test.
    if (line.words.size() != 2 || !number(line.words[1], id) || id != std::floor(id) || id < 0 || id > INT_MAX)
      return fail("menu wants one item id from 0 (dismisses) to 2147483647");
    action = [&host, id] { host.answerMenu(static_cast<int>(id)); };
    return true;
  }
  if (!quotedCmd && cmd == "paint") {
    if (line.words.size() != 2) return fail("paint wants one file name");
    std::string file = line.words[1];
    action = [&host, file] {
      // By now the run is under way and there is no caller to return false to, so a failure goes
      // to the host's error report.
      if (!host.paint() || !host.writePng(file)) host.error("could not paint the box into \"" + file + "\"");
    };
    return true;
  }
  std::vector<std::string> words = line.words;
  std::vector<bool> quoted = line.quoted;
  action = [&host, words, quoted] { host.sendWords(words, quoted); };
  return true;
}

bool scheduleLine(Host& host, const ScriptLine& line, std::string* error) {
  std::function<void()> action;
  if (!actionOf(host, line, action, error)) return false;
  if (action) host.schedule(line.time, std::move(action));
  return true;
}

// --- a whole script, waiting where it says "when" ---------------------------------

bool ScriptPlayer::start(Host& host, const std::vector<ScriptLine>& lines, double end, std::string* error) {
  host_ = &host;
  // There is always one more part than there are waits: parts_[k] holds the lines before
  // waits_[k], and the last part those after the final "when".
  parts_.assign(1, {});
  waits_.clear();
  for (const ScriptLine& l : lines) {
    if (isCommand(l, "when")) {
      if (l.words.size() < 2 || l.words.size() > 3) {
        if (error)
          *error = linePrefix(l) + "when wants a message selector and optionally the text its symbol begins with";
        return false;
      }
      waits_.push_back(l);
      parts_.emplace_back();
      continue;
    }
    // Dropped before its command is checked, so a mistake in a line past the end doesn't stop the
    // run.
    if (l.time > end) {
      fprintf(stderr, "qvhost: \"%s\" at %g s comes after the end (%g s); skipped\n", l.text.c_str(), l.time, end);
      continue;
    }
    std::function<void()> action;
    if (isCommand(l, "end")) {
      if (l.words.size() != 1) {
        if (error) *error = linePrefix(l) + "end takes nothing after it";
        return false;
      }
      // Captures this, so the player must stay where it is while the host can still run its
      // actions. The first "end" to run fixes the time; later ones change nothing.
      action = [this] {
        if (ended_) return;
        ended_ = true;
        endedAt_ = host_->now();
      };
    } else if (!actionOf(host, l, action, error)) {
      return false;
    }
    if (action) parts_.back().push_back(Timed{l.time, std::move(action), isCommand(l, "end")});
  }
  schedulePart(0, 0);
  return true;
}

// Schedules a part's lines, none before `from`. When a "when" follows, it
// starts watching at the time of the last of them, just before the lines
// due then: what those send counts, what came out before does not.
void ScriptPlayer::schedulePart(size_t part, double from) {
  // Times count from the start of the run, not from the "when". With from 2.0, lines at 1.5 and 3
  // run at 2.0 and 3, and watching for the next message begins at 3.
  double last = from;
  for (const Timed& t : parts_[part]) last = std::max(last, t.time);
  if (part < waits_.size())
    host_->schedule(last, [this] {
      armed_ = true;
      seen_ = host_->outlets().size();
    });
  for (const Timed& t : parts_[part]) {
    host_->schedule(std::max(t.time, from), t.action);
    // Keeps the earliest "end" scheduled so far; run() never advances the host beyond it.
    if (t.ends) endDue_ = std::min(endDue_, std::max(t.time, from));
  }
}

static bool awaited(const ScriptLine& when, const OutletEvent& e) {
  if (e.selector != when.words[1]) return false;
  if (when.words.size() < 3) return true;
  if (e.atoms.empty() || e.atoms[0].a_type != A_SYM || !e.atoms[0].a_w.w_sym) return false;
  // rfind from position 0 matches only at the start, so this is a prefix test: "load" accepts
  // "loaded" but not "reload".
  return std::string(e.atoms[0].a_w.w_sym->s_name).rfind(when.words[2], 0) == 0;
}

// Meets at most one "when" per call. After true, the caller should advance the host and poll
// again, since the released lines may themselves bring out the next awaited message.
bool ScriptPlayer::poll() {
  if (!armed_ || met_ >= waits_.size()) return false;
  const std::vector<OutletEvent> events = host_->outlets();
  for (size_t i = seen_; i < events.size(); i++) {
    if (!awaited(waits_[met_], events[i])) continue;
    armed_ = false;
    met_++;
    // Uses the message's own time, not the time of the poll. seen_ needs no update here: it is set
    // afresh when the next wait is armed.
    schedulePart(met_, events[i].time);
    return true;
  }
  seen_ = events.size();
  return false;
}

std::string ScriptPlayer::waitingFor() const {
  return met_ < waits_.size() ? linePrefix(waits_[met_]) + waits_[met_].text : std::string();
}

size_t ScriptPlayer::heldBack() const {
  // parts_[met_] is already scheduled, so counting starts one later: with part sizes 3, 2, 4 and
  // no wait met, 6 lines are held back. The "when" lines aren't counted.
  size_t n = 0;
  for (size_t k = met_ + 1; k < parts_.size(); k++) n += parts_[k].size();
  return n;
}

}  // namespace qvmax
