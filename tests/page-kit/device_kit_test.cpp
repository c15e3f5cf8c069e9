// The kit in the built qv.fx~ external, in the headless host: test effects
// and their registry in a throw-away cache folder, audio in real time,
// scripted restore and effect switches, the state outlet and the box.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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

class DeviceKit : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("qvkit"));
    std::string dir = cacheDir() + "effects/fx/";
    std::filesystem::create_directories(dir);
    qvtest::spill(dir + "fx-001-invert.js", "globalThis.__mix = 0.42;\n" + sourceFile("tests/page-kit/fx/invert.js"));
    qvtest::spill(dir + "fx-002-counter.js", sourceFile("tests/page-kit/fx/counter.js"));
    qvtest::spill(dir + "fx-003-throws.js", sourceFile("tests/page-kit/fx/throws.js"));
    qvtest::spill(dir + "registry.json",
                  "{\"effects\": ["
                  "{\"id\": \"invert\", \"file\": \"fx-001-invert.js\", \"no\": 1, \"title\": \"Invert\", "
                  "\"theme\": \"midnight\"},"
                  "{\"id\": \"counter\", \"file\": \"fx-002-counter.js\", \"no\": 2, \"title\": \"Counter\", "
                  "\"theme\": \"riso\"},"
                  "{\"id\": \"throws\", \"file\": \"fx-003-throws.js\", \"no\": 3, \"title\": \"Throws\", "
                  "\"theme\": \"lab\"}]}");
  }
  void TearDown() override { home_.leave(); }

  qvmax::RunResult play(const std::vector<std::string>& lines, double seconds, const std::string& png = "") {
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
    o.seconds = seconds;
    o.lines = lines;
    o.png = png;
    qvmax::RunResult r;
    std::string err;
    EXPECT_TRUE(qvmax::run(o, &r, &err)) << err;
    return r;
  }

  std::vector<std::string> states(const qvmax::RunResult& r) {
    std::vector<std::string> out;
    for (const auto& e : r.outlets)
      if (e.selector == "state" && e.atoms.size() == 1) out.push_back(atom_getsym(&e.atoms[0])->s_name);
    return out;
  }

  std::string log() { return qvtest::slurp(cacheDir() + "log.txt"); }

  // Least-squares gain of the output against the built-in input over
  // frames [from, to) of the left channel.
  static double gainOver(const qvmax::RunResult& r, size_t from, size_t to) {
    qvmax::Signal in = qvmax::defaultSignal(48000, r.output.frames() / 48000.0);
    double xy = 0, xx = 0;
    for (size_t f = from; f < to; ++f) {
      double x = in.samples[2 * f], y = r.output.samples[2 * f];
      xy += x * y;
      xx += x * x;
    }
    return xx > 0 ? xy / xx : 0;
  }

  qvtest::ScopedHome home_;
};

TEST_F(DeviceKit, AnEffectMixedAt42PercentGivesDryMinusWet) {
  std::string png = home_.path + "/box.png";
  qvmax::RunResult r = play({"restore invert|{}"}, 2.0, png);
  ASSERT_EQ(r.output.frames(), 96000u);
  // The wet side is the input upside down: 0.58 - 0.42 of the input.
  EXPECT_NEAR(gainOver(r, 72000, 96000), 0.16, 0.004);
  std::vector<std::string> s = states(r);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), "invert|{}");
  EXPECT_GT(std::filesystem::file_size(png), 100u);
  EXPECT_NE(log().find("boot fx-001-invert.js at 48000 Hz"), std::string::npos) << log();
  for (const auto& l : r.lines) EXPECT_NE(l.kind, qvmax::LineKind::Error) << l.text;
}

TEST_F(DeviceKit, ABuildThatThrowsLeavesTheAudioDryAndIsLogged) {
  qvmax::RunResult r = play({"restore throws|{}"}, 1.5);
  EXPECT_NEAR(gainOver(r, 48000, 72000), 1.0, 1e-4);
  std::string text = log();
  EXPECT_NE(text.find("page: error: machine: the build broke"), std::string::npos) << text;
}

TEST_F(DeviceKit, KeptDataSurvivesASwitchAwayAndBack) {
  qvmax::RunResult r = play({"restore counter|{\"k9:Gone\":1}", "at 1.5 effect invert", "at 2.5 effect counter"}, 4.0);
  std::vector<std::string> s = states(r);
  std::string all;
  for (const auto& t : s) all += t + "\n";
  ASSERT_GE(s.size(), 3u) << all;
  EXPECT_EQ(s.front(), "counter|{\"k9:Gone\":1}") << all;
  // Back on the counter: its settings hold the count flushed at the switch,
  // of a timer every 100 ms that ran for at most the second and a half
  // before it (fewer on a busy machine, whose worker may come late).
  const std::string& last = s.back();
  ASSERT_EQ(last.rfind("counter|{\"k9:Gone\":1,\"$keep\":\"[", 0), 0u) << all;
  int count = std::atoi(last.c_str() + std::string("counter|{\"k9:Gone\":1,\"$keep\":\"[").size());
  EXPECT_GE(count, 1) << all;
  EXPECT_LE(count, 20) << all;
}

}  // namespace
