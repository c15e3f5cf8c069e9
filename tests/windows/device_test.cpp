// The device as Windows users get it: qv.fx~.mxe64, built against the Max
// SDK, loaded with LoadLibraryW through our Max layer in Max's place
// (MaxAPI.dll, MaxAudio.dll), running the carried effects with
// an APPDATA of the test's own. Boot by id, switching, the state round
// trip, freeing while a boot is under way, and a WAV played through it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qvmax_audio.h"
#include "qvmax_host.h"
#include "qvmax_run.h"
#include "tests/windows/WinTestFiles.h"

namespace {

using namespace std::chrono_literals;
using qvtest::AppDataScope;
using qvtest::TempDir;

class WinDevice : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    appData_.emplace(dir_.path());
  }
  void TearDown() override {
    host_.reset();  // frees the object: its worker is joined before APPDATA goes
    appData_.reset();
  }

  // A host with the device's box, made from the DLL.
  void make() {
    host_ = std::make_unique<qvmax::Host>();
    host_->setEcho(false);
    std::string err;
    ASSERT_TRUE(host_->load(QV_FX_DLL, &err)) << err;
    ASSERT_TRUE(host_->create("qv.fx~", nullptr, &err)) << err;
  }
  qvmax::Host& host() { return *host_; }

  // Runs the host's clocks along with the wall clock until pred holds.
  bool waitFor(const std::function<bool()>& pred, double seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(3ms);
      host_->advanceTo(host_->now() + 0.003);
    }
    return true;
  }

  // The state messages sent so far, as their one symbol.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : host_->outlets())
      if (e.selector == "state" && e.atoms.size() == 1 && e.atoms[0].a_type == A_SYM)
        out.push_back(e.atoms[0].a_w.w_sym->s_name);
    return out;
  }
  // Waits for a state message that begins with prefix; empty when none came.
  std::string waitForState(const std::string& prefix, size_t after = 0) {
    std::string found;
    waitFor([&] {
      std::vector<std::string> s = states();
      for (size_t i = after; i < s.size(); i++)
        if (s[i].rfind(prefix, 0) == 0) found = s[i];
      return !found.empty();
    });
    return found;
  }

  std::string log() { return qvtest::readWide(dir_.path() + L"\\Quivern Machines\\Live Effects\\log.txt"); }
  bool logHas(const std::string& text) { return log().find(text) != std::string::npos; }

  TempDir dir_;
  std::optional<AppDataScope> appData_;
  std::unique_ptr<qvmax::Host> host_;
};

TEST_F(WinDevice, CarriesEveryFileAndBootsAnEffectById) {
  make();
  ASSERT_TRUE(host().sendLine("effect hill-signals"));
  EXPECT_EQ(waitForState("hill-signals|"), "hill-signals|{}");
  std::string text = log();
  EXPECT_NE(text.find("  new qv.fx~ (28 files carried)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  boot fx-001-hill-signals.js at 48000 Hz in "), std::string::npos) << text;
  EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
}

TEST_F(WinDevice, SwitchesFromOneEffectToAnother) {
  make();
  ASSERT_TRUE(host().sendLine("effect hill-signals"));
  ASSERT_FALSE(waitForState("hill-signals|").empty());
  size_t before = states().size();
  ASSERT_TRUE(host().sendLine("effect ivy-creep"));
  EXPECT_EQ(waitForState("ivy-creep|", before), "ivy-creep|{}");
  std::string text = log();
  size_t first = text.find("  boot fx-001-hill-signals.js at ");
  size_t second = text.find("  boot fx-015-ivy-creep.js at ");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
}

// A setting changed in one object comes back whole in another restored
// with the state the first one sent.
TEST_F(WinDevice, StateSentByOneObjectRestoresAnother) {
  make();
  ASSERT_TRUE(host().sendLine("restore hill-signals|{}"));
  ASSERT_FALSE(waitForState("hill-signals|").empty());
  ASSERT_TRUE(host().sendLine("macro 0 0.7"));
  std::string sent = waitForState("hill-signals|{\"k0:");
  ASSERT_FALSE(sent.empty());

  host_.reset();
  make();
  ASSERT_TRUE(host().sendLine("restore " + sent));
  EXPECT_EQ(waitForState("hill-signals|"), sent);
}

// Freeing the object returns while its worker is still booting a page; the
// next object boots as usual.
TEST_F(WinDevice, FreeingWhileAPageBootsAndAfterwards) {
  make();
  ASSERT_TRUE(host().sendLine("effect ivy-creep"));
  host_.reset();
  make();
  ASSERT_TRUE(host().sendLine("effect hill-signals"));
  EXPECT_EQ(waitForState("hill-signals|"), "hill-signals|{}");
}

// A WAV file through the device: dry until the effect has booted, then
// the echoes join in; every sample a number in range.
TEST_F(WinDevice, PlaysAWavFileThroughAnEffect) {
  std::string wav = qvtest::utf8(dir_.path()) + "\\in.wav";
  qvmax::Signal in = qvmax::defaultSignal(48000, 3.0);
  std::string err;
  ASSERT_TRUE(qvmax::writeWav(wav, in, &err)) << err;

  qvmax::RunOptions o;
  o.external = QV_FX_DLL;
  o.input = wav;
  o.output = qvtest::utf8(dir_.path()) + "\\out.wav";
  o.realtime = true;
  o.echo = false;
  o.lines = {"restore hill-signals|{}"};
  ASSERT_TRUE(qvmax::run(o, nullptr, &err)) << err;
  qvmax::Signal out;
  ASSERT_TRUE(qvmax::readWav(o.output, out, &err)) << err;
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.samples.size(), in.samples.size());
  size_t differ = 0;
  for (size_t i = 0; i < out.samples.size(); i++) {
    ASSERT_TRUE(std::isfinite(out.samples[i]) && std::fabs(out.samples[i]) <= 2.0f) << i;
    differ += out.samples[i] != in.samples[i];
  }
  EXPECT_GT(differ, out.samples.size() / 4);
  EXPECT_TRUE(logHas("  boot fx-001-hill-signals.js at 48000 Hz in ")) << log();
}

}  // namespace
