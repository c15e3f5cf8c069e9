/*
 * Thins out a page's log lines before they are written. A line equal to the last one written is
 * only counted; a different one first settles that count, then must pass allow or is counted as
 * dropped. Both counts wait in the object until a later line or flush writes them out.
 */
#include "device/PageLog.h"

#include <algorithm>

#include "ext.h"
#include "library/log.h"

void PageLog::line(const std::string& text, double nowMs) {
  if (haveLast_ && text == last_) {
    if (repeats_++ == 0) countingSince_ = nowMs;
    if (nowMs - countingSince_ >= kSummaryMs) summarise();
    return;
  }
  summarise();
  if (!allow(nowMs)) {
    dropped_++;
    haveLast_ = false;  // a repeat of a line not written is no repeat
    return;
  }
  if (dropped_ > 0 && (!noted_ || nowMs - notedAt_ >= kDropNoteMs)) {
    noteDropped();
    noted_ = true;
    notedAt_ = nowMs;
  }
  last_ = text;
  haveLast_ = true;
  write(text);
}

void PageLog::flush() {
  summarise();
  noteDropped();
  last_.clear();
  haveLast_ = false;
  allowance_ = kBurstLines;
  // With started_ cleared, the next call to allow adds no refill for the time between pages.
  started_ = false;
  noted_ = false;
}

// A token bucket: kBurstLines full, topped up at kLinesPerSecond.
bool PageLog::allow(double nowMs) {
  // A gap of 20 ms earns one line: 20 * 50 / 1000 = 1. A time earlier than the last adds nothing.
  if (started_)
    allowance_ = std::min(kBurstLines, allowance_ + std::max(0.0, nowMs - refilledAt_) * kLinesPerSecond / 1000);
  started_ = true;
  refilledAt_ = nowMs;
  if (allowance_ < 1) return false;
  allowance_ -= 1;
  return true;
}

void PageLog::summarise() {
  if (repeats_ == 0) return;
  write("last message repeated " + std::to_string(repeats_) + (repeats_ == 1 ? " more time" : " more times"));
  repeats_ = 0;
}

void PageLog::noteDropped() {
  if (dropped_ == 0) return;
  write(std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines") + " dropped: more than " +
        std::to_string(int(kLinesPerSecond)) + " a second");
  dropped_ = 0;
}

void PageLog::write(const std::string& text) {
  if (toConsole) post("qv.fx~: %s", text.c_str());
  flog("page: %s", text.c_str());
}
