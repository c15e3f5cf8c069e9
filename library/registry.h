// The effect registry and the list of released effects.
#pragma once

#include <string>
#include <vector>

// One listed effect. title is the id when the registry has none; theme is
// empty when the registry names no skin.
struct Fx {
  double no = 0;  // catalogue number: 1 ... 15, 12.5 for the bonus
  std::string id;
  std::string file;  // a plain file name inside the effect folder
  std::string title;
  std::string theme;
};

// Runs filter (the text of a function expression) in a fresh script runtime
// over json, which is parsed as data and never run, and returns the result as
// text; empty on any failure. Any thread.
std::string jsEval(const std::string& filter, const std::string& json);

// The effects released by now, sorted by number; empty when the registry is
// missing or unreadable. Read afresh on every call. Any thread.
std::vector<Fx> listEffects();
