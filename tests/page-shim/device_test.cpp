// The shim in the device: a probe effect over the real environment and the
// real shim (with the device tests' probe skins, catalogue, world and kit)
// builds input → gain 0.5 → destination; a WAV file played through the
// qv.fx~ object comes out as a WAV file of half the input.
#include <cmath>

#include "qvmax_audio.h"
#include "tests/device/DeviceTest.h"

using namespace qvtest;

namespace {

const char* kProbeHalf = R"js(QV.define({ controls: [], build: function () {
  const ac = new AudioContext();
  const g = ac.createGain();
  g.gain.value = 0.5;
  ac.__qvInput().connect(g);
  g.connect(ac.destination);
  globalThis.built = [ac.sampleRate, typeof ac.createImpulse].join();
} });
)js";

// Stores the page scripts in the process's bytecode cache: the environment
// and the shim from the source tree, the rest as the device tests' probes.
void seedShimPage() {
  const std::pair<const char*, std::string> scripts[] = {
      {"native/core/host.js", slurp(std::string(QV_SOURCE_DIR) + "/native/core/host.js")},
      {"public/themes.js", kProbeThemes},
      {"public/catalog.js", "globalThis.QVCatalog = {};\n"},
      {"public/world.js", "globalThis.QVWorld = {};\n"},
      {"apple/Web/wa-shim.js", slurp(std::string(QV_SOURCE_DIR) + "/apple/Web/wa-shim.js")},
      {"public/kit/kit.js", kProbeKit},
  };
  for (const auto& [name, src] : scripts) ASSERT_FALSE(src.empty()) << name;
  seedScripts(scripts);
}

// A stereo signal with peaks under 0.5: a 375 Hz sine left, seeded noise right.
qvmax::Signal input(double rate, double seconds) {
  qvmax::Signal s;
  s.channels = 2;
  s.sampleRate = rate;
  const size_t frames = size_t(rate * seconds);
  uint32_t x = 12345;
  for (size_t i = 0; i < frames; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s.samples.push_back(float(0.45 * std::sin(2 * M_PI * 375 * double(i) / rate)));
    s.samples.push_back(float(double(x) / 4294967296.0 * 0.9 - 0.45));
  }
  return s;
}

struct ShimDevice : DeviceTest {};

}  // namespace

TEST_F(ShimDevice, HalfGainProbeHalvesAWavFile) {
  for (double rate : {48000.0, 44100.0}) {
    host().setSampleRate(rate);
    seedShimPage();
    installEffects({{"1", "probe-half", "Probe Half", kProbeHalf}});
    make();
    host().sendLine("restore probe-half");
    settle();
    ASSERT_EQ(currentId(), "probe-half");
    // The context was made during the boot, at the object's rate.
    EXPECT_EQ(page("globalThis.built"), std::to_string(int(rate)) + ",function") << rate;

    // WAV in.
    std::string err;
    ASSERT_TRUE(qvmax::writeWav(home_ + "/in.wav", input(rate, 1.0), &err)) << err;
    qvmax::Signal in;
    ASSERT_TRUE(qvmax::readWav(home_ + "/in.wav", in, &err)) << err;
    ASSERT_EQ(in.channels, 2);

    ASSERT_TRUE(host().dspStart(rate, 64, 2));
    qvmax::Signal out;
    out.channels = 2;
    out.sampleRate = rate;
    out.samples.assign(in.samples.size(), 9.0f);
    const size_t frames = in.frames() / 64 * 64;
    for (size_t f = 0; f < frames; f += 64) host().perform(in.samples.data() + 2 * f, 2, out.samples.data() + 2 * f);
    host().dspStop();

    // WAV out.
    ASSERT_TRUE(qvmax::writeWav(home_ + "/out.wav", out, &err)) << err;
    qvmax::Signal heard;
    ASSERT_TRUE(qvmax::readWav(home_ + "/out.wav", heard, &err)) << err;
    ASSERT_EQ(heard.channels, 2);
    size_t wrong = 0;
    for (size_t i = 0; i < 2 * frames; ++i) wrong += heard.samples[i] != 0.5f * in.samples[i];
    EXPECT_EQ(wrong, 0u) << rate;
    EXPECT_NE(heard.samples[2 * 100], 0.0f);
    host().destroy();
  }
}
