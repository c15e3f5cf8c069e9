/*
 * Renders the nodes that scale, place, pass through or silence audio, none of which carries signal
 * from one quantum to the next. Gain, pan, destination and channel nodes work from the sum of
 * their inputs, write their rows of out and set channels to tell readers how many rows are valid.
 * Gain and pan also fetch a parameter block first, then read its flags to choose between one value
 * for the quantum and one per frame.
 */
#include "QVRouting.h"

#include <cmath>
#include <numbers>

#include "QVEngine.h"
#include "QVVec.h"

namespace qv {

namespace {
// Lies past the 3e38 limits that Param::bounded() tests, so the gain counts as unbounded.
constexpr float kAny = Param::kUnbounded;
}

GainNode::GainNode() : Node(NodeKind::Gain) { gain = addParam("gain", 1.0f, -kAny, kAny); }

void GainNode::process(Engine& engine, int n) {
  if (inputs.size() == 1) {
    // One input: its rows times the gain straight into out, in one pass
    // instead of the input sum's copy and then the product in place. The
    // same products; a mono row 1 is cleared as the sum would have.
    const Node* in = inputs[0];
    channels = in->channels == 2 ? 2 : 1;
    const float* g = engine.paramBuffer(gain, n);
    for (int c = 0; c < channels; ++c) {
      if (gain->blockConstant)
        vsmul(in->out[c], g[0], out[c], n);
      else
        vmul(in->out[c], g, out[c], n);
    }
    if (channels == 1) vclear(out[1], n);
    return;
  }
  // The sum lands in this node's own out, so the gain below is applied in place.
  engine.sumInputs(this, out, n, channels);
  const float* g = engine.paramBuffer(gain, n);
  for (int c = 0; c < channels; ++c) {
    if (gain->blockConstant)
      vsmul(out[c], g[0], out[c], n);
    else
      vmul(out[c], g, out[c], n);
  }
}

PanNode::PanNode() : Node(NodeKind::Pan) { pan = addParam("pan", 0.0f, -1.0f, 1.0f); }

// Equal-power gains for a pan position (double precision): (left, right)
// for a mono input; for a stereo input, the share one side lends the other.
namespace {
struct PanGains {
  double cs, sn;
};
PanGains monoGains(float pan) {
  // Pan -1 gives angle 0 and gains (1, 0), 0 gives a quarter of pi and about 0.707 each, and 1
  // gives (0, 1).
  const double theta = (pan + 1.0) * 0.5 * (std::numbers::pi / 2.0);
  return {std::cos(theta), std::sin(theta)};
}
PanGains stereoGains(float pan) {
  // The angle restarts just above 0, yet the sound does not jump: at pan 0 it is half pi, so the
  // left formula passes both sides unchanged, as the right formula does near angle 0. At -0.5,
  // left gains 0.707 of right, which keeps 0.707.
  const double theta = pan <= 0.0f ? (pan + 1.0) * (std::numbers::pi / 2.0) : pan * (std::numbers::pi / 2.0);
  return {std::cos(theta), std::sin(theta)};
}
}  // namespace

void PanNode::process(Engine& engine, int n) {
  // Summed apart from out because panning right still needs the original left sample after the
  // left output is written.
  alignas(32) float in[2][128];
  int inChannels = 1;
  engine.sumInputs(this, in, n, inChannels);
  const float* p = engine.paramBuffer(pan, n);
  channels = 2;
  const bool still = pan->blockConstant || pan->blockFlat;
  if (inChannels == 1) {
    PanGains g = monoGains(p[0]);
    for (int i = 0; i < n; ++i) {
      // The sine and cosine are worked out again only when the position changes; frame 0 is
      // compared with itself, as its gains are already set.
      if (!still && p[i] != p[i > 0 ? i - 1 : 0]) g = monoGains(p[i]);
      const double x = in[0][i];
      out[0][i] = static_cast<float>(x * g.cs);
      out[1][i] = static_cast<float>(x * g.sn);
    }
    return;
  }
  if (still) {
    // One position for the whole quantum: straight loops.
    const PanGains g = stereoGains(p[0]);
    if (p[0] <= 0.0f) {
      for (int i = 0; i < n; ++i) {
        out[0][i] = static_cast<float>(in[0][i] + in[1][i] * g.cs);
        out[1][i] = static_cast<float>(in[1][i] * g.sn);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        out[0][i] = static_cast<float>(in[0][i] * g.cs);
        out[1][i] = static_cast<float>(in[1][i] + in[0][i] * g.sn);
      }
    }
    return;
  }
  PanGains g = stereoGains(p[0]);
  for (int i = 0; i < n; ++i) {
    if (i > 0 && p[i] != p[i - 1]) g = stereoGains(p[i]);
    const double l = in[0][i];
    const double r = in[1][i];
    // Chosen per frame because an automated pan can cross 0 within a quantum, and the formula must
    // match the half stereoGains used.
    if (p[i] <= 0.0f) {
      out[0][i] = static_cast<float>(l + r * g.cs);
      out[1][i] = static_cast<float>(r * g.sn);
    } else {
      out[0][i] = static_cast<float>(l * g.cs);
      out[1][i] = static_cast<float>(r + l * g.sn);
    }
  }
}

DestNode::DestNode() : Node(NodeKind::Dest) {}

void DestNode::process(Engine& engine, int n) {
  int inChannels = 1;
  engine.sumInputs(this, out, n, inChannels);
  if (inChannels == 1)
    for (int i = 0; i < n; ++i) out[1][i] = out[0][i];
  channels = 2;
}

InputNode::InputNode() : Node(NodeKind::Input) {}

void InputNode::process(Engine& engine, int n) {
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < n; ++i) out[c][i] = engine.inputBlock[c][i];
  channels = 2;
}

SinkNode::SinkNode() : Node(NodeKind::Sink) {}

void SinkNode::process(Engine&, int n) {
  vclear(out[0], n);
  vclear(out[1], n);
  channels = 1;
}

ChanNode::ChanNode(bool placeMode, int channelIndex)
    : Node(NodeKind::Chan), place(placeMode), index(channelIndex > 0 ? channelIndex : 0) {}

void ChanNode::process(Engine& engine, int n) {
  alignas(32) float in[2][128];
  int c = 1;
  engine.sumInputs(this, in, n, c);
  if (!place) {
    channels = 1;
    // An index beyond the summed channels gives silence, such as index 1 on a mono sum.
    for (int i = 0; i < n; ++i) out[0][i] = index < c ? in[index][i] : 0.0f;
    return;
  }
  channels = 2;
  vclear(out[0], n);
  vclear(out[1], n);
  // out has only two rows, so a higher index leaves both silent.
  if (index > 1) return;
  float* row = out[index];
  // A stereo sum is averaged into the one row: 0.8 and 0.4 give 0.6.
  if (c == 2)
    for (int i = 0; i < n; ++i) row[i] = (in[0][i] + in[1][i]) * 0.5f;
  else
    for (int i = 0; i < n; ++i) row[i] = in[0][i];
}

}  // namespace qv
