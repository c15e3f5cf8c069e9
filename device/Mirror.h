// What the worker mirrors out of the page for the box: the control list,
// the skin colours and the settings, each read from the page as text.
#pragma once

#include <map>
#include <string>
#include <vector>

// One control of the page as the box mirrors it. x, y, w, h are the
// control's cell in the box, set by painting.
struct Ctl {
  std::string kind;  // knob, toggle, select, button or readout
  std::string key;   // e.g. "k0:Time"; what cc and press messages name
  std::string label;
  std::string sec;   // section name
  std::string text;  // value as the page shows it (a select: the chosen option)
  std::vector<std::string> options;
  double v = 0;  // 0 to 1
  double x = 0, y = 0, w = 0, h = 0;
};

// text cut at every sep: the text after the last separator is always the
// last field and empty fields count ("" is one empty field).
std::vector<std::string> split(const std::string& text, char sep);

// Control lines (seven TAB-separated fields each, lines joined by LF) to
// controls, in line order. Shorter lines and step grids are skipped.
std::vector<Ctl> parseControls(const std::string& text);

// Theme lines (key TAB value, joined by LF) to a map; a later key wins,
// lines that are not exactly two fields are skipped.
std::map<std::string, std::string> parseTheme(const std::string& text);

// Whether a page's answer to the settings probe is settings (a JSON object
// text) rather than an error text.
bool isSettings(const std::string& text);

// The longest settings text that is published. Max gets the state as one
// symbol, copied and compared on the main thread each time it changes, so
// a page whose settings grow without bound would stall Live; an effect's
// settings are its control values, a few KiB at most.
constexpr size_t kMaxPublishedSettings = size_t(64) << 10;

// Numbers in page source and JSON: always with a '.' decimal mark, whatever
// C locale the host has set. fixed() prints digits after the point, as
// "%.*f" does; general() prints like "%g".
std::string fixed(double v, int digits);
std::string general(double v);
