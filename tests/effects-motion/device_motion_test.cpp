// The rhythm and movement effects in the built qv.fx~ external, in the
// headless host, each restored by its id with Mix at 1: the log names the
// boot, sound comes out, the box is painted, and Late Ear's left side
// answers an impulse at its drifting delay.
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
};

const Case kCases[] = {
    {"paper-blades", "fx-002-paper-blades.js", "k7:Mix"}, {"copy-tray", "fx-006-copy-tray.js", "k5:Mix"},
    {"night-train", "fx-007-night-train.js", "k6:Mix"},   {"late-ear", "fx-011-late-ear.js", "k4:Mix"},
    {"far-karaoke", "fx-012-far-karaoke.js", "k5:Mix"},
};

TEST(MotionEffectsInTheDevice, RestoredByIdTheySoundAndPaint) {
  qvtest::ScopedHome home;
  ASSERT_TRUE(home.enter("qv-motion-device"));
  // An impulse of 0.8 at 1 s, then a 440 Hz sine of 0.3 from 1.5 s to 3 s.
  qvmax::Signal in;
  in.channels = 2;
  in.sampleRate = 48000;
  in.samples.assign(2 * 48000 * 3, 0.f);
  in.samples[2 * 48000] = in.samples[2 * 48000 + 1] = 0.8f;
  for (size_t f = 72000; f < 144000; f++)
    in.samples[2 * f] = in.samples[2 * f + 1] = float(0.3 * std::sin(2 * M_PI * 440 * double(f) / 48000));
  const std::string path = home.path + "/input.wav";
  std::string err;
  ASSERT_TRUE(qvmax::writeWav(path, in, &err)) << err;

  for (const Case& c : kCases) {
    qvmax::RunOptions o;
    o.external = QV_FX_EXTERNAL;
    o.echo = false;
    o.realtime = true;
    // The input starts once the restored settings have had their time in
    // the engine, however long the boot took.
    o.inputWhen = qvtest::inputOnceSettled(c.id);
    o.input = path;
    o.png = home.path + "/" + c.id + ".png";
    o.lines = {std::string("restore ") + c.id + "|{\"" + c.mixKey + "\":1}"};
    qvmax::RunResult r;
    ASSERT_TRUE(qvmax::run(o, &r, &err)) << c.id << ": " << err;
    ASSERT_EQ(r.output.channels, 2);
    double sum = 0;
    for (size_t f = 96000; f < 144000 && f < r.output.frames(); f++)
      sum += double(r.output.samples[2 * f]) * r.output.samples[2 * f] +
             double(r.output.samples[2 * f + 1]) * r.output.samples[2 * f + 1];
    double level = std::sqrt(sum / 48000);
    std::printf("[measured] %s in the device: rms over 2..3 s %.4f\n", c.id, level);
    EXPECT_GT(level, 0.02) << c.id;
    if (std::string(c.id) == "late-ear") {
      // Both inputs carry the impulse; the left comes back 12 ms +- 2.1 ms later.
      double at = -1;
      for (size_t f = 48000 + 240; f < 48000 + 4800 && at < 0; f++)
        if (std::fabs(r.output.samples[2 * f]) > 0.1f) at = double(f) / 48000 - 1.0;
      std::printf("[measured] late-ear in the device: left answers the impulse after %.4f s\n", at);
      EXPECT_GE(at, 0.0099);
      EXPECT_LE(at, 0.0142);
    }
    EXPECT_GT(std::filesystem::file_size(o.png), 1000u) << c.id;
    std::string log = qvtest::slurp(cacheDir() + "log.txt");
    EXPECT_NE(log.find(std::string("boot ") + c.file + " at 48000 Hz"), std::string::npos) << c.id;
    EXPECT_EQ(log.find("error"), std::string::npos) << c.id << ":\n" << log;
  }
  home.leave();
}

}  // namespace
