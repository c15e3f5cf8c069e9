// The master bus: the last stage of every render call. It adds the bus the
// destination nodes were mixed into to the output and runs a peak limiter
// with a 0.966 ceiling. It also carries five effect stages (filter, drive,
// echo, space, compressor) whose targets stay at their neutral values in this
// system, so they never alter the signal.
#pragma once

#include <array>
#include <vector>

namespace qv {

class Master {
public:
  // The lowest and highest rates prepare accepts.
  static constexpr double kMinRate = 1.0;
  static constexpr double kMaxRate = 768000.0;

  // Control thread, before rendering: sizes and zeroes the lines for the
  // rate. A rate that is not finite or lies outside kMinRate..kMaxRate is
  // refused (false) and leaves the bus as it was.
  bool prepare(double rate);
  // Audio thread, once per render call over the call's n frames. Without a
  // prepare it does nothing; null bus pointers add no bus.
  void process(float* L, float* R, int n, const float* busL, const float* busR);

  // Targets (neutral in this system).
  float filter = 0.0f;
  float drive = 0.0f;
  float echo = 0.0f;
  float echoTime = 0.375f;
  float space = 0.0f;
  float comp = 0.0f;

  double sampleRate = 48000.0;
  bool prepared = false;

  // Smoothed copies of the targets.
  float filterNow = 0.0f;
  float driveNow = 0.0f;
  float echoNow = 0.0f;
  float echoTimeNow = 0.375f;
  float spaceNow = 0.0f;
  float compNow = 0.0f;

  // Filter: a state-variable filter, two states per channel.
  double svf1[2] = {0.0, 0.0};
  double svf2[2] = {0.0, 0.0};

  // Echo: two ping-pong lines.
  std::vector<float> echoL, echoR;
  int echoPos = 0;
  float echoDampL = 0.0f, echoDampR = 0.0f;
  int echoTail = 0;  // frames left to run after the amount falls

  // Space: eight combs and four all-passes per channel.
  struct Comb {
    std::vector<float> line;
    int pos = 0;
    float damp = 0.0f;
  };
  struct AllPass {
    std::vector<float> line;
    int pos = 0;
  };
  std::array<std::array<Comb, 8>, 2> combs;
  std::array<std::array<AllPass, 4>, 2> allPasses;
  int spaceTail = 0;

  // Compressor envelope.
  float compEnv = 0.0f;

  float limiterGain = 1.0f;

private:
  void smooth(int n);
  void runFilter(float* L, float* R, int n);
  void runDrive(float* L, float* R, int n);
  void runEcho(float* L, float* R, int n);
  void runSpace(float* L, float* R, int n);
  void runComp(float* L, float* R, int n);
  void limit(float* L, float* R, int n);
};

}  // namespace qv
