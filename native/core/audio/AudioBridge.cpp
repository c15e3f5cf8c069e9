// __qv.audio: one batch of the page's Web Audio operations, worked through in
// order. Each operation is an array whose element 0 names it; unknown names,
// non-array elements and failed lookups are skipped and the batch goes on.
// Nothing is thrown back to the page, not even an allocation failure.
#include <new>
#include <stdexcept>

#include "engine/QVConvert.h"
#include "engine/fft/QVConv.h"
#include "native/core/Core.h"
#include "native/core/audio/AudioBridge.h"
#include "native/core/audio/AudioState.h"
#include "native/core/page/Natives.h"
#include "native/core/page/Values.h"

namespace qvcore {

// ---- Reading the page's values ----

OpArgs::OpArgs(JSContext* c, JSValueConst o) : ctx(c), op(o), size(len(c, o)) {}

double OpArgs::num(uint32_t i, double fallback) const { return i < size ? numAt(ctx, op, i, fallback) : fallback; }

int32_t OpArgs::int32(uint32_t i) const { return qv::toInt32(num(i, 0)); }

std::string OpArgs::text(uint32_t i) const { return i < size ? strAt(ctx, op, i) : std::string("undefined"); }

JSValue OpArgs::get(uint32_t i) const {
  if (i >= size) return JS_UNDEFINED;
  JSValue v = JS_GetPropertyUint32(ctx, op, i);
  if (JS_IsException(v)) {
    reportPending(ctx, "audio");
    return JS_UNDEFINED;
  }
  return v;
}

bool OpArgs::truthy(uint32_t i) const {
  JSValue v = get(i);
  const bool on = JS_ToBool(ctx, v) > 0;
  JS_FreeValue(ctx, v);
  return on;
}

List::List(JSContext* c, JSValue v) : ctx(c), value(v) {
  if (JS_IsArray(value)) length = len(ctx, value);
}

List::~List() { JS_FreeValue(ctx, value); }

double List::num(uint32_t i, double fallback) const { return i < length ? numAt(ctx, value, i, fallback) : fallback; }

std::string List::text(uint32_t i) const { return i < length ? strAt(ctx, value, i) : std::string("undefined"); }

JSValue List::get(uint32_t i) const {
  if (i >= length) return JS_UNDEFINED;
  JSValue v = JS_GetPropertyUint32(ctx, value, i);
  if (JS_IsException(v)) {
    reportPending(ctx, "audio");
    return JS_UNDEFINED;
  }
  return v;
}

// ---- Sending ----

bool Sender::send(const qv::Cmd& cmd) {
  if (core.audioState->engine->commands.push(cmd)) return true;
  if (!reported) core.log("audio: command queue full");
  reported = true;
  // The engine never sees this command, so nobody else will free what it
  // carries. A Create's node was never mapped by the caller.
  switch (cmd.kind) {
    case qv::CmdKind::Create: delete cmd.node; break;
    case qv::CmdKind::SetBuffer: releaseBuffer(cmd.buffer); break;
    case qv::CmdKind::SetCurve: delete[] cmd.curve; break;
    case qv::CmdKind::SetConv: delete static_cast<qv::ConvState*>(cmd.object); break;
    case qv::CmdKind::SetWave:
    case qv::CmdKind::SetIIR: delete static_cast<qv::Owned*>(cmd.object); break;
    default: break;
  }
  return false;
}

qv::Cmd nodeCmd(qv::CmdKind kind, qv::Node* node, qv::Node* dst) {
  qv::Cmd cmd;
  cmd.kind = kind;
  cmd.node = node;
  cmd.dst = dst;
  return cmd;
}

qv::Node* mappedNode(Core& core, int32_t id) {
  auto it = core.audioState->nodes.find(id);
  return it == core.audioState->nodes.end() ? nullptr : it->second;
}

// ---- The batch ----

namespace {

using Handler = void (*)(Sender&, const OpArgs&);

struct OpRow {
  const char* name;
  Handler handler;
};

const OpRow kOps[] = {
    {"c", opCreate},       {"k", opConnect},   {"kp", opConnectParam}, {"d", opDisconnect}, {"a", opAutomate},
    {"v", opSetValue},     {"x", opCancel},    {"s", opSet},           {"st", opStart},     {"sp", opStop},
    {"f", opRelease},      {"aw", opWatch},    {"pw", opPeriodicWave}, {"iir", opIIR},      {"b", opBuffer16},
    {"bf", opBufferFloat}, {"imp", opImpulse}, {"fb", opFreeBuffer},   {"reset", opReset},  {"run", opRun},
};

void runOp(Sender& sender, JSContext* ctx, JSValueConst op) {
  OpArgs args(ctx, op);
  const std::string name = args.text(0);
  for (const OpRow& row : kOps) {
    if (name != row.name) continue;
    // A failure inside one operation costs that operation only.
    try {
      row.handler(sender, args);
    } catch (const std::bad_alloc&) {
      sender.core.log("audio: out of memory in \"" + name + "\"");
    } catch (const std::exception& e) {
      sender.core.log("audio: \"" + name + "\" failed: " + e.what());
    }
    return;
  }
}

}  // namespace

void Core::audio(JSValueConst ops) {
  if (!JS_IsObject(ops)) return;
  const uint32_t n = len(ctx, ops);
  Sender sender(*this);
  for (uint32_t i = 0; i < n; ++i) {
    // A length the page made up (a huge sparse array, say) must not hold
    // the worker past the deadline of the entry that brought the batch.
    if ((i & 255) == 255 && (stopRequested() || (deadlineMs > 0 && steadyMs() > deadlineMs))) {
      log("audio: batch cut short after " + std::to_string(i) + " of " + std::to_string(n) + " operations");
      break;
    }
    JSValue op = JS_GetPropertyUint32(ctx, ops, i);
    if (JS_IsException(op)) {
      reportPending(ctx, "audio");
      continue;
    }
    if (JS_IsArray(op)) runOp(sender, ctx, op);
    JS_FreeValue(ctx, op);
  }
}

static JSValue js_audio(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  Core& core = *static_cast<Core*>(JS_GetContextOpaque(ctx));
  // Nothing may unwind through the engine's C frames.
  try {
    core.audio(argv[0]);
  } catch (...) {
    try {
      core.log("audio: batch failed");
    } catch (...) {
    }
  }
  return JS_UNDEFINED;
}

const NativeRow kAudioNatives[] = {
    {"audio", js_audio, 1},
};

void installAudioNatives(JSContext* ctx, JSValueConst qv) { installRows(ctx, qv, kAudioNatives); }

}  // namespace qvcore
