// The effect registry and the list of released effects.
#pragma once

#include <string>
#include <string_view>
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

// Whether a registry's file name is one no system may take as an effect
// file: a name that begins with a dot (the cache folder's temporary files
// have that form, and Unix hides such names), or whose part before the
// first dot is a Windows device name in any case (con, prn, aux, nul,
// com1 to com9, lpt1 to lpt9), which Windows opens as the device in every
// folder, whatever follows. The same registry serves every system, so such
// an entry is refused on all of them.
bool isReservedName(std::string_view name);

// How deep the JSON data jsEval parses may nest. A registry needs four
// levels (the registry, its effects, an entry, an entry's thoughts), the
// site's descriptor one. The engine parses by recursion, a level of the
// caller's stack per level of nesting, so deeper data is refused before it
// is parsed: 2 MiB of '[' would run a thread out of stack first.
constexpr int kMaxJsonDepth = 16;

// Whether the arrays and objects of json nest at most levels deep, counted
// outside its strings. Text that is not JSON is counted the same way, and
// never as less deep than the parser would go into it before it failed.
bool jsonNestsWithin(std::string_view json, int levels);

// Runs filter (the text of a function expression) in a fresh script runtime
// over json, which is parsed as data and never run, and returns the result as
// text; empty on any failure, and when json nests deeper than kMaxJsonDepth.
// Any thread, however small its stack: the engine stops a script long before
// it could overflow the 512 KiB a thread may have (on macOS).
std::string jsEval(const std::string& filter, const std::string& json);

// The effects released by now, sorted by number; empty when the registry is
// missing or unreadable. Read afresh on every call. Any thread.
std::vector<Fx> listEffects();
