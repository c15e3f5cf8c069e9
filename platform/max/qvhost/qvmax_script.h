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
#pragma once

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

// Checks a line and schedules it on the host at its time.
bool scheduleLine(Host& host, const ScriptLine& line, std::string* error);

}  // namespace qvmax
