// The audio bridge inside the page core: a batch of the page's Web Audio
// operations becomes commands on the engine's command ring (AudioBridge.cpp,
// AudioGraph.cpp, AudioData.cpp), with the engine objects built natively
// beforehand (AudioBuild.cpp). Everything here runs on the worker thread.
#ifndef QVCORE_AUDIO_BRIDGE_H
#define QVCORE_AUDIO_BRIDGE_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <quickjs.h>

#include "engine/QVBuffer.h"
#include "engine/QVCmd.h"
#include "engine/QVOwned.h"

namespace qvcore {

class Core;

// ---- Builders (AudioBuild.cpp): plain data in, engine objects out ----

// Longest buffer the page may ask for, in frames per channel (about 5.8
// minutes at 48 kHz, 64 MB a channel). It also keeps 1 - i/N of the impulse
// envelope above 0 in float arithmetic.
constexpr int32_t kMaxFrames = 1 << 24;
// Entries of a periodic wave's lists that count.
constexpr int32_t kMaxHarmonics = 1024;
// Coefficients per side of an IIR filter.
constexpr uint32_t kMaxIIRCoefs = 20;

// v as a float, infinite when v lies beyond the float range (where a plain
// conversion would be undefined).
inline float floatOf(double v) {
  // FLT_MAX plus half its last place: from there on, rounding gives infinity.
  const double limit = double(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  if (v >= limit) return std::numeric_limits<float>::infinity();
  if (v <= -limit) return -std::numeric_limits<float>::infinity();
  return float(v);
}

// One of the interned names ("sine" … "normalize") for an exact match, else
// a static empty string. The pointer lives as long as the process.
const char* staticName(const std::string& name);

// Base64 of little-endian int16 samples back to floats: int16 / 32767 ×
// scale. At most n samples when 0 < n < the data's, never fewer than one.
std::vector<float> decode16(const std::string& text, double scale, int n);

// The wave table of a periodic wave. re and im hold the coefficients from
// index 0 (unused) on; at least 2 and at most kMaxHarmonics entries count.
// Null when there are fewer than 2.
std::unique_ptr<qv::WaveTable> buildWave(const std::vector<double>& re, const std::vector<double>& im, bool normalize);

// IIR coefficients divided by fb[0]. Null unless both sides hold 1 to
// kMaxIIRCoefs entries and fb[0] is a finite non-zero number; entries that
// are not finite count as 0.
std::unique_ptr<qv::IIRCoefs> buildIIR(const std::vector<double>& ff, const std::vector<double>& fb);

// A buffer of that many channels (1 or 2) and frames (1..kMaxFrames) of
// silence, reference count 1.
std::unique_ptr<qv::Buffer> newBuffer(int channels, int32_t frames, double sampleRate);

// The reverb impulse of "imp": 2 channels of noise under a (1 - t)^decay
// tail, the same for the same id. frames must be 1..kMaxFrames; a negative
// decay counts as 0 so the tail never grows without bound.
std::unique_ptr<qv::Buffer> buildImpulse(int32_t id, int32_t frames, double sampleRate, double decay);

// Releases one reference; the last one frees the buffer.
void releaseBuffer(qv::Buffer* buffer);

// ---- The batch (AudioBridge.cpp) ----

// Reads one operation's elements. Every read may run page code (getters,
// valueOf, toString), which may even send audio operations of its own, so
// each handler reads all it needs first and only then looks at the core's
// maps and acts. Nothing read here throws: a failed conversion is cleared,
// reported, and gives the default.
class OpArgs {
public:
  OpArgs(JSContext* ctx, JSValueConst op);

  uint32_t count() const { return size; }
  // Element i as a finite number; fallback for NaN, infinities, throws and
  // elements past the end.
  double num(uint32_t i, double fallback = 0) const;
  // Element i truncated toward zero, saturated to int32 (ids, counts, indices).
  int32_t int32(uint32_t i) const;
  // Element i as String() gives it ("undefined" past the end).
  std::string text(uint32_t i) const;
  // Element i under JavaScript's ToBoolean.
  bool truthy(uint32_t i) const;
  // Element i itself (a new reference; undefined past the end).
  JSValue get(uint32_t i) const;

  JSContext* const ctx;

private:
  JSValueConst op;
  uint32_t size;
};

// A page list: the value when it is an array, with its length read once;
// anything else is a list of length 0. Holds its own reference.
class List {
public:
  List(JSContext* ctx, JSValue value);  // takes the reference
  ~List();
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  uint32_t length = 0;
  double num(uint32_t i, double fallback) const;  // as OpArgs::num
  std::string text(uint32_t i) const;
  JSValue get(uint32_t i) const;  // a new reference

private:
  JSContext* ctx;
  JSValue value;
};

// Sends the commands of one batch. A command the full ring refuses is not
// retried: what it carried is disposed of at once (a Create's node deleted,
// a SetBuffer's reference released, a wave table, IIR set, convolution state
// or curve freed), and the first refusal of the batch is logged.
class Sender {
public:
  explicit Sender(Core& core) : core(core) {}
  bool send(const qv::Cmd& cmd);

  Core& core;

private:
  bool reported = false;
};

// A command of that kind for a node (and destination); every other field zero.
qv::Cmd nodeCmd(qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr);

// The node the page names, or null when the id is not mapped.
qv::Node* mappedNode(Core& core, int32_t id);

// Operation handlers. Graph operations (AudioGraph.cpp).
void opCreate(Sender& s, const OpArgs& a);
void opConnect(Sender& s, const OpArgs& a);
void opConnectParam(Sender& s, const OpArgs& a);
void opDisconnect(Sender& s, const OpArgs& a);
void opAutomate(Sender& s, const OpArgs& a);
void opSetValue(Sender& s, const OpArgs& a);
void opCancel(Sender& s, const OpArgs& a);
void opStart(Sender& s, const OpArgs& a);
void opStop(Sender& s, const OpArgs& a);
void opRelease(Sender& s, const OpArgs& a);
void opWatch(Sender& s, const OpArgs& a);
void opReset(Sender& s, const OpArgs& a);
void opRun(Sender& s, const OpArgs& a);
// Settings and built objects (AudioData.cpp).
void opSet(Sender& s, const OpArgs& a);
void opPeriodicWave(Sender& s, const OpArgs& a);
void opIIR(Sender& s, const OpArgs& a);
void opBuffer16(Sender& s, const OpArgs& a);
void opBufferFloat(Sender& s, const OpArgs& a);
void opImpulse(Sender& s, const OpArgs& a);
void opFreeBuffer(Sender& s, const OpArgs& a);

// Enters a new buffer under id; a buffer the entry held loses that reference.
void mapBuffer(Core& core, int32_t id, std::unique_ptr<qv::Buffer> buffer);

// Stores __qv.audio (the batch entry) on `qv`.
void installAudioNatives(JSContext* ctx, JSValueConst qv);

}  // namespace qvcore

#endif
