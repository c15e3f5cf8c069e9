// The built qv.fx~ external in the headless host, as the main job runs it:
// real-time audio through the object while its worker boots what the
// registry lists. Without a page to run, the audio passes through untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "library/files.h"
#include "library/pack.h"
#include "qvmax_audio.h"
#include "qvmax_run.h"
#include "tests/common/TestFiles.h"

namespace {

class External : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scopedHome_.enter("qvext"));
    home_ = scopedHome_.path;
  }
  // GoogleTest calls this even when SetUp failed its assertion, so leave() also runs after an
  // enter() that returned false.
  void TearDown() override { scopedHome_.leave(); }

  void registry(const std::string& json) {
    std::string dir = cacheDir() + "effects/fx/";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the whole registry is on disk
    // before play() starts the object.
    std::ofstream(dir + "registry.json") << json;
  }

  // One second of the built-in signal through the object after "start",
  // from the time the log holds waitFor on.
  qvmax::RunResult play(const std::string& waitFor = "") {
    qvmax::RunOptions o;
    o.external = QV_FX_EXTERNAL;
    o.echo = false;
    o.realtime = true;
    o.seconds = 1.0;
    o.lines = {"start"};
    // The path is built anew on each call, while waitFor is captured by value so the condition
    // does not depend on this call's argument.
    if (!waitFor.empty()) o.startWhen = [waitFor] { return qvtest::holds(cacheDir() + "log.txt", waitFor); };
    qvmax::RunResult r;
    std::string err;
    // An ASSERT cannot be used in a function that returns a value, so after a failed run the test
    // goes on with whatever r holds.
    EXPECT_TRUE(qvmax::run(o, &r, &err)) << err;
    return r;
  }

  static bool dry(const qvmax::RunResult& r) {
    qvmax::Signal in = qvmax::defaultSignal(48000);
    // One second at 48000 Hz in two channels is 96000 samples; checking the size first keeps
    // memcmp within the output.
    if (r.output.channels != 2 || r.output.samples.size() != 96000) return false;
    // Compares bytes, with no tolerance: even a gain of 0.9999 or a shift by one sample counts as
    // not dry.
    return std::memcmp(r.output.samples.data(), in.samples.data(), 96000 * sizeof(float)) == 0;
  }

  std::string log() {
    std::ifstream in(cacheDir() + "log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string home_;
  qvtest::ScopedHome scopedHome_;
};

TEST_F(External, WithNoEffectsTheAudioPassesThrough) {
  registry("{\"effects\": []}");
  qvmax::RunResult r = play();
  EXPECT_TRUE(dry(r));
  std::string text = log();
  EXPECT_NE(text.find("  new qv.fx~ (" + std::to_string(kQVPackCount) + " files carried)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  dsp: 48000 Hz, vector 64, 2 in connected\n"), std::string::npos) << text;
  // An empty log would pass this check too; the two lines required above rule that out.
  EXPECT_EQ(text.find("boot "), std::string::npos) << text;
  for (const auto& l : r.lines) EXPECT_NE(l.kind, qvmax::LineKind::Error) << l.text;
}

TEST_F(External, AnEffectThatCannotStartLeavesTheAudioDry) {
  registry(
      "{\"effects\": [{\"id\": \"missing-effect\", \"file\": \"fx-099-missing-effect.js\", \"no\": 99, "
      "\"title\": \"Missing Effect\", \"theme\": \"midnight\"}]}");
  // This text stops short of the outcome, so the wait itself does not prove a failure; the FAILED
  // check below does.
  qvmax::RunResult r = play("boot fx-099-missing-effect.js");
  EXPECT_TRUE(dry(r));
  bool posted = false;
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test; the reason after the colon is left open.
  for (const auto& l : r.lines)
    posted |= l.kind == qvmax::LineKind::Post && l.text.rfind("qv.fx~: Missing Effect did not start: ", 0) == 0;
  EXPECT_TRUE(posted);
  std::string text = log();
  EXPECT_NE(text.find("  boot fx-099-missing-effect.js FAILED: "), std::string::npos) << text;
  for (const auto& e : r.outlets) EXPECT_NE(e.selector, "state") << e.text;
}

}  // namespace
