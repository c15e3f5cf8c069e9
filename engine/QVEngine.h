// The real-time renderer behind one page. The control thread changes the
// graph only by pushing commands on `commands`; the audio thread calls
// render, which applies them at the start of every 128-frame quantum, pulls
// the graph from its destinations, hands ended sources and dropped objects
// back through the return rings, collects finished nodes and runs the master
// bus. The two threads share no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "QVBuffer.h"
#include "QVCmd.h"
#include "QVMaster.h"
#include "QVNode.h"
#include "QVOwned.h"
#include "QVParam.h"
#include "QVRing.h"

namespace qv {

class Engine {
public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Audio thread: renders n frames into L and R (overwriting them).
  void render(float* L, float* R, int n);
  // Audio thread: applies one command (render calls it).
  void apply(const Cmd& cmd);
  // Audio thread: renders a node for the current quantum unless it already
  // has been (or is being, higher up the call chain).
  void pull(Node* node, int n);
  // Audio thread: detaches a node from the graph and starts its deletion.
  void kill(Node* node);
  // Mixes a node's inputs into block over n frames: stereo when any input is
  // stereo (a mono input then feeds both rows), else mono in row 0.
  void sumInputs(Node* node, float block[2][128], int n, int& channels);
  // Fills and returns p's block for the current quantum of n frames.
  const float* paramBuffer(Param* p, int n);
  // Frames from the start of the current quantum until time t, rounded up
  // and limited to 0..n (n for NaN). Reckoned from the integer frame count,
  // so a time that lies on a frame boundary lands on that frame however long
  // the engine has run: sources place their start and stop with it.
  int framesUntil(double t, int n) const;
  // Whether the node's layer runs (a layer out of 0..15 counts as layer 0).
  bool layerRuns(const Node* node) const;

  double sampleRate = 48000.0;
  double time = 0.0;     // the engine clock: frames / sampleRate
  uint64_t stamp = 0;    // the pull stamp, one per quantum
  uint64_t quantum = 0;  // quanta begun
  bool running[kLayers];
  std::vector<Node*> dests;
  std::vector<float> busL, busR;  // sized by the page core; empty means no bus
  std::vector<Node*> nodes;       // creation order
  std::vector<Node*> delays;
  std::vector<Node*> analysers;

  Ring<Cmd> commands{32768};           // control -> audio
  Ring<Node*> deadNodes{16384};        // killed: forget the id and send Free
  Ring<Node*> deleteNodes{16384};      // may now be deleted
  Ring<uint32_t> endedIds{8192};       // sources that ended
  Ring<Buffer*> retiredBuffers{8192};  // one reference each to release
  Ring<float*> retiredCurves{1024};    // curves to delete[]
  Ring<ConvState*> retiredConvs{256};  // convolution states to destroy
  Ring<Owned*> retiredOwned{1024};     // wave tables, IIR sets: delete

  bool graphChanged = false;
  std::atomic<double> reportedTime{0.0};  // time after the last render call
  std::atomic<float> peak{0.0f};          // largest |left sample| ever output
  std::atomic<uint32_t> liveCount{0};     // size of nodes after the last render call
  Master master;
  bool effectMode = false;
  const float* inputL = nullptr;
  const float* inputR = nullptr;
  alignas(32) float inputBlock[2][128] = {};

  // The integer clock: frames rendered before the current quantum. `time`
  // is derived from it, so it never drifts however long the engine runs.
  uint64_t frames = 0;

private:
  void prefetchGraph() const;
  void applyPending();
  void writeBackDelays(int q);
  void reportEnded();
  void collect();
  void compact();
  void detachOutputs(Node* node);
  void handBack(const Cmd& cmd);
  bool roomFor(const Cmd& cmd) const;
  bool canKill(const Node* node) const;
  bool hasAudioRateParam(const Node* node) const;

  alignas(32) float scratch[2][128] = {};  // a delay's summed input
  // Set by apply when a command could not be completed for want of room on
  // a return ring; the command stays queued until the control thread has
  // drained that ring.
  bool stalled = false;
};

}  // namespace qv
