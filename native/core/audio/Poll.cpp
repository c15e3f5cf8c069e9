// Engine answers: what the engine hands back is collected here on the
// worker thread, once per poll interval, from tick(), through the engine's
// drain. Dead nodes are forgotten and sent their Free, deleted nodes and
// dropped objects are freed, and the page gets one
// {qvwaIn: {t, sr, ended, an}} message with the engine clock, the sources
// that ended and the watched analysers' snapshots.
#include <new>
#include <string>
#include <vector>

#include "engine/QVAnalyser.h"
#include "engine/QVReturns.h"
#include "native/core/Core.h"
#include "native/core/audio/AudioBridge.h"
#include "native/core/audio/AudioState.h"
#include "native/core/codecs/Base64.h"
#include "native/core/page/Values.h"

namespace qvcore {

namespace {

// What the engine hands back, as the core takes it: a dead node is
// forgotten and sent its Free, ended source ids are collected for the
// answer, and everything else is freed as the engine's defaults free it.
//
// A dead node is taken off its ring only when its Free is sure to fit on
// the command ring (drainReturns sees to that). While the ring is full the
// rest wait on deadNodes for a later poll, still mapped, which is harmless:
// the engine drops commands for dead nodes and hands back what they carry.
// So no node is ever left with neither owner nor Free, and the core's
// teardown still finds every one of them.
class PollReturns : public qv::Returns {
public:
  PollReturns(Core& core, JSValue endedList) : core(core), endedList(endedList) {}

  void deadNode(qv::Node* node) override {
    AudioState& audio = *core.audioState;
    // Only an entry that still names this very node: the page may have
    // reused the id for a new one.
    auto it = audio.nodes.find(node->id);
    if (it != audio.nodes.end() && it->second == node) audio.nodes.erase(it);
    auto w = audio.watched.find(node->id);
    if (w != audio.watched.end() && w->second == node) audio.watched.erase(w);
    audio.engine->commands.push(nodeCmd(qv::CmdKind::Free, node));
  }

  // The engine carries ids as uint32; the page's ids are int32.
  void ended(uint32_t id) override {
    JS_SetPropertyUint32(core.ctx, endedList, endedCount++, JS_NewInt32(core.ctx, int32_t(id)));
  }

private:
  Core& core;
  JSValue endedList;  // not owned
  uint32_t endedCount = 0;
};

// The snapshot of every watched analyser that could be read whole,
// as base64 of its 32-bit floats, under the analyser's id. A snapshot the
// audio thread was writing during the read is left out of this answer.
JSValue snapshots(Core& core) {
  JSContext* ctx = core.ctx;
  JSValue an = JS_NewObject(ctx);
  std::vector<float> samples;
  try {
    samples.reserve(qv::AnalyserNode::kRingSize);
    for (const auto& [id, analyser] : core.audioState->watched) {
      if (!analyser->readSnapshot(samples)) continue;
      // The wire format is little-endian, as every machine this runs on is.
      const std::string text = base64(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(float));
      JS_SetPropertyStr(ctx, an, std::to_string(id).c_str(), JS_NewStringLen(ctx, text.data(), text.size()));
    }
  } catch (const std::bad_alloc&) {
    core.log("audio: out of memory while reading analysers");
  }
  return an;
}

// The answer, built afresh at every poll; `an` only while analysers are
// watched. The engine clock is read before the return rings are drained,
// so every source reported as ended ended by then.
JSValue answer(Core& core) {
  JSContext* ctx = core.ctx;
  qv::Engine& e = *core.audioState->engine;
  JSValue a = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, a, "t", JS_NewFloat64(ctx, e.reportedTime.load(std::memory_order_relaxed)));
  JS_SetPropertyStr(ctx, a, "sr", JS_NewFloat64(ctx, e.sampleRate));
  JSValue ended = JS_NewArray(ctx);
  PollReturns back(core, ended);
  qv::drainReturns(e, back);
  JS_SetPropertyStr(ctx, a, "ended", ended);
  if (!core.audioState->watched.empty()) JS_SetPropertyStr(ctx, a, "an", snapshots(core));
  return a;
}

}  // namespace

int Core::pollEngine() {
  JSValue message = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, message, "qvwaIn", answer(*this));
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue deliver = JS_GetPropertyStr(ctx, global, "__qvDeliver");
  JSValue r = JS_IsException(deliver) ? JS_EXCEPTION : JS_Call(ctx, deliver, global, 1, &message);
  if (JS_IsException(r)) {
    JSValue exc = JS_GetException(ctx);
    if (interruptedByOwner(exc)) {
      // The owner is freeing the page: no fault of the page's.
      JS_FreeValue(ctx, exc);
    } else {
      std::string line = "deliver: " + str(ctx, exc);
      if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
      JS_FreeValue(ctx, exc);
      // Reported when the fault begins, not at every poll while it lasts.
      if (!deliverFailing) log(line);
      deliverFailing = true;
    }
  } else {
    deliverFailing = false;
  }
  JS_FreeValue(ctx, r);
  JS_FreeValue(ctx, deliver);
  JS_FreeValue(ctx, global);
  JS_FreeValue(ctx, message);
  return drainJobs();
}

}  // namespace qvcore
