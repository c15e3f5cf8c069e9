// Page values read natively: text conversion, error texts, array readers.
#ifndef QVCORE_VALUES_H
#define QVCORE_VALUES_H

#include <cstdint>
#include <string>

#include <quickjs.h>

namespace qvcore {

// The value's String conversion as UTF-8 bytes; "" when the conversion
// throws, in which case the exception stays pending in the context.
std::string str(JSContext* ctx, JSValueConst v);

// Like str(), but a conversion that throws is cleared at once and reported
// to the core's log as "<where>: <error>", so it cannot surface later.
std::string text(JSContext* ctx, JSValueConst v, const char* where);

// Takes the pending exception and returns the evaluation error text: the
// file name, ": ", the exception as text, a line feed, then its stack when
// it has one. Nothing is left pending.
std::string takeError(JSContext* ctx, const std::string& fileName);

// Clears a pending exception, if any, and reports it as "<where>: <text>".
void reportPending(JSContext* ctx, const std::string& where);

// Array readers; each releases the element it read and leaves no
// exception pending (a throwing conversion is cleared and reported).
uint32_t len(JSContext* ctx, JSValueConst v);
double numAt(JSContext* ctx, JSValueConst array, uint32_t index, double fallback);
std::string strAt(JSContext* ctx, JSValueConst array, uint32_t index);

}  // namespace qvcore

#endif
