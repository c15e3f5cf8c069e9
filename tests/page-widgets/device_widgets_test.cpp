// The widget test effects in the built qv.fx~ external, in the headless
// host: a sine WAV in, restored settings, the host's tempo and transport,
// a WAV out and the box as a PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ext.h"
#include "library/files.h"
#include "qvmax_audio.h"
#include "qvmax_run.h"
#include "tests/common/SettledInput.h"
#include "tests/common/TestFiles.h"

namespace {

std::string sourceFile(const std::string& path) { return qvtest::slurp(std::string(QV_SOURCE_DIR) + "/" + path); }

class DeviceWidgets : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("qvwid"));
    std::string dir = cacheDir() + "effects/fx/";
    std::filesystem::create_directories(dir);
    qvtest::spill(dir + "fx-001-silent.js",
                  "globalThis.__mix = 0.42;\n" + sourceFile("tests/page-widgets/fx/silent.js"));
    qvtest::spill(dir + "fx-002-screen.js", sourceFile("tests/page-widgets/fx/screen.js"));
    qvtest::spill(dir + "registry.json",
                  "{\"effects\": ["
                  "{\"id\": \"silent\", \"file\": \"fx-001-silent.js\", \"no\": 1, \"title\": \"Silent\", "
                  "\"theme\": \"midnight\"},"
                  "{\"id\": \"screen\", \"file\": \"fx-002-screen.js\", \"no\": 2, \"title\": \"Screen\", "
                  "\"theme\": \"midnight\"}]}");
    // Two seconds of a 440 Hz sine at 0.5 in both channels.
    sine_.channels = 2;
    sine_.sampleRate = 48000;
    for (int i = 0; i < 96000; ++i) {
      float v = float(0.5 * std::sin(2 * M_PI * 440 * i / 48000.0));
      sine_.samples.push_back(v);
      sine_.samples.push_back(v);
    }
    wavIn_ = home_.path + "/sine.wav";
    std::string err;
    ASSERT_TRUE(qvmax::writeWav(wavIn_, sine_, &err)) << err;
  }
  void TearDown() override { home_.leave(); }

  qvmax::RunResult play(const std::vector<std::string>& lines, const std::string& png = "",
                        const std::string& wavOut = "") {
    qvmax::RunOptions o;
    o.external = QV_FX_EXTERNAL;
    o.echo = false;
    o.realtime = true;
    // The first line restores an effect: what is measured starts once its
    // settings have had their time in the engine, however long the boot
    // took. With later lines (whose times count from the audio's start)
    // it plays from the boot on.
    const std::string& first = lines.front();
    const bool later = lines.back().rfind("at ", 0) == 0;
    if (later)
      o.startWhen = [] { return qvtest::holds(cacheDir() + "log.txt", "boot "); };
    else
      o.inputWhen = qvtest::inputOnceSettled(first.substr(8, first.find('|') - 8));
    o.input = wavIn_;
    o.output = wavOut;
    o.lines = lines;
    o.png = png;
    qvmax::RunResult r;
    std::string err;
    EXPECT_TRUE(qvmax::run(o, &r, &err)) << err;
    return r;
  }

  // Least-squares gain of the output against the input, left channel.
  double gainOver(const qvmax::RunResult& r, size_t from, size_t to) {
    double xy = 0, xx = 0;
    for (size_t f = from; f < to && f < r.output.frames(); ++f) {
      double x = sine_.samples[2 * f], y = r.output.samples[2 * f];
      xy += x * y;
      xx += x * x;
    }
    return xx > 0 ? xy / xx : 0;
  }

  std::string log() { return qvtest::slurp(cacheDir() + "log.txt"); }

  qvtest::ScopedHome home_;
  qvmax::Signal sine_;
  std::string wavIn_;
};

TEST_F(DeviceWidgets, ASilentWetSideAtMix42WithLevelMinus6GivesTheScaledDryInput) {
  std::string png = home_.path + "/silent.png";
  std::string out = home_.path + "/silent.wav";
  qvmax::RunResult r = play({"restore silent|{\"k2:Level\":-6}", "tempo 120", "playing 1"}, png, out);
  ASSERT_EQ(r.output.frames(), 96000u);
  // 0.58 of the input at -6 dB: 0.58 · 0.50119.
  EXPECT_NEAR(gainOver(r, 72000, 96000), 0.2907, 0.2907 * 0.01);
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_GT(std::filesystem::file_size(png), 100u);
  for (const auto& l : r.lines) EXPECT_NE(l.kind, qvmax::LineKind::Error) << l.text;
}

TEST_F(DeviceWidgets, AFlexScreenEffectRunsInTheBoxWithoutFaults) {
  std::string png = home_.path + "/screen.png";
  qvmax::RunResult r = play({"restore screen|{}", "tempo 120", "playing 1"}, png);
  // The screen's wet side is the input itself (mix 1).
  EXPECT_NEAR(gainOver(r, 72000, 96000), 1.0, 0.01);
  EXPECT_GT(std::filesystem::file_size(png), 100u);
  std::string text = log();
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
}

}  // namespace
