// Decoding hostile audio files: a FLAC stream that gives no sample rate is
// refused like one with no channels, and a FLAC whose prediction overflows
// decodes (the decoders wrap on signed overflow, as dr_libs expects) rather
// than tripping the undefined-behaviour sanitizer.
#include <string>
#include <vector>

#include "tests/core/DecodeFiles.h"
#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::lpcFlac;
using qvtest::Page;

namespace {

void putBytes(qvcore::Core& core, const char* name, const std::string& bytes) {
  JSValue global = JS_GetGlobalObject(core.ctx);
  JS_SetPropertyStr(core.ctx, global, name,
                    JS_NewArrayBufferCopy(core.ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  JS_FreeValue(core.ctx, global);
}

const char* kShape = "(r => r === null ? 'null' : [r.ch, r.len, r.sr].join(','))";

}  // namespace

PAGE_TEST(DecodeHostile, ASampleRateOfZeroIsRefused) {
  Files files;
  Page page(files);
  const std::vector<int32_t> quiet(15, 0);
  putBytes(*page.core, "good", lpcFlac(44100, 100, 1, quiet, 8));
  putBytes(*page.core, "norate", lpcFlac(0, 100, 1, quiet, 8));
  EXPECT_EQ(page.run(std::string(kShape) + "(__qv.decode(good))"), "1,16,44100");
  EXPECT_EQ(page.run(std::string(kShape) + "(__qv.decode(norate))"), "null");
}

PAGE_TEST(DecodeHostile, APredictionThatOverflowsWraps) {
  Files files;
  Page page(files);
  // Each residual pushes the sample near the 32-bit limit, so the next
  // prediction (coefficient times sample) overflows a 32-bit int.
  const std::vector<int32_t> loud(15, (1 << 30) - 1);
  putBytes(*page.core, "wild", lpcFlac(48000, 32767, 16383, loud, 31));
  EXPECT_EQ(page.run(std::string(kShape) + "(__qv.decode(wild))"), "1,16,48000");
}
