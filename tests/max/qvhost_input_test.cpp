// qvhost as a new user meets it: every unusable argument or file gets a
// clear error naming it and a non-zero exit, and input that can be used
// with a caveat gets one warning line. Nothing on its command line or in
// its files makes it crash.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "runtime.h"

namespace {

// Runs qvhost as a child process with unusable or doubtful input and compares its exit code and
// printed text with a table. Input files are built byte by byte with le() and wav16() and kept in
// a Folder, which must outlive the runs that read them. The last test starts no process and checks
// the float-to-integer conversion directly.
struct Ran {
  int status = -1;  // the exit code; -1 for a crash
  std::string out;  // stdout and stderr together
};

Ran qvhost(const std::string& args) {
  Ran r;
  // args reaches the shell unquoted, so a case must quote a message with spaces itself. Joining
  // stderr to stdout lets one search cover both.
  std::string cmd = std::string("'") + QV_QVHOST + "' -q " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // A child ended by a signal has no exit code. If the shell reports the signal as 128 plus its
  // number instead, that still differs from the 0, 1 or 2 a case expects.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Appends the low n bytes of v, lowest first: 48000 (0xBB80) with n = 4 gives 80 BB 00 00. n must
// not exceed 4, as a shift by 32 is undefined.
void le(std::string& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b += char((v >> (8 * i)) & 0xFF);
}

// A 16-bit PCM WAV whose data chunk declares `declared` frames and holds
// `frames` of them.
std::string wav16(int channels, int frames, int declared) {
  std::string b = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file: 36 of headers plus the declared data,
  // so 192036 for 48000 stereo frames.
  le(b, uint32_t(36 + declared * channels * 2), 4);
  b += "WAVEfmt ";
  le(b, 16, 4);
  le(b, 1, 2);
  le(b, uint32_t(channels), 2);
  le(b, 48000, 4);
  le(b, uint32_t(48000 * channels * 2), 4);
  le(b, uint32_t(channels * 2), 2);
  le(b, 16, 2);
  b += "data";
  le(b, uint32_t(declared * channels * 2), 4);
  b += std::string(size_t(frames) * size_t(channels) * 2, '\x01');
  return b;
}

struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/qvhost-input-XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = d ? d : "";
  }
  ~Folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string put(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a run reads it.
    std::ofstream(path + "/" + name, std::ios::binary) << bytes;
    return path + "/" + name;
  }
};

TEST(QvhostInput, EachBadInputGivesItsExitCodeAndMessage) {
  Folder dir;
  const std::string gain = std::string("'") + QV_GAIN_EXTERNAL + "' ";
  const std::string empty = dir.put("empty.wav", "");
  const std::string cut = dir.put("cut.wav", wav16(2, 240, 48000));
  const std::string six = dir.put("six.wav", wav16(6, 480, 480));
  const std::string sub = dir.path + "/sub";
  std::filesystem::create_directory(sub);
  // The text in says may occur anywhere in the output. The case of 80000 seconds at 768000 Hz
  // fails on the product, 61.44 billion frames, with status 1 rather than 2.
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"-i " + sub, 1, "is a folder, not a file"},
      {"-s " + sub, 1, "is a folder, not a file"},
      {"--seconds inf", 2, "--seconds wants a time above 0"},
      {"--seconds 1e300", 2, "--seconds wants"},
      {"--seconds 2e14", 2, "--seconds wants"},
      {"--seconds nan", 2, "--seconds wants"},
      {"--seconds -1", 2, "--seconds wants"},
      {"--seconds 80000 --sr 768000", 1, "more audio than qvhost holds"},
      {"--vs 1e12", 2, "--vs wants a whole number from 1 to 4096"},
      {"--vs 0.5", 2, "--vs wants a whole number from 1 to 4096, not \"0.5\""},
      {"--sr 1e12", 2, "--sr wants a sample rate"},
      {"--sr inf", 2, "--sr wants a sample rate"},
      {"--sr 1e-300", 2, "--sr wants a sample rate"},
      {"--sr nan", 2, "--sr wants a sample rate"},
      {"--sr -44100", 2, "--sr wants a sample rate"},
      {"--inputs nan", 2, "--inputs wants a whole number"},
      {"--inputs -1", 2, "--inputs wants a whole number"},
      {"-p " + dir.path + "/missing/box.png", 2, "-p " + dir.path + "/missing/box.png: no such folder"},
      {"-o " + dir.path + "/missing/out.wav", 2, "-o " + dir.path + "/missing/out.wav: no such folder"},
      {"-i " + empty, 1, empty + " is empty"},
      {"-i " + cut, 0, cut + " is cut short: 240 of its 48000 frames are there"},
      {"-i " + six, 0, six + " has 6 channels; only the first 2 are played"},
      {"--seconds 0.1 -m 'mousedown nan 5'", 0, "mousedown at nan 5 is no position; skipped"},
      {"--seconds 0.1 -m 'mouseup 3 inf'", 0, "mouseup at 3 inf is no position; skipped"},
      {"--seconds 0.1 -m 'menu 1e300'", 1, "menu wants one item id from 0"},
  };
  for (const auto& c : cases) {
    Ran r = qvhost(gain + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.find("terminate"), std::string::npos) << c.args;
  }
}

// Converting an out-of-range or NaN double to an integer is undefined in C++, so longOfFloat has
// to settle those values itself. Ordinary values lose their fraction toward zero, -7.9 to -7.
TEST(QvhostInput, FloatAtomsBeyondTheIntRangeAreHeldToIt) {
  using L = std::numeric_limits<t_atom_long>;
  EXPECT_EQ(qvmax::longOfFloat(1e300), L::max());
  EXPECT_EQ(qvmax::longOfFloat(-1e300), L::min());
  EXPECT_EQ(qvmax::longOfFloat(std::nan("")), 0);
  EXPECT_EQ(qvmax::longOfFloat(-7.9), -7);
  t_atom a;
  atom_setfloat(&a, 1e300);
  EXPECT_EQ(atom_getlong(&a), L::max());
}

}  // namespace
