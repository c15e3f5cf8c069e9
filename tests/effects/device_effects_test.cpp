// The echo effects in the built qv.fx~ external, in the headless host, each
// restored by its id with Mix at 1: an impulse at 1 s comes back at the
// effect's first echo time, the log names the boot, and the box is painted.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "library/files.h"
#include "qvmax_audio.h"
#include "qvmax_run.h"
#include "tests/common/SettledInput.h"
#include "tests/common/TestFiles.h"

namespace {

struct Case {
  const char* id;
  const char* file;
  const char* mixKey;
  double firstEcho;  // seconds after the impulse, at 120 bpm
};

const Case kCases[] = {
    {"hill-signals", "fx-001-hill-signals.js", "k5:Mix", 0.425},
    {"white-street", "fx-003-white-street.js", "k5:Mix", 0.75},
    {"coil-tumble", "fx-009-coil-tumble.js", "k6:Mix", 0.512},
    {"hall-light", "fx-012h-hall-light.js", "k6:Mix", 0.375},
    {"bin-shaft", "fx-014-bin-shaft.js", "k6:Mix", 1.0 / 3},
};

TEST(EffectsInTheDevice, RestoredByIdTheyEchoAndPaint) {
  qvtest::ScopedHome home;
  ASSERT_TRUE(home.enter("qv-effects-device"));
  const std::string in = home.path + "/impulse.wav";
  qvmax::Signal impulse;
  impulse.channels = 2;
  impulse.sampleRate = 48000;
  impulse.samples.assign(2 * 48000 * 3, 0.f);
  impulse.samples[2 * 48000] = impulse.samples[2 * 48000 + 1] = 0.8f;
  std::string err;
  ASSERT_TRUE(qvmax::writeWav(in, impulse, &err)) << err;

  for (const Case& c : kCases) {
    qvmax::RunOptions o;
    o.external = QV_FX_EXTERNAL;
    o.echo = false;
    o.realtime = true;
    // The impulse comes once the restored settings have had their time in
    // the engine, however long the boot took.
    o.inputWhen = qvtest::inputOnceSettled(c.id);
    o.input = in;
    o.png = home.path + "/" + c.id + ".png";
    o.lines = {std::string("restore ") + c.id + "|{\"" + c.mixKey + "\":1}"};
    qvmax::RunResult r;
    ASSERT_TRUE(qvmax::run(o, &r, &err)) << c.id << ": " << err;
    ASSERT_EQ(r.output.channels, 2);
    // The first sample past the impulse (and its dry fade) that stands out.
    double at = -1;
    for (size_t f = 48000 + 480; f < r.output.frames() && at < 0; f++) {
      float l = r.output.samples[2 * f], rr = r.output.samples[2 * f + 1];
      if (std::fabs(l) + std::fabs(rr) > 0.01f) at = double(f) / 48000 - 1.0;
    }
    std::printf("[measured] %s in the device: first echo %.4f s after the impulse\n", c.id, at);
    EXPECT_NEAR(at, c.firstEcho, 0.004) << c.id;
    EXPECT_GT(std::filesystem::file_size(o.png), 1000u) << c.id;
    std::string log = qvtest::slurp(cacheDir() + "log.txt");
    EXPECT_NE(log.find(std::string("boot ") + c.file + " at 48000 Hz"), std::string::npos) << c.id;
  }
  home.leave();
}

}  // namespace
