// The general IIR filter: up to 20 feedforward and 20 feedback coefficients,
// run per channel in direct form I, double precision.
#pragma once

#include <cstdint>

#include "QVNode.h"
#include "QVOwned.h"

namespace qv {

class IIRNode : public Node {
public:
  static constexpr int kMaxCoefs = 20;
  static constexpr int kHistory = kMaxCoefs + 1;  // samples of history per channel

  IIRNode();
  ~IIRNode() override;

  // Without coefficients the input passes through.
  void process(Engine& engine, int n) override;
  // SetIIR: takes the coefficient set and returns the one it replaces.
  // Anything else goes straight back.
  void* swapObject(CmdKind kind, void* object, int32_t length) override;

  IIRCoefs* coefs = nullptr;  // owned
  // The last kHistory input and output samples of each channel. Each sample
  // is stored twice, kHistory slots apart, so the newest kHistory samples
  // always lie in one run ending at historyPos + kHistory.
  double inHistory[2][2 * kHistory] = {};
  double outHistory[2][2 * kHistory] = {};
  int32_t historyPos = 0;  // the slot of the newest sample, 0..kHistory-1

private:
  int32_t feedforwardCount = 0;  // coefficients in use, at most kMaxCoefs
  int32_t feedbackCount = 0;
  // The coefficients in reverse, so each sum runs forwards through both the
  // coefficients and the history: forward[j] = b[nb-1-j] and, for the
  // outputs two or more frames back, back[j] = a[na-1-j]. a[1] stays apart:
  // it meets the output of the frame just done, the one value each frame
  // must wait for.
  double forward[kMaxCoefs] = {};
  double back[kMaxCoefs] = {};
  double a1 = 0.0;
};

}  // namespace qv
