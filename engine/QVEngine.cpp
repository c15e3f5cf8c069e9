#include "QVEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "QVFlushDenormals.h"
#include "QVSource.h"
#include "QVVec.h"

namespace qv {

Engine::Engine() {
  for (bool& r : running) r = true;
  dests.reserve(16);
  nodes.reserve(8192);
  delays.reserve(64);
  analysers.reserve(32);
}

Engine::~Engine() = default;

bool Engine::layerRuns(const Node* node) const {
  const int l = node->layer;
  return running[(l >= 0 && l < kLayers) ? l : 0];
}

// Between two render calls the host and other threads run, and the graph's
// bookkeeping has usually left the cache by the next call. The pull walks it
// node by node, each step waiting for the memory the one before named; asked
// for here in three flat passes over the node list (each pass naming what
// the one before brought in), the same memory arrives many lines at a time.
// Hints only: nothing is written, and nothing rendered depends on them.
void Engine::prefetchGraph() const {
  for (const Node* node : nodes) {
    __builtin_prefetch(node);
    __builtin_prefetch(&node->stamp);
    __builtin_prefetch(&node->params);
  }
  for (const Node* node : nodes) {
    __builtin_prefetch(node->inputs.data());
    __builtin_prefetch(node->params.data());
  }
  for (const Node* node : nodes)
    for (const Param* p : node->params) {
      __builtin_prefetch(&p->events);
      __builtin_prefetch(&p->sources);
    }
  // The output rows every node writes and its successors read, and the
  // parameter blocks, for the level of cache beyond the first.
  for (const Node* node : nodes) {
    const char* rows = reinterpret_cast<const char*>(node->out);
    for (size_t at = 0; at < sizeof node->out; at += 64) __builtin_prefetch(rows + at, 1, 2);
    for (const Param* p : node->params) {
      const char* block = reinterpret_cast<const char*>(p->block);
      for (size_t at = 0; at < sizeof p->block; at += 64) __builtin_prefetch(block + at, 1, 2);
    }
  }
}

void Engine::render(float* L, float* R, int n) {
  const FlushDenormals flush;
  prefetchGraph();
  const bool useBus = n > 0 && static_cast<size_t>(n) <= busL.size() && static_cast<size_t>(n) <= busR.size();
  for (int c = 0; c < n;) {
    const int q = std::min(n - c, kQuantum);
    applyPending();
    ++stamp;
    ++quantum;

    vclear(L + c, q);
    vclear(R + c, q);
    float* mixL = L + c;
    float* mixR = R + c;
    if (useBus) {
      mixL = busL.data() + c;
      mixR = busR.data() + c;
      vclear(mixL, q);
      vclear(mixR, q);
    }

    if (effectMode) {
      // A null right input repeats the left; a null left input is silence.
      const float* inR = inputR ? inputR : inputL;
      if (inputL)
        vfinite(inputL + c, inputBlock[0], q);
      else
        vclear(inputBlock[0], q);
      if (inR)
        vfinite(inR + c, inputBlock[1], q);
      else
        vclear(inputBlock[1], q);
    }

    bool mixed = false;
    for (Node* d : dests) {
      if (d->dead || !layerRuns(d)) continue;
      pull(d, q);
      vadd(mixL, d->out[0], mixL, q);
      vadd(mixR, d->out[1], mixR, q);
      mixed = true;
    }
    // A page that has not connected anything to a destination passes the
    // host input through unchanged.
    if (effectMode && !mixed) {
      vadd(L + c, inputBlock[0], L + c, q);
      vadd(R + c, inputBlock[1], R + c, q);
    }

    // Analysers render even when nothing downstream pulls them. They go
    // before the delay write-back so a delay that feeds only an analyser is
    // read, and therefore written, in this quantum.
    for (Node* a : analysers)
      if (!a->dead && layerRuns(a)) pull(a, q);

    writeBackDelays(q);
    reportEnded();
    if (quantum % 16 == 0) collect();
    compact();

    frames += static_cast<uint64_t>(q);
    time = static_cast<double>(frames) / sampleRate;
    c += q;
  }

  master.process(L, R, n, useBus ? busL.data() : nullptr, useBus ? busR.data() : nullptr);

  if (n > 0) {
    vfinite(L, L, n);
    vfinite(R, R, n);
    const float pk = std::max(peak.load(std::memory_order_relaxed), vmaxmag(L, n));
    peak.store(pk, std::memory_order_relaxed);
  }
  liveCount.store(static_cast<uint32_t>(nodes.size()), std::memory_order_relaxed);
  reportedTime.store(time, std::memory_order_relaxed);
}

// Applies only the commands queued when the quantum began: writeCount is read
// once, so a command pushed meanwhile (a Free answering a kill of this very
// quantum, say) waits for the next one.
//
// A command that would hand back more than its return ring can take stays at
// the head of the queue, and so do the ones behind it, until the control
// thread has drained the ring: a failed push would lose the object for good.
void Engine::applyPending() {
  uint32_t due = commands.size();
  Cmd cmd;
  while (due > 0 && commands.peek(cmd)) {
    if (!roomFor(cmd)) break;
    stalled = false;
    apply(cmd);
    if (stalled) break;
    commands.pop(cmd);
    --due;
  }
}

// Whether every object the command may hand back finds room on its ring.
bool Engine::roomFor(const Cmd& cmd) const {
  switch (cmd.kind) {
    case CmdKind::SetBuffer: return retiredBuffers.room() > 0;
    case CmdKind::SetCurve: return retiredCurves.room() > 0;
    case CmdKind::SetConv: return retiredConvs.room() > 0;
    case CmdKind::SetWave:
    case CmdKind::SetIIR: return retiredOwned.room() > 0;
    case CmdKind::Free: return deleteNodes.room() > 0;
    default: return true;
  }
}

// Whether kill can hand back the node and the buffer it holds.
bool Engine::canKill(const Node* node) const {
  return deadNodes.room() > 0 && (!node->buffer || retiredBuffers.room() > 0);
}

void Engine::pull(Node* node, int n) {
  if (node->stamp == stamp) return;
  node->stamp = stamp;
  // A delay reads only what earlier quanta wrote; its inputs are pulled by
  // the write-back, which is what lets a cycle through a delay render.
  if (node->kind != NodeKind::Delay)
    for (Node* in : node->inputs) pull(in, n);
  for (Param* p : node->params)
    for (Node* s : p->sources) pull(s, n);
  node->process(*this, n);
}

// Every delay line takes its input once per quantum: each delay that was read
// in this quantum, and each delay of a running layer, whatever the order of
// creation and however delays feed one another. A write-back can read further
// delays (those it pulls), so the walk repeats until no delay is left that
// was read but not written. Each delay is read before it is written, which
// keeps every delay at least one quantum long, also inside cycles.
void Engine::writeBackDelays(int q) {
  bool again = !delays.empty();
  while (again) {
    again = false;
    for (size_t i = 0; i < delays.size(); ++i) {
      Node* d = delays[i];
      if (d->dead || d->writeStamp == stamp) continue;
      if (d->stamp != stamp && !layerRuns(d)) continue;
      pull(d, q);
      d->writeStamp = stamp;
      for (Node* in : d->inputs) pull(in, q);
      int ch = 1;
      sumInputs(d, scratch, q, ch);
      d->writeBack(scratch, ch, q);
      again = true;
    }
  }
}

void Engine::reportEnded() {
  for (Node* node : nodes) {
    if (node->dead || !node->isSource()) continue;
    // isSource is final in SourceNode: only its subclasses answer true.
    auto* s = static_cast<SourceNode*>(node);
    // An id that finds the ring full is offered again next quantum.
    if (s->ended && !s->reported) s->reported = endedIds.push(static_cast<uint32_t>(node->id));
  }
}

bool Engine::hasAudioRateParam(const Node* node) const {
  for (const Param* p : node->params)
    if (!p->sources.empty()) return true;
  return false;
}

// kill detaches but removes nothing from nodes, so the walk sees every node.
// A node the return rings cannot take now is collected at a later pass.
void Engine::collect() {
  for (Node* node : nodes) {
    if (node->dead || node->kind == NodeKind::Dest || !canKill(node)) continue;
    if (node->isSource()) {
      if (node->sourceDone() && (node->released || node->outputs.empty())) kill(node);
      continue;
    }
    if (!node->released || !node->inputs.empty() || hasAudioRateParam(node)) continue;
    if (node->kind == NodeKind::Input && !node->outputs.empty()) continue;
    kill(node);
  }
}

void Engine::compact() {
  if (!graphChanged) return;
  graphChanged = false;
  auto isDead = [](const Node* n) { return n->dead; };
  std::erase_if(nodes, isDead);
  std::erase_if(delays, isDead);
  std::erase_if(analysers, isDead);
}

// Removes the node from every parameter and node it feeds.
void Engine::detachOutputs(Node* node) {
  for (auto& [target, param] : node->outputs) {
    if (param)
      std::erase(param->sources, node);
    else
      std::erase(target->inputs, node);
  }
  node->outputs.clear();
}

void Engine::kill(Node* node) {
  if (node->dead) return;
  node->dead = true;
  detachOutputs(node);
  for (Node* in : node->inputs) std::erase_if(in->outputs, [node](const auto& o) { return o.first == node; });
  node->inputs.clear();
  for (Param* p : node->params) {
    for (Node* s : p->sources) std::erase_if(s->outputs, [p](const auto& o) { return o.second == p; });
    p->sources.clear();
  }
  if (node->buffer) {
    retiredBuffers.push(node->buffer);
    node->buffer = nullptr;
  }
  if (node->kind == NodeKind::Dest) std::erase(dests, node);
  graphChanged = true;
  deadNodes.push(node);
}

void Engine::sumInputs(Node* node, float block[2][128], int n, int& channels) {
  const std::vector<Node*>& ins = node->inputs;
  int ch = 1;
  for (const Node* in : ins)
    if (in->channels == 2) {
      ch = 2;
      break;
    }
  channels = ch;
  if (ins.empty()) {
    vclear(block[0], n);
    vclear(block[1], n);
    return;
  }
  // The first input is copied rather than added to zeros: one pass fewer.
  const Node* first = ins[0];
  for (int i = 0; i < n; ++i) block[0][i] = first->out[0][i];
  const float* firstRight = first->out[first->channels == 2 ? 1 : 0];
  if (ch == 2) {
    for (int i = 0; i < n; ++i) block[1][i] = firstRight[i];
  } else {
    vclear(block[1], n);
  }
  for (size_t k = 1; k < ins.size(); ++k) {
    const Node* in = ins[k];
    vadd(block[0], in->out[0], block[0], n);
    if (ch == 2) vadd(block[1], in->out[in->channels == 2 ? 1 : 0], block[1], n);
  }
}

namespace {

// Nothing queued behind p's running Target acts before `last`: no event is
// due by then, and the next is no ramp (a ramp takes over from a Target at
// once, wherever its own time lies).
bool targetRunsThrough(const Param& p, double last) {
  if (p.events.empty()) return true;
  const ParamEvent& e = p.events.front();
  return e.time > last && (e.kind == EventKind::Set || e.kind == EventKind::Target);
}

// Whether the n (at least 1) entries of b are one finite value, bit for bit.
bool allSame(const float* b, int n) {
  const uint32_t first = std::bit_cast<uint32_t>(b[0]);
  uint32_t differ = 0;
  for (int i = 1; i < n; ++i) differ |= std::bit_cast<uint32_t>(b[i]) ^ first;
  return differ == 0 && std::isfinite(b[0]);
}

}  // namespace

const float* Engine::paramBuffer(Param* p, int n) {
  float* b = p->block;
  // A parameter without automation or audio-rate input keeps its block until
  // its value changes (bit for bit) or a longer quantum needs more of it.
  const bool still = !p->pending() && p->sources.empty();
  if (still && p->heldFrames >= n && std::bit_cast<uint32_t>(p->heldValue) == std::bit_cast<uint32_t>(p->value)) {
    p->blockConstant = true;
    p->blockFlat = n > 0 && std::isfinite(b[0]);
    return b;
  }
  bool arrived = false;  // a Target that no longer moves filled the block
  if (p->pending()) {
    // Frame i of the quantum is at T + i * (1 / sampleRate).
    const double dt = 1.0 / sampleRate;
    int i = 0;
    // A linear ramp that runs past the end of the quantum with nothing else
    // due: the same values valueAt would give, without its per-frame checks.
    if (!p->targetActive && !p->events.empty() && n > 0) {
      const ParamEvent& e = p->events.front();
      const double rs = p->rampStartTime;
      const double d = e.time - rs;
      if (e.kind == EventKind::Linear && d > 0.0 && e.time > time + (n - 1) * dt) {
        const double s = p->rampStartValue;
        const double span = static_cast<double>(e.value) - s;
        const double inv = 1.0 / d;
        for (; i < n; ++i) b[i] = static_cast<float>(s + span * (((time + i * dt) - rs) * inv));
        p->value = b[n - 1];
      }
    }
    // A Target approach with nothing due in the quantum that could end or
    // bend it (a Set or Target after its last frame): one exp for the first
    // frame, then each frame's decay from the one before by a single factor.
    // This stays within 1e-6 (relative to the larger of the start and the
    // target, a few units of the last place at most) of valueAt's
    // exp-per-frame, at two exps a quantum instead of one a frame.
    if (i == 0 && p->targetActive && p->timeConstant > 0.0 && n > 0 && targetRunsThrough(*p, time + (n - 1) * dt)) {
      const double tau = p->timeConstant;
      const double target = p->target;
      const double gap = static_cast<double>(p->targetStartValue) - target;
      double decay = std::exp(-(time - p->targetStartTime) / tau);
      const float first = static_cast<float>(target + gap * decay);
      if (std::bit_cast<uint32_t>(first) == std::bit_cast<uint32_t>(p->target) && std::isfinite(first)) {
        // Arrived: the first frame already rounds to the target. Each later
        // frame's decay is no larger, and every step from it to a float
        // (product, sum, rounding) keeps the order, so each lies between the
        // target and the first frame: the target, bit for bit.
        for (; i < n; ++i) b[i] = first;
        arrived = true;
      } else {
        const double step = std::exp(-dt / tau);
        for (; i < n; ++i) {
          b[i] = static_cast<float>(target + gap * decay);
          decay *= step;
        }
      }
      p->value = b[n - 1];
    }
    for (; i < n; ++i) b[i] = p->valueAt(time + i * dt);
    p->blockConstant = false;
  } else {
    const float v = p->value;
    for (int i = 0; i < n; ++i) b[i] = v;
    p->blockConstant = true;
  }

  if (!p->sources.empty()) {
    p->blockConstant = false;
    for (const Node* s : p->sources) {
      if (s->channels == 2)
        for (int i = 0; i < n; ++i) b[i] += (s->out[0][i] + s->out[1][i]) * 0.5f;
      else
        vadd(b, s->out[0], b, n);
    }
  }

  if (p->bounded()) {
    const float lo = p->min;
    const float hi = p->max;
    for (int i = 0; i < n; ++i) b[i] = std::min(hi, b[i] > lo ? b[i] : lo);  // NaN becomes lo
  }
  if (p->blockConstant)
    p->blockFlat = n > 0 && std::isfinite(b[0]);
  else
    p->blockFlat = n > 0 && ((arrived && p->sources.empty()) || allSame(b, n));
  p->heldFrames = still ? n : 0;
  p->heldValue = p->value;
  return b;
}

int Engine::framesUntil(double t, int n) const {
  const double x = t * sampleRate - static_cast<double>(frames);
  if (std::isnan(x)) return n;
  // A millionth of a frame of slack absorbs the rounding of t * sampleRate.
  const double slack = x - 1e-6;
  if (slack <= 0.0) return 0;
  if (slack >= n) return n;
  return std::min(n, static_cast<int>(std::ceil(slack)));
}

}  // namespace qv
