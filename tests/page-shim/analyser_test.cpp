// Analysers: engine snapshots rendered and delivered, decoded in the page,
// and the page's own windowed FFT against a reference written here.
#include <sstream>

#include "tests/page-shim/ShimTest.h"

using qvtest::ShimPage;

namespace {

// The page's numbers, written with the shortest text that reads back exactly.
std::vector<double> numbers(const std::string& csv) {
  std::vector<double> out;
  std::stringstream in(csv);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::strtod(item.c_str(), nullptr));
  return out;
}

// |FFT| / n of the periodic-Hann-windowed x, n/2 bins, with every stored
// intermediate a float, as the page computes it.
std::vector<double> reference(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<float> re(n), im(n, 0.0f);
  for (size_t i = 0; i < n; ++i) re[i] = float(double(x[i]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n))));
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(re[i], re[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double wr = std::cos(-2 * M_PI / double(len)), wi = std::sin(-2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      double cr = 1, ci = 0;
      for (size_t k = 0; k < len / 2; ++k) {
        const size_t a = i + k, b = a + len / 2;
        const double br = double(re[b]) * cr - double(im[b]) * ci, bi = double(re[b]) * ci + double(im[b]) * cr;
        const double ar = re[a], ai = im[a];
        re[b] = float(ar - br);
        im[b] = float(ai - bi);
        re[a] = float(ar + br);
        im[a] = float(ai + bi);
        const double t = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = t;
      }
    }
  }
  std::vector<double> m(n / 2);
  for (size_t i = 0; i < n / 2; ++i) m[i] = std::hypot(double(re[i]), double(im[i])) / double(n);
  return m;
}

std::string base64Of(const std::vector<float>& f) {
  return qvcore::base64(reinterpret_cast<const uint8_t*>(f.data()), f.size() * sizeof(float));
}

// input → analyser (id 2) → destination, watched by a first read.
void watchedInput(ShimPage& p, int fftSize) {
  p.core.setEffect(true);
  p.run("globalThis.ac = new AudioContext(); globalThis.an = ac.createAnalyser(); an.fftSize = " +
        std::to_string(fftSize) +
        "; ac.__qvInput().connect(an); an.connect(ac.destination);"
        " an.getFloatTimeDomainData(new Float32Array(1)); 1");
}

std::string readWindow(ShimPage& p, int n) {
  return p.run("const a = new Float32Array(" + std::to_string(n) +
               "); an.getFloatTimeDomainData(a); Array.from(a).join()");
}

}  // namespace

PAGE_TEST(ShimAnalyser, RenderedSignalComesBackSampleExact) {
  ShimPage p;
  watchedInput(p, 2048);
  EXPECT_EQ(p.run("show(opsNamed('aw'))"), "[[\"aw\",2]]");
  const std::vector<float> in = qvtest::noise(64 * 128, 7);
  for (int q = 0; q < 64; ++q) p.render(128, in.data() + q * 128);
  p.poll();
  const std::vector<double> w = numbers(readWindow(p, 2048));
  ASSERT_EQ(w.size(), 2048u);
  // The snapshot ends at one of the last four quanta (one copy every fourth).
  int matched = -1;
  for (int end = 64; end >= 60 && matched < 0; --end) {
    bool same = true;
    for (size_t i = 0; i < 2048 && same; ++i) same = float(w[i]) == in[size_t(end * 128 - 2048) + i];
    if (same) matched = end;
  }
  EXPECT_GE(matched, 60) << "the window is not the input's last 2048 samples";
  // Bytes of the same window.
  const std::vector<double> bytes =
      numbers(p.run("const b = new Uint8Array(2048); an.getByteTimeDomainData(b); Array.from(b).join()"));
  ASSERT_EQ(bytes.size(), 2048u);
  for (size_t i = 0; i < 2048; ++i) {
    const double want = std::min(255.0, std::max(0.0, std::floor(128 + float(w[i]) * 128 + 0.5)));
    ASSERT_EQ(bytes[i], want) << i;
  }
}

PAGE_TEST(ShimAnalyser, SnapshotBytesAreReadAsLittleEndianFloats) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); globalThis.an = ac.createAnalyser(); an.fftSize = 32; 1");
  std::vector<float> snap(32);
  for (size_t i = 0; i < snap.size(); ++i) snap[i] = float(i) * 0.03125f - 0.5f + 1e-7f * float(i);
  p.answer("{t: 0, sr: 48000, ended: [], an: {'2': '" + base64Of(snap) + "'}}");
  const std::vector<double> w = numbers(readWindow(p, 32));
  ASSERT_EQ(w.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(float(w[i]), snap[i]) << i;
  // A longer array gets only fftSize samples.
  const std::vector<double> tail =
      numbers(p.run("const a = new Float32Array(40).fill(9); an.getFloatTimeDomainData(a); a[31] + ',' + a[32]"));
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(float(tail[0]), snap[31]);
  EXPECT_EQ(tail[1], 9.0);
  // Arrays of other kinds get the same numbers, and a shorter one the first.
  const struct {
    const char* make;
    size_t size;
  } arrays[] = {{"new Float64Array(40).fill(9)", 40}, {"new Array(40).fill(9)", 40}, {"new Float32Array(20)", 20}};
  for (const auto& [make, size] : arrays) {
    const std::vector<double> got =
        numbers(p.run(std::string("const b = ") + make + "; an.getFloatTimeDomainData(b); Array.from(b).join()"));
    ASSERT_EQ(got.size(), size) << make;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i < 32 ? double(snap[i]) : 9.0) << make << " " << i;
  }
}

// Every kind of array takes the same samples: a plain Float32Array is
// filled by one copy, anything else element by element, and both stop at
// fftSize and at the array's end.
PAGE_TEST(ShimAnalyser, EveryArrayKindReadsTheSameWindow) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); globalThis.an = ac.createAnalyser(); an.fftSize = 32; 1");
  std::vector<float> snap(32);
  for (size_t i = 0; i < snap.size(); ++i) snap[i] = 0.7f - float(i) * 0.04f + 3e-8f * float(i);
  snap[3] = -0.0f;
  p.answer("{t: 0, sr: 48000, ended: [], an: {'2': '" + base64Of(snap) + "'}}");
  p.run(
      "globalThis.read = (a) => { an.getFloatTimeDomainData(a); return Array.from(a).join(); };"
      "globalThis.Sub = class extends Float32Array {}; 1");
  const std::string plain = p.run("read(new Float32Array(32))");
  const std::vector<double> w = numbers(plain);
  ASSERT_EQ(w.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(float(w[i]), snap[i]) << i;
  EXPECT_EQ(p.run("1 / (() => { const a = new Float32Array(32); an.getFloatTimeDomainData(a); return a[3]; })()"),
            "-Infinity");
  const struct {
    const char* what;
    const char* js;
  } kinds[] = {
      {"doubles", "read(new Float64Array(32))"},
      {"a plain array", "read(new Array(32).fill(0))"},
      {"a subclass", "read(new Sub(32))"},
      {"a view into a larger buffer", "read(new Float32Array(new ArrayBuffer(256), 64, 32))"},
  };
  for (const auto& k : kinds) EXPECT_EQ(p.run(k.js), plain) << k.what;
  // Shorter arrays get the window's first samples; an empty one nothing.
  EXPECT_EQ(p.run("read(new Float32Array(5))"), p.run("read(new Float64Array(5))"));
  EXPECT_EQ(p.run("read(new Float32Array(0))"), "");
  EXPECT_EQ(p.run("const b = new Float32Array(40).fill(9); an.getFloatTimeDomainData(b.subarray(4, 36));"
                  "b[3] + ',' + (b[4] === read(new Float32Array(1)) * 1) + ',' + b[36]"),
            "9,true,9");
}

// Snapshots are decoded by the runtime's base64 decoder where it has one,
// else through atob: the same floats either way, whole samples only, and a
// read gets the latest answer's snapshot while an answer without the
// analyser keeps the one it had.
PAGE_TEST(ShimAnalyser, SnapshotsDecodeAlikeWithOrWithoutTheRuntimeDecoder) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); globalThis.an = ac.createAnalyser(); an.fftSize = 32; 1");
  auto snap = [](float base) {
    std::vector<float> v(32);
    for (size_t i = 0; i < v.size(); ++i) v[i] = base + float(i) * 0.001f;
    v[5] = -0.0f;
    v[6] = 1e-42f;  // subnormal
    v[7] = -3.4e38f;
    return v;
  };
  auto send = [&](const std::string& an) { p.answer("{t: 0, sr: 48000, ended: [], an: {" + an + "}}"); };
  auto window = [&] { return readWindow(p, 32); };
  ASSERT_EQ(p.run("typeof Uint8Array.fromBase64"), "function");
  std::vector<std::string> seen;
  for (int pass = 0; pass < 2; ++pass) {
    send("'2': '" + base64Of(snap(0.1f)) + "'");
    send("'2': '" + base64Of(snap(0.2f)) + "', '3': '" + base64Of(snap(0.9f)) + "'");
    seen.push_back(window());
    send("'3': '" + base64Of(snap(0.8f)) + "'");
    seen.push_back(window());
    // Six bytes are one whole sample (fftSize 1 would be out of range: read
    // the snapshot's first sample through a window of 32).
    std::vector<float> one = {0.625f, 0.0f};
    send("'2': '" + base64Of(one).substr(0, 8) + "'");
    seen.push_back(window());
    if (pass == 0) p.run("delete Uint8Array.fromBase64; 1");
  }
  const std::vector<double> first = numbers(seen[0]);
  ASSERT_EQ(first.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(float(first[i]), snap(0.2f)[i]) << i;
  EXPECT_EQ(seen[1], seen[0]);
  const std::vector<double> padded = numbers(seen[2]);
  ASSERT_EQ(padded.size(), 32u);
  EXPECT_EQ(padded[31], 0.625);
  EXPECT_EQ(padded[30], 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[3 + i], seen[i]) << "decoded without the runtime decoder, read " << i;
}

PAGE_TEST(ShimAnalyser, LargerFftSizePadsTheSnapshotInFront) {
  ShimPage p;
  watchedInput(p, 2048);
  const std::vector<float> in = qvtest::noise(32 * 128, 3);
  for (int q = 0; q < 32; ++q) p.render(128, in.data() + q * 128);
  p.poll();
  const std::vector<double> before = numbers(readWindow(p, 2048));
  p.run("an.fftSize = 4096; 1");  // the engine learns it; no answer has come since
  const std::vector<double> padded = numbers(readWindow(p, 4096));
  ASSERT_EQ(padded.size(), 4096u);
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(padded[i], 0.0) << i;
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(padded[2048 + i], before[i]) << i;
  // Past the engine's 8192 the page pads as well.
  p.run("an.fftSize = 16384; 1");
  for (int q = 0; q < 96; ++q) p.render(128, in.data() + (q % 32) * 128);
  p.poll();
  const std::vector<double> big = numbers(readWindow(p, 16384));
  ASSERT_EQ(big.size(), 16384u);
  size_t zeros = 0;
  while (zeros < big.size() && big[zeros] == 0.0) ++zeros;
  EXPECT_EQ(zeros, 8192u);
}

PAGE_TEST(ShimAnalyser, SilenceGivesMidBytesFloorDecibelsAndZeroBytes) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); globalThis.an = ac.createAnalyser(); 1");
  const std::string silent = std::string(R"js(
    const t = new Uint8Array(2048), f = new Float32Array(1024), b = new Uint8Array(1024).fill(7);
    an.getByteTimeDomainData(t); an.getFloatFrequencyData(f); an.getByteFrequencyData(b);
    [t.every(v => v === 128), f.every(v => v === -240), b.every(v => v === 0), t.length].join())js");
  EXPECT_EQ(p.run(silent), "true,true,true,2048");  // no snapshot yet
  p.answer("{t: 0, sr: 48000, ended: [], an: {'2': '" + base64Of(std::vector<float>(2048, 0.0f)) + "'}}");
  EXPECT_EQ(p.run(silent), "true,true,true,2048");
}

PAGE_TEST(ShimAnalyser, SpectrumMatchesTheReferenceAndSmoothsOncePerCall) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); globalThis.an = ac.createAnalyser(); 1");
  // 375 Hz at 48 kHz is bin 16 of 2048; some noise keeps every bin busy.
  std::vector<float> x = qvtest::sine(2048, 375, 0.5);
  const std::vector<float> hiss = qvtest::noise(2048, 11);
  for (size_t i = 0; i < x.size(); ++i) x[i] += hiss[i] * 0.01f;
  p.answer("{t: 0, sr: 48000, ended: [], an: {'2': '" + base64Of(x) + "'}}");
  const std::vector<double> m = reference(x);
  const double k = 0.8;
  std::vector<double> smooth(m.size(), 0.0);
  for (int call = 0; call < 3; ++call) {
    const std::vector<double> db =
        numbers(p.run("const f = new Float32Array(1024); an.getFloatFrequencyData(f); Array.from(f).join()"));
    ASSERT_EQ(db.size(), 1024u);
    for (size_t i = 0; i < m.size(); ++i) {
      smooth[i] = k * smooth[i] + (1 - k) * m[i];
      const double want = 20 * std::log10(smooth[i] + 1e-12);
      ASSERT_NEAR(db[i], want, 1e-3) << "call " << call << " bin " << i;
    }
  }
  // The sine's bin: amplitude / 4 under the Hann window, after three steps.
  EXPECT_NEAR(smooth[16], 0.125 * (1 - k * k * k), 1e-3);
  // Bytes: the next smoothing step, mapped from −100 … −30 dB.
  const std::vector<double> bytes =
      numbers(p.run("const b = new Uint8Array(1024); an.getByteFrequencyData(b); Array.from(b).join()"));
  ASSERT_EQ(bytes.size(), 1024u);
  for (size_t i = 0; i < m.size(); ++i) {
    smooth[i] = k * smooth[i] + (1 - k) * m[i];
    const double v = (20 * std::log10(smooth[i] + 1e-12) + 100) / 70 * 255;
    const double want = std::min(255.0, std::max(0.0, std::floor(v + 0.5)));
    // A value right at a rounding edge may fall either way.
    if (std::fabs(v - std::floor(v) - 0.5) < 1e-3) continue;
    ASSERT_EQ(bytes[i], want) << i;
  }
  EXPECT_EQ(bytes[16], 255.0);
  // A size that is not a power of two gives numbers of no meaning, but the
  // getters neither throw nor stall.
  EXPECT_EQ(p.run("an.fftSize = 1000; const f = new Float32Array(500); an.getFloatFrequencyData(f);"
                  " an.getByteFrequencyData(new Uint8Array(500)); f.length"),
            "500");
}

PAGE_TEST(ShimAnalyser, KitStyleLevelOfASine) {
  ShimPage p;
  watchedInput(p, 512);
  const std::vector<float> in = qvtest::sine(64 * 128, 375, 0.2);
  for (int q = 0; q < 64; ++q) p.render(128, in.data() + q * 128);
  p.poll();
  const double level =
      std::stod(p.run("const a = new Float32Array(256); an.getFloatTimeDomainData(a);"
                      "let s = 0; for (const v of a) s += v * v; Math.min(1, Math.sqrt(s / 256) * 2.5)"));
  EXPECT_NEAR(level, 0.354, 0.002);
}
