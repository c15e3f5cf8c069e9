// The command record: everything the control thread asks of the engine
// travels as one of these, copied by value through the engine's command ring
// and applied on the audio thread before the next quantum.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qv {

class Node;
class Param;
struct Buffer;
struct ConvState;  // the convolution state; defined with the convolver

// What a command does. The numbers are fixed.
enum class CmdKind : uint8_t {
  Create = 0,           // node
  Connect = 1,          // node, dst
  ConnectParam = 2,     // node, dst (the parameter's owner), param
  DisconnectAll = 3,    // node
  Disconnect = 4,       // node, dst
  DisconnectParam = 5,  // node, dst (liveness only), param
  Schedule = 6,         // param, eventKind, time, value (time constant), fvalue
  SetValue = 7,         // param, fvalue
  Cancel = 8,           // param, time
  SetProp = 9,          // node, name, value
  SetBuffer = 10,       // node, buffer
  SetCurve = 11,        // node, curve, curveLength
  SetConv = 12,         // node, object (a ConvState*)
  Start = 13,           // node, time, value (offset), duration
  Stop = 14,            // node, time
  Release = 15,         // node
  Free = 16,            // node
  ResetLayer = 17,      // value (layer; negative: every layer)
  RunLayer = 18,        // value (layer), fvalue (non-zero: on)
  Watch = 19,           // node
  SetWave = 20,         // node, object (a WaveTable as an Owned*)
  SetIIR = 21,          // node, object (an IIRCoefs as an Owned*)
};

constexpr uint8_t kLastCmdKind = 21;

// Fields a kind does not use stay zero.
struct Cmd {
  CmdKind kind = CmdKind::Create;
  Node* node = nullptr;      // the node acted on (the source side of a connection)
  Node* dst = nullptr;       // the destination of a connection, or a parameter's owner
  Param* param = nullptr;    // the target parameter
  uint8_t eventKind = 0;     // a qv::EventKind (Schedule)
  double time = 0.0;         // seconds on the engine clock
  double value = 0.0;        // time constant, start offset, property value or layer
  double duration = 0.0;     // Start: seconds to play (negative: to the end)
  float fvalue = 0.0f;       // event value, new value, or the RunLayer switch
  Buffer* buffer = nullptr;  // SetBuffer: the sender has already taken the node's reference
  float* curve = nullptr;    // SetCurve: an array made with new[]; the node owns it from then on
  int32_t curveLength = 0;
  // SetWave, SetIIR: an Owned* (WaveTable, IIRCoefs); SetConv: a ConvState*.
  void* object = nullptr;
  // SetProp: a string that lives as long as the process; null reads as "".
  const char* name = nullptr;
};

static_assert(std::is_trivially_copyable_v<Cmd>, "commands are copied through the ring as plain values");

}  // namespace qv
