// Lines a page logs (its console, its errors, the core's own lines) go to
// the Max console as "qv.fx~: %s" and to the log file as "page: %s". A page
// that fails the same way on every frame would write sixty lines a second;
// a line equal to the one before is counted instead, and the count is
// written once the page says something else, once every ten seconds while
// the repeats go on, and when the page is gone.
//
// A page that logs a different line each time (a counter, a time, two
// errors taking turns) is limited instead: kBurstLines at once, then
// kLinesPerSecond, which is plenty to follow a page while debugging it but
// keeps a page in a loop from filling the disk and the Max console. The
// lines over the limit are counted, and the count is written with the next
// line that passes (at most once a second) and when the page is gone.
#pragma once

#include <string>

class PageLog {
public:
  // One line from the page at steady-clock time nowMs.
  void line(const std::string& text, double nowMs);
  // Writes the counts of repeats and of dropped lines not yet written, and
  // forgets the last line; the next page starts with a full allowance.
  void flush();

  // False: lines go to the log file only (a worker whose object is gone
  // says nothing more in the host).
  bool toConsole = true;

  static constexpr double kSummaryMs = 10000;
  static constexpr double kBurstLines = 200;
  static constexpr double kLinesPerSecond = 50;
  static constexpr double kDropNoteMs = 1000;  // at most one dropped-lines line this often

private:
  bool allow(double nowMs);
  void write(const std::string& text);
  void summarise();
  void noteDropped();

  std::string last_;
  bool haveLast_ = false;
  long repeats_ = 0;          // repeats of last_ not yet written
  double countingSince_ = 0;  // when repeats_ began

  double allowance_ = kBurstLines;  // lines that may pass now
  double refilledAt_ = 0;           // when allowance_ was last topped up
  bool started_ = false;            // refilledAt_ is set
  long dropped_ = 0;                // lines dropped and not yet reported
  double notedAt_ = 0;              // when dropped lines were last reported
  bool noted_ = false;              // notedAt_ is set
};
