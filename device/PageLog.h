// Lines a page logs (its console, its errors, the core's own lines) go to
// the Max console as "qv.fx~: %s" and to the log file as "page: %s". A page
// that fails the same way on every frame would write sixty lines a second;
// a line equal to the one before is counted instead, and the count is
// written once the page says something else, once every ten seconds while
// the repeats go on, and when the page is gone.
#pragma once

#include <string>

class PageLog {
public:
  // One line from the page at steady-clock time nowMs.
  void line(const std::string& text, double nowMs);
  // Writes the count of repeats not yet written, and forgets the last line.
  void flush();

  static constexpr double kSummaryMs = 10000;

private:
  void write(const std::string& text);
  void summarise();

  std::string last_;
  bool haveLast_ = false;
  long repeats_ = 0;          // repeats of last_ not yet written
  double countingSince_ = 0;  // when repeats_ began
};
