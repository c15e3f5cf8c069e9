// The host's script: one command per line, optionally timed.
//
//   # a comment
//   at 1.5 restore hill-signals|{"k0:Time":0.5}
//   at 2 macro 0 0.7
//   at 3 mousedown 500 80
//   at 3.1 mousedrag 500 60 shift
//   at 3.2 mouseup 500 60
//   menu 2
//   at 4 paint box-at-4s.png
//
// A line without "at T" happens at time 0. Words are separated by blanks; a
// word in double quotes (with \" and \\ inside) is one symbol. Host
// commands: mousedown, mousedrag, mouseup, mousemove X Y [shift] [cmd]
// [ctrl] [alt]; menu N (the item id the next pop-up returns, 0 dismisses;
// answers queue up in order); paint FILE.png. Any other line is a message
// to the object: integers become A_LONG, other numbers A_FLOAT, the rest
// symbols.
//
// Waiting for the object, in a whole run (ScriptPlayer):
//
//   restore counter|{}
//   when state counter|
//   effect invert
//   when state invert|
//   end
//
// "when SELECTOR [TEXT]" (no "at T") waits for a message SELECTOR on any
// outlet whose first argument is a symbol beginning with TEXT (without
// TEXT, any SELECTOR message). It watches from the time of the last line
// above it: what the lines due then send counts, what came out before
// does not. Each line below it runs at its own time or as soon as the
// message has come out (at the end of the main thread's step that ran
// it), whichever is later; the next "when" waits in turn. A message that
// never comes holds the rest back until the run ends at its length.
// "end" ends the run at its time: nothing due after it runs, and the
// output stops there. A script without "when" and "end" runs as it
// always did.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qvmax_words.h"

namespace qvmax {

class Host;

struct ScriptLine {
  double time = 0;
  int lineNo = 0;
  std::vector<std::string> words;  // the command and its arguments
  std::vector<bool> quoted;
  std::string text;  // as written, without "at T"
};

// Parses script text; blank lines and comments are skipped.
bool parseScript(const std::string& text, std::vector<ScriptLine>& out, std::string* error);

// Checks a line and schedules it on the host at its time. "when" and "end"
// belong to a whole run and are refused here.
bool scheduleLine(Host& host, const ScriptLine& line, std::string* error);

// Plays a script on a host through a run: the lines before the first
// "when" are scheduled at once, the lines after each "when" once its
// message has come out. The host outlives the player's use.
class ScriptPlayer {
public:
  ScriptPlayer() = default;
  ScriptPlayer(const ScriptPlayer&) = delete;  // the host's scheduled lines point at this one
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;
  // Checks every line and schedules those before the first "when"; lines
  // timed after `end` (the run's length) are skipped with a warning.
  bool start(Host& host, const std::vector<ScriptLine>& lines, double end, std::string* error);
  // Called on the main thread after each advance of the host: true when
  // the awaited message has come out and the lines after it are scheduled.
  bool poll();
  bool ended() const { return ended_; }
  // The time of the scheduled "end" line (infinity while none is): the
  // host is never advanced past it, so nothing due after it runs.
  double endDue() const { return endDue_; }
  double endedAt() const { return endedAt_; }  // host time of the "end" line
  // The "when" line still awaited ("line 3: when state x|"), and how many
  // lines it holds back; empty and 0 when nothing waits.
  std::string waitingFor() const;
  size_t heldBack() const;

private:
  struct Timed {
    double time = 0;
    std::function<void()> action;
    bool ends = false;  // the "end" line
  };
  void schedulePart(size_t part, double from);

  Host* host_ = nullptr;
  std::vector<std::vector<Timed>> parts_;  // the lines before the first "when", then after each
  std::vector<ScriptLine> waits_;          // the "when" lines
  size_t met_ = 0;                         // "when" lines whose message has come
  bool armed_ = false;                     // the awaited "when" watches: the last line above it is due
  size_t seen_ = 0;                        // outlet messages already looked at
  bool ended_ = false;
  double endedAt_ = 0;
  double endDue_ = std::numeric_limits<double>::infinity();
};

}  // namespace qvmax
