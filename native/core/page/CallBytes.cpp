// Hands binary data to a page function: the host's way to give a page what
// JSON cannot carry (audio, images) without a detour through text.
#include "native/core/Core.h"
#include "native/core/page/Values.h"

namespace qvcore {

static const uint8_t kNone = 0;  // stands in for absent bytes: never copied

void Core::callBytes(const std::string& name, int id, const std::string& meta, const uint8_t* bytes, size_t length) {
  CallGuard guard(*this);
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue fn = JS_GetPropertyStr(ctx, global, name.c_str());
  reportPending(ctx, name);
  // Meta that is not JSON is logged and passed as null: the bytes still
  // reach the page.
  JSValue parsed = JS_ParseJSON(ctx, meta.c_str(), meta.size(), "meta");
  if (JS_IsException(parsed)) {
    reportPending(ctx, name);
    parsed = JS_NULL;
  }
  JSValue args[3] = {
      JS_NewInt32(ctx, id),
      parsed,
      JS_NewArrayBufferCopy(ctx, bytes ? bytes : &kNone, bytes ? length : 0),
  };
  // A name that is not a function makes the call throw; it is logged the
  // same way as a throw inside the function.
  JSValue result = JS_Call(ctx, fn, global, 3, args);
  if (JS_IsException(result)) reportPending(ctx, name);
  JS_FreeValue(ctx, result);
  for (JSValue& v : args) JS_FreeValue(ctx, v);
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, global);
  drainJobs();
}

}  // namespace qvcore
