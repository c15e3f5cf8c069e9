// The qvhost program from its command line: options, the script file,
// audio in and out, the painted box and what it prints.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvmax_audio.h"

namespace {

// Starts qvhost through the shell and judges it from outside by its exit code, its stdout and the
// files it leaves in a TempDir. Audio is read back with readWav and compared sample by sample with
// what was fed in. A TempDir must stay alive until its output files have been read, as its
// destructor deletes them.
struct Ran {
  int status = -1;
  std::string out;
};

Ran qvhost(const std::string& args) {
  Ran r;
  std::string cmd = std::string("'") + QV_QVHOST + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A fresh folder, removed with everything in it when the test ends.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qvhost-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = d ? d : "";
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

bool has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

const std::string kGain = std::string("'") + QV_GAIN_EXTERNAL + "'";

// Status 2 marks a command line that cannot be read, such as a missing or malformed option value;
// 1 marks an object, script or message that cannot be used.
TEST(Qvhost, RefusesBadCommandLines) {
  EXPECT_EQ(qvhost("--help").status, 0);
  EXPECT_EQ(qvhost("").status, 2);
  EXPECT_EQ(qvhost(kGain + " --bogus").status, 2);
  EXPECT_EQ(qvhost(kGain + " --vs").status, 2);
  EXPECT_EQ(qvhost(kGain + " --sr fast").status, 2);
  EXPECT_EQ(qvhost(kGain + " --paint-until").status, 2);
  EXPECT_EQ(qvhost(kGain + " --paint-until -1").status, 2);
  // This run has to end on its own: qvhost() reads until the pipe closes, so a loop that never
  // stopped would hang the test.
  EXPECT_EQ(qvhost(kGain + " -q --loop --paint-until 0.5 --seconds 0.2").status, 0);
  EXPECT_EQ(qvhost("/nonexistent/thing.so").status, 1);
  EXPECT_EQ(qvhost(kGain + " -m 'at soon ping'").status, 1);
  EXPECT_EQ(qvhost(kGain + " -m 'mousedown 1'").status, 1);
  EXPECT_EQ(qvhost(kGain + " -m 'menu x'").status, 1);
  EXPECT_EQ(qvhost(kGain + " -s /nonexistent/script.txt").status, 1);
}

TEST(Qvhost, RunsAScriptOverTheBuiltInSignalAndWritesAudioAndPicture) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string& dir = tmp.path;
  {
    std::ofstream s(dir + "/script.txt");
    s << "# answers for the pop-ups, in order\n"
         "menu 3\n"
         "at 0.25 tick 100\n"
         "at 0.5 mousedown 150 30\n"
         "at 0.6 echo \"two words\" 7\n"
         "at 0.7 paint "
      << dir << "/mid.png\n";
  }
  Ran r = qvhost(kGain + " --seconds 1 -m 'gain 0.5' -s " + dir + "/script.txt -o " + dir + "/out.wav -p " + dir +
                 "/box.png");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[0.000] post: gain new at 48000 Hz")) << r.out;
  EXPECT_TRUE(has(r.out, "[0.000] > gain 0.5")) << r.out;
  EXPECT_TRUE(has(r.out, "[0.000] outlet 2: gain 0.5")) << r.out;
  // Ticks come every 100 ms from 0.25 s: the first at 0.25 + 0.1 = 0.35, the seventh at 0.25 + 0.7
  // = 0.95.
  EXPECT_TRUE(has(r.out, "[0.350] outlet 2: tick 1")) << r.out;
  EXPECT_TRUE(has(r.out, "[0.500] popup: at 150 30")) << r.out;
  // The script's first line answers in advance the pop-up that the mousedown at 0.5 opens.
  EXPECT_TRUE(has(r.out, "[0.500] outlet 2: menu 3")) << r.out;
  EXPECT_TRUE(has(r.out, "[0.600] outlet 2: echo \"two words\" 7")) << r.out;
  EXPECT_TRUE(has(r.out, "[0.950] outlet 2: tick 7")) << r.out;
  EXPECT_TRUE(has(r.out, "post: gain free")) << r.out;
  EXPECT_FALSE(has(r.out, "error:")) << r.out;

  qvmax::Signal out;
  std::string err;
  ASSERT_TRUE(qvmax::readWav(dir + "/out.wav", out, &err)) << err;
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(out.sampleRate, 48000);
  ASSERT_EQ(out.frames(), 48000u);
  qvmax::Signal in = qvmax::defaultSignal(48000);
  // Samples are interleaved, so 2 * 12000 of them cover the first 0.25 s, before the timed script
  // lines start. The odd step of 31 lands on both channels in turn.
  for (size_t i = 0; i < 2 * 12000; i += 31) ASSERT_FLOAT_EQ(out.samples[i], 0.5f * in.samples[i]) << i;

  for (const char* png : {"/box.png", "/mid.png"}) {
    std::ifstream f(dir + png, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    // A PNG file has one byte before these letters. The zeroed buffer makes a missing file fail
    // here instead of comparing stray memory.
    EXPECT_EQ(std::string(sig + 1, 3), "PNG") << png;
  }
}

TEST(Qvhost, PlaysAWavFileWithOneOrTwoInletsConnected) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string& dir = tmp.path;
  qvmax::Signal mono;
  mono.channels = 1;
  mono.sampleRate = 44100;
  for (int i = 0; i < 4410; i++) mono.samples.push_back(0.5f * std::sin(2 * M_PI * 441 * i / 44100.0));
  std::string err;
  ASSERT_TRUE(qvmax::writeWav(dir + "/in.wav", mono, &err)) << err;

  // Length and rate come from the file, as neither is given. 4410 frames are 34 vectors of 128 and
  // 58 over, and the output must still be exactly 4410 long.
  Ran r = qvhost(kGain + " -q --vs 128 -i " + dir + "/in.wav -o " + dir + "/both.wav");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty()) << r.out;
  qvmax::Signal both;
  ASSERT_TRUE(qvmax::readWav(dir + "/both.wav", both, &err)) << err;
  EXPECT_EQ(both.sampleRate, 44100);
  ASSERT_EQ(both.frames(), 4410u);
  for (size_t f = 0; f < 4410; f += 7) {
    ASSERT_EQ(both.samples[2 * f], mono.samples[f]);  // a mono file feeds both inlets
    ASSERT_EQ(both.samples[2 * f + 1], mono.samples[f]);
  }

  // With one inlet connected the right output must be exact silence, not a copy of the left.
  r = qvhost(kGain + " -q --inputs 1 -i " + dir + "/in.wav -o " + dir + "/left.wav");
  ASSERT_EQ(r.status, 0);
  qvmax::Signal left;
  ASSERT_TRUE(qvmax::readWav(dir + "/left.wav", left, &err)) << err;
  ASSERT_EQ(left.frames(), 4410u);
  for (size_t f = 0; f < 4410; f += 7) {
    ASSERT_EQ(left.samples[2 * f], mono.samples[f]);
    ASSERT_EQ(left.samples[2 * f + 1], 0.0f);
  }
}

}  // namespace
