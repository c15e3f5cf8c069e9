#include "QVBufSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "QVBuffer.h"
#include "QVEngine.h"
#include "QVHold.h"
#include "QVParamMend.h"
#include "QVSchedule.h"
#include "QVVec.h"

namespace qv {

namespace {
constexpr float kAny = Param::kUnbounded;
}

BufNode::BufNode() : SourceNode(NodeKind::Buf) {
  playbackRate = addParam("playbackRate", 1.0f, -kAny, kAny);
  detune = addParam("detune", 0.0f, -kAny, kAny);
  addParam("gain", 1.0f, -kAny, kAny);
}

void BufNode::start(double when, double offsetSeconds, double durationSeconds) {
  if (started) return;
  SourceNode::start(when, offsetSeconds, durationSeconds);
  offset = offsetSeconds;
  duration = durationSeconds;
}

void BufNode::setProp(const char* name, double value, const float*, int) {
  if (std::strcmp(name, "loop") == 0)
    loop = value != 0.0;  // true for NaN as well
  else if (std::strcmp(name, "loopStart") == 0)
    loopStart = value;
  else if (std::strcmp(name, "loopEnd") == 0)
    loopEnd = value;
}

void BufNode::process(Engine& engine, int n) {
  vclear(out[0], n);
  vclear(out[1], n);
  // Frames that every channel really holds: the reads below never go past them.
  const Buffer* b = buffer;
  int32_t frames = 0;
  bool stereo = false;
  if (b) {
    size_t f = b->frames > 0 ? static_cast<size_t>(b->frames) : 0;
    f = std::min(f, b->data[0].size());
    stereo = b->channels == 2;
    if (stereo) f = std::min(f, b->data[1].size());
    frames = static_cast<int32_t>(f);
  }
  channels = stereo ? 2 : 1;

  PlayWindow w;
  if (!playWindow(*this, engine, n, w)) return;
  if (frames <= 1) {  // nothing to play: the source ends at once
    ended = true;
    return;
  }

  const double sr = engine.sampleRate;
  const double bsr = b->sampleRate > 0.0 && std::isfinite(b->sampleRate) ? b->sampleRate : sr;
  const double toBuffer = bsr / sr;  // buffer frames per output frame at rate 1
  const double last = static_cast<double>(frames - 1);

  if (!positioned) {
    const double p = offset * bsr;
    playhead = p > 0.0 ? std::min(p, last) : 0.0;  // NaN starts at 0
    positioned = true;
  }

  // The loop region; a start before the buffer counts as its first frame.
  double rs = std::max(loopStart * bsr, 0.0);
  double re = loopEnd > 0.0 ? loopEnd * bsr : static_cast<double>(frames);
  if (!(rs < re && re <= frames)) {
    rs = 0.0;
    re = static_cast<double>(frames);
  }
  const double span = re - rs;
  const int32_t wrapIndex = static_cast<int32_t>(rs);

  const double limit = duration >= 0.0 ? duration * sr : std::numeric_limits<double>::infinity();
  // A NaN held in the automation would outlast any later glide.
  mendAutomation(*playbackRate, heldRate);
  mendAutomation(*detune, heldDetune);
  const float* rb = engine.paramBuffer(playbackRate, n);
  const float* db = engine.paramBuffer(detune, n);
  auto speedOf = [&](float rv, float dv) {
    double r = holdFinite(rv, heldRate);
    const float d = holdFinite(dv, heldDetune);
    if (d != 0.0f) r *= std::exp2(static_cast<double>(d) / 1200.0);
    if (std::isfinite(r))  // finite factors can still overflow, or give 0 · ∞
      heldSpeed = r;
    return heldSpeed;
  };
  // A flat block (one finite value throughout) gives the same speed every frame.
  const bool constant =
      (playbackRate->blockConstant || playbackRate->blockFlat) && (detune->blockConstant || detune->blockFlat);
  const double constantSpeed = constant ? speedOf(rb[0], db[0]) : 0.0;

  const float* d0 = b->data[0].data();
  const float* d1 = stereo ? b->data[1].data() : d0;
  // The playhead and the frame count run in locals: stores to out could
  // otherwise alias the members and force them through memory every frame.
  double head = playhead;
  double done = elapsed;
  for (int i = w.first; i < w.last; ++i) {
    if (done >= limit) {
      ended = true;
      break;
    }
    const double speed = constant ? constantSpeed : speedOf(rb[i], db[i]);
    double x = head;
    if (loop) {
      if (x >= re)
        x = rs + std::fmod(x - rs, span);
      else if (x < rs && (speed < 0.0 || x < 0.0))  // backwards out of the region
        x = re - std::fmod(rs - x, span);
      if (!(x >= 0.0 && x < re))  // rounding onto an edge, or a position that is not a number
        x = rs;
    } else if (!(x >= 0.0 && x < last)) {
      ended = true;  // a one-shot ends on its last frame (or, backwards, before its first)
      break;
    }
    const int32_t k = static_cast<int32_t>(x);
    const int32_t next = k + 1 < frames ? k + 1 : (loop ? wrapIndex : k);
    const double frac = x - k;
    out[0][i] = static_cast<float>(d0[k] + (static_cast<double>(d0[next]) - d0[k]) * frac);
    if (stereo) out[1][i] = static_cast<float>(d1[k] + (static_cast<double>(d1[next]) - d1[k]) * frac);
    head = x + speed * toBuffer;
    done += 1.0;
  }
  playhead = head;
  elapsed = done;
  if (w.stops) ended = true;
}

}  // namespace qv
