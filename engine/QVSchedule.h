// Where a scheduled source sounds within one quantum.
#pragma once

#include "QVEngine.h"
#include "QVSource.h"

namespace qv {

// The frames [first, last) of the current quantum in which a source plays,
// and whether its stop time falls within (or at the end of) the quantum.
struct PlayWindow {
  int first = 0;
  int last = 0;
  bool stops = false;
};

// Works out the play window of a source for the current quantum of n frames.
// Returns false when the source plays no frame of it; a source whose stop
// time has already passed is marked ended. Start and stop land on the first
// frame at or after their time (engine.framesUntil).
inline bool playWindow(SourceNode& s, const Engine& engine, int n, PlayWindow& w) {
  if (!s.started || s.ended) return false;
  w.first = engine.framesUntil(s.startTime, n);
  if (w.first >= n)  // starts in a later quantum
    return false;
  const int stopAt = engine.framesUntil(s.stopTime, n);
  if (stopAt == 0) {  // stopped at or before this quantum's start
    s.ended = true;
    return false;
  }
  w.last = stopAt > w.first ? stopAt : w.first;
  // The same slack framesUntil allows: a stop on the quantum's last boundary
  // ends the source here rather than one quantum later.
  const double stopFrames = s.stopTime * engine.sampleRate - static_cast<double>(engine.frames);
  w.stops = stopFrames - 1e-6 <= n;
  return w.last > w.first;
}

}  // namespace qv
