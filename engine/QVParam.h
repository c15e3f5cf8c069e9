// An automatable parameter: a value, a range, a time-sorted list of
// automation events and the nodes that drive it at audio rate. It belongs to
// its node and is touched only on the audio thread once the node is created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class Node;

enum class EventKind : uint8_t { Set = 0, Linear = 1, Exponential = 2, Target = 3 };

struct ParamEvent {
  EventKind kind = EventKind::Set;
  double time = 0.0;          // when a Set or Target begins; when a ramp arrives
  float value = 0.0f;         // the value set, ramped to or approached
  double timeConstant = 0.0;  // Target only
};

class Param {
public:
  // At most this many events are held; the earliest gives way to a new one.
  // The list is reserved at this size, so scheduling never allocates.
  static constexpr std::size_t kMaxEvents = 256;
  // Ranges beyond these bounds count as unbounded.
  static constexpr float kUnbounded = 3.4e38f;

  Param(const char* name, float defaultValue, float min, float max);

  void insert(const ParamEvent& e, double now);  // Schedule
  void setNow(float v, double now);              // SetValue
  void cancel(double t);                         // Cancel
  // The value at t; consumes the events that are due. t never decreases.
  float valueAt(double t);

  bool bounded() const { return min > -3e38f || max < 3e38f; }
  bool pending() const { return !events.empty() || targetActive; }

  std::string name;
  float value;
  float min;
  float max;
  std::vector<ParamEvent> events;
  std::vector<Node*> sources;  // audio-rate inputs, in connection order
  double rampStartTime = 0.0;
  float rampStartValue;
  bool automated = false;
  bool targetActive = false;
  float target = 0.0f;
  float targetStartValue = 0.0f;
  double targetStartTime = 0.0;
  double timeConstant = 1.0;
  alignas(32) float block[128] = {};  // the current quantum's values
  bool blockConstant = true;
  // Every entry of the block is the same finite value, bit for bit: true
  // whenever blockConstant is (and the value finite), and also for an
  // automation that no longer moves in float precision (a Target that has
  // arrived). A node may then compute what depends on the value once for
  // the quantum, where its sums stay those of the per-frame path.
  bool blockFlat = true;
  // While the parameter neither moves nor takes audio-rate input, the block
  // keeps what a constant fill left in it: heldFrames entries of heldValue,
  // clamped (heldFrames is 0 after any other fill).
  int32_t heldFrames = 0;
  float heldValue = 0.0f;

private:
  void place(const ParamEvent& e);
  void consume(const ParamEvent& e);
};

}  // namespace qv
