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
    qvmax::RunOptions o = options(lines, seconds);
    // The first line restores an effect: what is measured starts once its
    // settings have had their time in the engine, however long the boot
    // took.
    const std::string& first = lines.front();
    o.inputWhen = qvtest::inputOnceSettled(first.substr(8, first.find('|') - 8));
    o.png = png;
    return run(o);
  }

  // A script whose steps each wait ("when") for what shows the one before
  // has happened, played as it comes; `seconds` only bounds a run whose
  // awaited message never comes.
  qvmax::RunResult playSteps(const std::vector<std::string>& lines, double seconds) {
    return run(options(lines, seconds));
  }

  static qvmax::RunOptions options(const std::vector<std::string>& lines, double seconds) {
    qvmax::RunOptions o;
    o.external = QV_FX_EXTERNAL;
    o.echo = false;
    o.realtime = true;
    o.seconds = seconds;
    o.lines = lines;
    return o;
  }

  static qvmax::RunResult run(const qvmax::RunOptions& o) {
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

// The count the counter keeps (m.keep) is in its settings when it comes
// back after a switch away. Each step waits for what shows the one before
// has happened: the counter's first published kept count (its settings
// show "$keep" only once the page has saved it), invert's state, then the
// counter's state once back.
TEST_F(DeviceKit, KeptDataSurvivesASwitchAwayAndBack) {
  const std::string kept = "counter|{\"k9:Gone\":1,\"$keep\":\"[";
  qvmax::RunResult r = playSteps({"restore counter|{\"k9:Gone\":1}", "when state " + kept, "effect invert",
                                  "when state invert|", "effect counter", "when state counter|", "end"},
                                 120.0);
  std::vector<std::string> s = states(r);
  std::string all;
  for (const auto& t : s) all += t + "\n";
  ASSERT_EQ(r.waitingFor, "") << "the run ended before its awaited state came out\n" << all;
  EXPECT_EQ(s.front(), "counter|{\"k9:Gone\":1}") << all;

  // The count published before the switch, and the one the counter came
  // back with: the last state, the one the run ended on.
  size_t before = 0;
  while (before < s.size() && s[before].rfind(kept, 0) != 0) before++;
  ASSERT_LT(before, s.size()) << all;
  ASSERT_EQ(s.back().rfind(kept, 0), 0u) << "the restored setting or the kept count is gone\n" << all;
  const int published = std::atoi(s[before].c_str() + kept.size());
  const int back = std::atoi(s.back().c_str() + kept.size());
  // The switch flushes the count as it is then: never less than what was
  // published, and at least 1, since the count ticks every 100 ms from the
  // build on while a saved count is published 250 ms after it was taken.
  EXPECT_GE(back, published) << all;
  EXPECT_GE(back, 1) << all;
  bool invert = false;
  for (size_t i = before; i < s.size(); i++) invert = invert || s[i].rfind("invert|", 0) == 0;
  EXPECT_TRUE(invert) << all;
}

}  // namespace
