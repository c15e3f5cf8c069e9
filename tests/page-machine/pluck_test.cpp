// Pluck buffers: the samples a new pluck makes, against the string as
// described (a ring of noise through a one-pole lowpass, scaled to a peak
// of 1, each sample then replaced by 0.9985 times the mean of itself and
// the next) and against checksums of known strings, so a faster fill
// cannot change a single bit.
#include <string>

#include "tests/page-machine/MachineTest.h"

using qvtest::Machine;

namespace {

// A seeded Math.random whose draws are kept, and the buffers the page's
// context makes.
const char* kProbe =
    "globalThis.__draws = [];"
    "globalThis.__seed = (s) => { __draws = []; let a = s; Math.random = () => {"
    " a = (a * 16807) % 2147483647; const r = a / 2147483647; __draws.push(r); return r; }; };";

const char* kCapture =
    "globalThis.__bufs = []; { const make = __m.ac.createBuffer.bind(__m.ac);"
    " __m.ac.createBuffer = (c, n, r) => { const b = make(c, n, r); __bufs.push(b); return b; }; }"
    // The described string, from the same draws.
    "globalThis.__string = (freq, bright, rate, len, draws) => {"
    "  const n = Math.max(2, Math.round(rate / freq)); const ring = new Float32Array(n);"
    "  const k = 0.08 + 0.9 * Math.min(1, Math.max(0, bright)); let y = 0; let peak = 0;"
    "  for (let i = 0; i < n; i++) { y += k * (draws[i] * 2 - 1 - y); ring[i] = y; peak = Math.max(peak, Math.abs(y)); "
    "}"
    "  for (let i = 0; i < n; i++) ring[i] *= 1 / peak;"
    "  const out = new Float32Array(len); let p = 0;"
    "  for (let i = 0; i < len; i++) { const next = (p + 1) % n; out[i] = ring[p];"
    "    ring[p] = 0.9985 * 0.5 * (ring[p] + ring[next]); p = next; }"
    "  return out; };"
    // FNV-1a over the samples' bits.
    "globalThis.__sum = (x) => { const u = new Uint32Array(x.buffer, x.byteOffset, x.length); let h = 2166136261;"
    "  for (let i = 0; i < u.length; i++) h = Math.imul(h ^ u[i], 16777619) >>> 0; return h; };";

}  // namespace

PAGE_TEST(MachinePluck, NewBuffersHoldTheDescribedStringBitForBit) {
  struct Case {
    double rate;
    const char* freq;
    const char* bright;
    const char* sum;  // of the 3 s of samples, Math.random seeded with 7 ("": not pinned)
  };
  // Rings of 218, 6, 2400 and 7 samples at 48 kHz (the shortest, the
  // longest, and lengths that are not a multiple of anything the fill
  // might batch), then the shortest rings a low engine rate gives: 9, 4, 3
  // and 2 samples, shorter than a batch of the fast fill.
  const Case cases[] = {
      {48000, "220", "0.5", "4223026470"},  {48000, "8000", "1", "284341381"}, {48000, "20", "0", "3201698825"},
      {48000, "7000", "0.25", "908678041"}, {72000, "8000", "0.5", ""},        {32000, "8000", "0.5", ""},
      {24000, "8000", "0.5", ""},           {16000, "8000", "0.5", ""},
  };
  for (const Case& c : cases) {
    const std::string at = std::string(c.freq) + " Hz at " + std::to_string(int(c.rate));
    Machine mach(c.rate);
    ASSERT_TRUE(mach.bootMachine("voices", "{ seed: 1, power: true, state: {} }", kProbe)) << mach.err;
    mach.run(kCapture);
    mach.run("__seed(7); __bufs.length = 0");
    mach.run(std::string("__m.pluck({ dest: __tap, freq: ") + c.freq + ", bright: " + c.bright + " })");
    ASSERT_EQ(mach.run("__bufs.length"), "1") << at;
    EXPECT_EQ(mach.run("__bufs[0].length + ' ' + __bufs[0].sampleRate"),
              std::to_string(int(c.rate) * 3) + " " + std::to_string(int(c.rate)))
        << at;
    EXPECT_EQ(mach.run(std::string("(() => { const got = __bufs[0].getChannelData(0); const want = __string(") +
                       c.freq + ", " + c.bright + ", " + std::to_string(int(c.rate)) +
                       ", got.length, __draws);"
                       " for (let i = 0; i < got.length; i++) if (!Object.is(got[i], want[i])) return 'sample ' + i;"
                       " return 'same'; })()"),
              "same")
        << at;
    if (*c.sum) {
      EXPECT_EQ(mach.run("__sum(__bufs[0].getChannelData(0))"), c.sum) << at;
    }
    // The same settings again come from the cache.
    mach.run(std::string("__bufs.length = 0; __m.pluck({ dest: __tap, freq: ") + c.freq + ", bright: " + c.bright +
             " })");
    EXPECT_EQ(mach.run("__bufs.length"), "0") << at;
  }
}
