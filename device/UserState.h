// What the user set in one qv.fx~ object: the settings filed per effect, the
// effect asked for last with its settings, and the host's tempo, position
// and transport. It outlives any one worker: a fresh worker that takes over
// from a stuck one reaches the same record, so a handover copies none of it
// and every worker reads the value the host wrote last. What is a worker's
// own (its page, the picture, the controls, the state its page published)
// stays in its Impl.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class Impl;

struct UserState {
  // Guards the fields below it up to `writer`. Taken last: nothing else is
  // taken while it is held.
  std::mutex mu;
  // Settings per effect id, for the object's life: filed when the object
  // switches away from the effect, when a stuck page of it is handed over,
  // and when a boot given settings never gets its page going.
  std::map<std::string, std::string> savedSettings;
  // When each entry was filed, on a count every filing steps: a worker left
  // behind may still file for its page, but never over a later filing.
  std::map<std::string, uint64_t> filedAt;
  uint64_t filings = 0;
  // The writer's running page and the settings it has as far as is known
  // without asking it: those it published last, else those given with its
  // boot. A stuck page cannot be asked, so a handover files these for it,
  // and so does a switch whose read of its settings is cut short.
  // Empty while no page runs or none was given or has published any.
  std::string runningId, runningSettings;
  // The boot asked for last, which a fresh worker repeats when it takes
  // over from a stuck one.
  std::string askedId, askedSettings;
  // The worker whose pages file settings as usual. A worker left behind may
  // still be inside its page when its call returns: it files only what its
  // outgoing page answers at a switch, and only where nothing was filed
  // since it was left (Impl::handedAt).
  const Impl* writer = nullptr;

  // Written by the host's messages, on whichever thread delivers them.
  std::atomic<double> tempo{0};     // BPM; 0 until the host sends one
  std::atomic<double> songTime{0};  // beats
  std::atomic<bool> playing{false};

  bool started = false;  // main thread: an effect was asked for

  // The caller holds mu.
  void file(const std::string& id, const std::string& settings) {
    savedSettings[id] = settings;
    filedAt[id] = ++filings;
  }
  // The caller holds mu: whether id's entry was filed after the count was
  // `count`.
  bool filedSince(const std::string& id, uint64_t count) const {
    auto it = filedAt.find(id);
    return it != filedAt.end() && it->second > count;
  }
};
