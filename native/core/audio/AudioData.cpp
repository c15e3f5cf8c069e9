// The operations that carry data: node settings ("s"), periodic waves, IIR
// coefficients, and the page's audio buffers ("b", "bf", "imp", "fb"). As in
// the graph operations, every element is read before the maps are looked at;
// sizes the page gives are checked before anything is allocated.
#include <algorithm>
#include <cstring>

#include "engine/fft/QVConv.h"
#include "engine/fft/QVConvNode.h"
#include "native/core/Core.h"
#include "native/core/audio/AudioBridge.h"
#include "native/core/audio/AudioState.h"

namespace qvcore {

namespace {

// Frames of "b", "bf" and "imp": at least 1; false (and logged) beyond the
// limit, before anything is allocated.
bool framesFit(Sender& s, const char* op, int32_t& frames) {
  frames = std::max(frames, 1);
  if (frames <= kMaxFrames) return true;
  s.core.log(std::string("audio: \"") + op + "\" buffer of " + std::to_string(frames) +
             " frames is too long (at most " + std::to_string(kMaxFrames) + ")");
  return false;
}

// The shared head of "b" and "bf": id, channels, frames, sample rate.
struct BufferHead {
  int32_t id;
  int channels;
  int32_t frames;
  double sampleRate;

  explicit BufferHead(const OpArgs& a)
      : id(a.int32(1)), channels(a.int32(2) >= 2 ? 2 : 1), frames(a.int32(3)), sampleRate(a.num(4, 0)) {
    if (!(sampleRate > 0)) sampleRate = 48000;
  }
};

// Reads up to max entries of a list as numbers (not finite: 0).
std::vector<double> numbers(const List& list, uint32_t max) {
  std::vector<double> out(std::min(list.length, max));
  for (uint32_t i = 0; i < out.size(); ++i) out[i] = list.num(i, 0);
  return out;
}

// Copies a Float32Array that lies wholly inside its buffer over the start of
// the channel, bit for bit. Anything else leaves the channel as it is.
void copyFloats(JSContext* ctx, JSValueConst entry, std::vector<float>& channel) {
  if (JS_GetTypedArrayType(entry) != JS_TYPED_ARRAY_FLOAT32) return;
  size_t offset = 0, length = 0, perElement = 0;
  JSValue buffer = JS_GetTypedArrayBuffer(ctx, entry, &offset, &length, &perElement);
  if (!JS_IsException(buffer) && perElement == 4) {
    size_t size = 0;
    const uint8_t* bytes = JS_GetArrayBuffer(ctx, &size, buffer);
    if (bytes && offset <= size && length <= size - offset)
      std::memcpy(channel.data(), bytes + offset, std::min(length, channel.size() * sizeof(float)));
  }
  JS_FreeValue(ctx, buffer);
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
}

qv::Cmd setProp(qv::Node* node, const char* name, double value) {
  qv::Cmd cmd = nodeCmd(qv::CmdKind::SetProp, node);
  cmd.name = name;
  cmd.value = value;
  return cmd;
}

}  // namespace

void mapBuffer(Core& core, int32_t id, std::unique_ptr<qv::Buffer> buffer) {
  auto [it, added] = core.audioState->buffers.try_emplace(id, nullptr);
  qv::Buffer* old = it->second;
  it->second = buffer.release();
  releaseBuffer(old);
}

void opSet(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const std::string key = a.text(2);
  // Element 3 and beyond mean something different for each key.
  std::string text;
  double value = 0;
  int32_t bufferId = 0;
  std::vector<float> curve;
  if (key == "type") {
    text = a.text(3);
  } else if (key == "buffer") {
    bufferId = a.int32(3);
  } else if (key == "curve") {
    const std::string packed = a.text(3);
    const double scale = a.num(4, 0);
    curve = decode16(packed, scale, a.int32(5));
  } else {
    value = a.num(3, 0);
  }

  qv::Node* node = mappedNode(s.core, id);
  if (!node) return;
  const bool conv = node->kind == qv::NodeKind::Conv;
  if (key == "type") {
    s.send(setProp(node, staticName(text), 0));
  } else if (key == "buffer") {
    auto it = s.core.audioState->buffers.find(bufferId);
    if (it == s.core.audioState->buffers.end()) return;
    qv::Buffer* buffer = it->second;
    if (conv) {
      // Loaded here, transforms and all; the state holds no reference.
      auto state = std::make_unique<qv::ConvState>();
      state->load(buffer, static_cast<qv::ConvNode*>(node)->normalize);
      qv::Cmd cmd = nodeCmd(qv::CmdKind::SetConv, node);
      cmd.object = state.release();
      s.send(cmd);
    } else {
      ++buffer->refcount;  // the node's reference, handed back when it lets go
      qv::Cmd cmd = nodeCmd(qv::CmdKind::SetBuffer, node);
      cmd.buffer = buffer;
      s.send(cmd);
    }
  } else if (key == "curve") {
    qv::Cmd cmd = nodeCmd(qv::CmdKind::SetCurve, node);
    cmd.curve = new float[curve.size()];
    std::copy(curve.begin(), curve.end(), cmd.curve);
    cmd.curveLength = int32_t(curve.size());
    s.send(cmd);
  } else if (key == "normalize" && conv) {
    // Read only here, when a buffer is next loaded into this convolver.
    static_cast<qv::ConvNode*>(node)->normalize = value != 0;
  } else {
    s.send(setProp(node, staticName(key), value));
  }
}

void opPeriodicWave(Sender& s, const OpArgs& a) {
  if (a.count() < 5) return;
  const int32_t id = a.int32(1);
  const List real(a.ctx, a.get(2)), imag(a.ctx, a.get(3));
  // Entry 0 of both lists is not used; past kMaxHarmonics nothing counts.
  std::vector<double> re(std::min<uint32_t>(real.length, kMaxHarmonics));
  std::vector<double> im(std::min<uint32_t>(imag.length, kMaxHarmonics));
  for (uint32_t k = 1; k < re.size(); ++k) re[k] = real.num(k, 0);
  for (uint32_t k = 1; k < im.size(); ++k) im[k] = imag.num(k, 0);
  const bool normalize = a.truthy(4);

  qv::Node* node = mappedNode(s.core, id);
  if (!node || node->kind != qv::NodeKind::Osc) return;
  std::unique_ptr<qv::WaveTable> wave = buildWave(re, im, normalize);
  if (!wave) return;
  qv::Cmd cmd = nodeCmd(qv::CmdKind::SetWave, node);
  cmd.object = static_cast<qv::Owned*>(wave.release());
  s.send(cmd);
}

void opIIR(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const List ff(a.ctx, a.get(2)), fb(a.ctx, a.get(3));
  // Lengths are checked before a single coefficient is read.
  auto fits = [](const List& l) { return l.length >= 1 && l.length <= kMaxIIRCoefs; };
  if (!fits(ff) || !fits(fb)) return;
  const std::vector<double> forward = numbers(ff, kMaxIIRCoefs), back = numbers(fb, kMaxIIRCoefs);

  qv::Node* node = mappedNode(s.core, id);
  if (!node || node->kind != qv::NodeKind::IIR) return;
  std::unique_ptr<qv::IIRCoefs> coefs = buildIIR(forward, back);
  if (!coefs) return;
  qv::Cmd cmd = nodeCmd(qv::CmdKind::SetIIR, node);
  cmd.object = static_cast<qv::Owned*>(coefs.release());
  s.send(cmd);
}

void opBuffer16(Sender& s, const OpArgs& a) {
  BufferHead h(a);
  if (!framesFit(s, "b", h.frames)) return;
  const List texts(a.ctx, a.get(5)), scales(a.ctx, a.get(6));
  std::unique_ptr<qv::Buffer> buffer = newBuffer(h.channels, h.frames, h.sampleRate);
  for (uint32_t c = 0; c < uint32_t(h.channels) && c < texts.length; ++c) {
    const std::string packed = texts.text(c);
    const std::vector<float> samples = decode16(packed, scales.num(c, 1), h.frames);
    std::vector<float>& channel = buffer->data[c];
    std::copy_n(samples.begin(), std::min(samples.size(), channel.size()), channel.begin());
  }
  mapBuffer(s.core, h.id, std::move(buffer));
}

void opBufferFloat(Sender& s, const OpArgs& a) {
  BufferHead h(a);
  if (!framesFit(s, "bf", h.frames)) return;
  const List arrays(a.ctx, a.get(5));
  std::unique_ptr<qv::Buffer> buffer = newBuffer(h.channels, h.frames, h.sampleRate);
  for (uint32_t c = 0; c < uint32_t(h.channels); ++c) {
    JSValue entry = arrays.get(c);
    copyFloats(a.ctx, entry, buffer->data[c]);
    JS_FreeValue(a.ctx, entry);
  }
  mapBuffer(s.core, h.id, std::move(buffer));
}

void opImpulse(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  int32_t frames = a.int32(2);
  double sampleRate = a.num(3, 0);
  const double decay = a.num(4, 2.4);
  if (!(sampleRate > 0)) sampleRate = 48000;
  if (!framesFit(s, "imp", frames)) return;
  mapBuffer(s.core, id, buildImpulse(id, frames, sampleRate, decay));
}

void opFreeBuffer(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  auto it = s.core.audioState->buffers.find(id);
  if (it == s.core.audioState->buffers.end()) return;
  releaseBuffer(it->second);
  s.core.audioState->buffers.erase(it);
}

}  // namespace qvcore
