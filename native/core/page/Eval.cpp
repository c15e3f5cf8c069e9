// Script evaluation: page scripts through the process-wide bytecode cache,
// generated text, and the device's probes. Every path drains the page's
// pending jobs before it returns, so promise reactions (among them the Web
// Audio shim's batched operations) run before control goes back.
#include <cstdint>
#include <vector>

#include "native/core/Core.h"
#include "native/core/page/BytecodeCache.h"
#include "native/core/page/Values.h"

namespace qvcore {

// Bounds one drain, so a page that queues jobs without end cannot hold the
// worker: the rest run at the next entry.
static constexpr int kJobLimit = 10000;

int Core::drainJobs() {
  int last = 0;
  for (int i = 0; i < kJobLimit; ++i) {
    JSContext* jobCtx = nullptr;
    last = JS_ExecutePendingJob(rt, &jobCtx);
    if (last <= 0) {
      // A failed job (an uncaught throw of a queued callback, or an
      // interrupt) ends the drain; its exception must not stay pending.
      if (last < 0) reportPending(jobCtx ? jobCtx : ctx, "job");
      break;
    }
  }
  return last;
}

int Core::runJobs() {
  CallGuard guard(*this);
  return drainJobs();
}

void Core::enter() { JS_UpdateStackTop(rt); }

bool Core::evalSource(const std::string& src, const std::string& fileName, std::string& err) {
  CallGuard guard(*this);
  JSValue v = JS_Eval(ctx, src.c_str(), src.size(), fileName.c_str(), JS_EVAL_TYPE_GLOBAL);
  bool ok = !JS_IsException(v);
  if (!ok) err = takeError(ctx, fileName);
  JS_FreeValue(ctx, v);
  drainJobs();
  return ok;
}

// Loads cached bytecode for name as a function ready to run; JS_UNDEFINED
// on a miss or when the bytes fail to load (the entry is then dropped).
static JSValue loadCached(JSContext* ctx, const std::string& name) {
  std::vector<uint8_t> bytes;
  if (!bytecodeCache().find(name, bytes)) return JS_UNDEFINED;
  JSValue fn = JS_ReadObject(ctx, bytes.data(), bytes.size(), JS_READ_OBJ_BYTECODE);
  if (!JS_IsException(fn)) return fn;
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  bytecodeCache().removeIf(name, bytes);
  return JS_UNDEFINED;
}

bool Core::eval(const std::string& name, std::string& err) {
  CallGuard guard(*this);
  JSValue fn = loadCached(ctx, name);
  if (JS_IsUndefined(fn)) {
    std::string src = reader(name);
    if (src.empty()) {
      err = "cannot read " + name;
      return false;
    }
    fn = JS_Eval(ctx, src.c_str(), src.size(), name.c_str(), JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(fn)) {
      err = takeError(ctx, name);
      return false;
    }
    // Debug information stays in, so cores that load these bytes keep
    // file names and lines in their stack texts.
    size_t size = 0;
    uint8_t* buf = JS_WriteObject(ctx, &size, fn, JS_WRITE_OBJ_BYTECODE);
    if (buf) {
      bytecodeCache().store(name, std::vector<uint8_t>(buf, buf + size));
      js_free(ctx, buf);
    } else if (JS_HasException(ctx)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
    }
  }
  JSValue v = JS_EvalFunction(ctx, fn);
  bool ok = !JS_IsException(v);
  if (!ok) err = takeError(ctx, name);
  JS_FreeValue(ctx, v);
  drainJobs();
  return ok;
}

std::string Core::run(const std::string& src) {
  CallGuard guard(*this);
  lastRunCut = false;
  JSValue v = JS_Eval(ctx, src.c_str(), src.size(), "probe", JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(v)) {
    JSValue exc = JS_GetException(ctx);
    lastRunCut = JS_IsUncatchableError(exc);
    std::string out = "error: " + str(ctx, exc);
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, exc);
    return out;
  }
  std::string out = str(ctx, v);
  JS_FreeValue(ctx, v);
  // A completion value whose conversion throws is an error of the probe.
  if (JS_HasException(ctx)) {
    JSValue exc = JS_GetException(ctx);
    lastRunCut = JS_IsUncatchableError(exc);
    out = "error: " + str(ctx, exc);
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, exc);
  }
  drainJobs();
  return out;
}

}  // namespace qvcore
