// The __qv object: the only way from page scripts to native code. Each side
// of the core installs its own natives from beside their code (canvas/,
// audio/, codecs/); installNatives puts them together in the order pages see.
#ifndef QVCORE_NATIVES_H
#define QVCORE_NATIVES_H

#include <cstddef>

#include <quickjs.h>

namespace qvcore {

// One native function: its name on __qv, its handler and its declared
// length (the function's `length`).
struct NativeRow {
  const char* name;
  JSCFunction* fn;
  int length;
};

// Stores each row on `target` as a function of that name and length, in order.
void installRows(JSContext* ctx, JSValueConst target, const NativeRow* rows, size_t count);

template <size_t N>
void installRows(JSContext* ctx, JSValueConst target, const NativeRow (&rows)[N]) {
  installRows(ctx, target, rows, N);
}

// Stores __qv on the global object: now, log, read, load, the canvas
// natives, audio, app, readBytes, the codec natives, then dpr, then sr
// (the engine's sample rate).
void installNatives(JSContext* ctx, double dpr, double sampleRate);

}  // namespace qvcore

#endif
