// One run of the headless host, as qvhost does it: load an external, make
// its box, play audio through it on an audio thread while the main thread
// runs the script, clocks and paints, then write what came out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jgraphics.h"
#include "qvmax_audio.h"
#include "qvmax_host.h"

namespace qvmax {

struct RunOptions {
  std::string external;   // the external's file
  std::string className;  // empty: the box class the file registers
  bool hasRect = false;   // else the class's default patching_rect
  t_rect rect{0, 0, 0, 0};
  std::string input;      // a WAV file; empty: the built-in signal
  std::string output;     // WAV to write; empty: none
  std::string png;        // the box painted at the end; empty: none
  std::string fontDir;    // empty: the build's carried fonts
  double sampleRate = 0;  // 0: the input's
  double seconds = 0;     // 0: the input's length
  long vectorSize = 64;
  int inputs = -1;                 // connected signal inlets; -1: all
  bool realtime = false;           // pace the audio thread in real time
  bool loop = false;               // the input starts over at its end (else silence follows it)
  double paintUntil = -1;          // from this audio time on the box is never painted; < 0: always
  std::vector<std::string> lines;  // script lines, run before the file's at equal times
  std::string scriptFile;
  bool echo = true;  // print console and outlet lines on stdout
  // When set, the audio waits (the main thread polling it every 2 ms, for
  // at most two minutes) until it holds: a test holds its audio back until
  // the box is ready, so what it measures does not depend on how long that
  // took on a busy machine.
  std::function<bool()> startWhen;
  // When set, the audio runs from the start with silence in and nothing
  // kept, the host's clocks and script running on its time, until this
  // holds (asked on the main thread); the input and the output then start
  // at the next vector. A test that measures a span of the output starts
  // it once the box has shown what it waits for (an outlet message, say),
  // whatever the time that took. Host times count from the audio's start,
  // the hold included. Meant for real-time runs.
  std::function<bool(const Host& host)> inputWhen;
  // Called on the main thread with the audio time reached, each time the
  // host has run what was due by then (a benchmark samples threads here).
  std::function<void(double seconds)> onAdvance;
};

// What one vector of audio cost the audio thread: its CPU time and the
// wall-clock time its perform call took, in seconds.
struct QuantumCost {
  float cpu = 0;
  float wall = 0;
};

// What one paint of the box held the main thread: the paint method's CPU
// time and wall-clock time, in seconds, and the audio time it came at.
struct PaintCost {
  double at = 0;
  float cpu = 0;
  float wall = 0;
};

struct RunResult {
  Signal output;
  std::vector<ConsoleLine> lines;
  std::vector<OutletEvent> outlets;
  double wallSeconds = 0;
  std::vector<QuantumCost> quanta;  // one per vector played, in order
  std::vector<double> paintTimes;   // the audio time of each paint a redraw asked for
  std::vector<PaintCost> paints;    // what each of those paints cost, in the same order
  // The script's "when" line the run ended still waiting for, as written
  // ("line 3: when state x|"); empty when none was left waiting.
  std::string waitingFor;
};

bool run(const RunOptions& options, RunResult* result, std::string* error);

}  // namespace qvmax
