#include "device/PageLog.h"

#include "ext.h"
#include "library/log.h"

void PageLog::line(const std::string& text, double nowMs) {
  if (haveLast_ && text == last_) {
    if (repeats_++ == 0) countingSince_ = nowMs;
    if (nowMs - countingSince_ >= kSummaryMs) summarise();
    return;
  }
  summarise();
  last_ = text;
  haveLast_ = true;
  write(text);
}

void PageLog::flush() {
  summarise();
  last_.clear();
  haveLast_ = false;
}

void PageLog::summarise() {
  if (repeats_ == 0) return;
  write("last message repeated " + std::to_string(repeats_) + (repeats_ == 1 ? " more time" : " more times"));
  repeats_ = 0;
}

void PageLog::write(const std::string& text) {
  post("qv.fx~: %s", text.c_str());
  flog("page: %s", text.c_str());
}
