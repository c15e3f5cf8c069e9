// Every carried effect's output, sample for sample, so that a change meant to
// leave the sound alone can be shown to: run it with --write on the build
// before the change and with --check on the build after it.
//
//   effect_samples --write DIR [--seconds S]   writes DIR/<effect>.f32
//   effect_samples --check DIR [--seconds S]   compares with DIR, bit for bit
//
// Each effect is booted as the device boots it (the effect test rig), fully
// wet, and plays S seconds (8) of a music-like signal: a chord that swells
// and fades, noise bursts and clicks. Every knob the page saves is turned to
// a new value (seeded) every half second, the box goes unseen halfway, and
// the input stops for the last quarter so the tails play out. The file holds
// the left samples, then the right ones, as 32-bit floats. --check prints,
// per effect, "same" or the first differing frame and the largest
// difference, and exits 1 when any differs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/effects/EffectRig.h"

namespace {

using qvtest::FxInfo;

const FxInfo* const kEffects[] = {
    &qvtest::kHillSignals, &qvtest::kPaperBlades,    &qvtest::kWhiteStreet, &qvtest::kHiveBox,
    &qvtest::kGritPlate,   &qvtest::kCopyTray,       &qvtest::kNightTrain,  &qvtest::kDialDrift,
    &qvtest::kCoilTumble,  &qvtest::kConcreteFlight, &qvtest::kLateEar,     &qvtest::kFarKaraoke,
    &qvtest::kHallLight,   &qvtest::kSteamLid,       &qvtest::kBinShaft,    &qvtest::kIvyCreep};

// A chord that swells and fades every two seconds, noise bursts and clicks,
// silent for the last quarter.
qvtest::Signal music(double sr, double seconds) {
  qvtest::Signal s = qvtest::bursts(sr, seconds, 0.08, 0.5, 0.2f, 11);
  const double freqs[] = {110.0, 220.0 * 1.25, 330.0, 440.0 * 1.5};
  for (size_t i = 0; i < s.L.size(); i++) {
    const double t = double(i) / sr;
    if (t >= seconds * 0.75) {
      s.L[i] = s.R[i] = 0.f;
      continue;
    }
    const double swell = 0.5 - 0.5 * std::cos(2 * M_PI * t / 2.0);
    double chord = 0;
    for (double f : freqs) chord += std::sin(2 * M_PI * f * t);
    const float c = float(0.12 * swell * chord);
    s.L[i] += c;
    s.R[i] += c * 0.9f;
    if (i % 12000 == 0) s.L[i] = s.R[i] = 0.8f;
  }
  return s;
}

// The keys of the effect's knobs as the device lists them ("k3:Time", ...).
std::vector<std::string> knobKeys(qvtest::Rig& rig) {
  std::vector<std::string> keys;
  std::istringstream lines(rig.controls());
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(0, tab) != "knob") continue;
    const size_t end = line.find('\t', tab + 1);
    keys.push_back(line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1));
  }
  return keys;
}

// The effect's output: left samples, then right ones.
std::vector<float> render(const FxInfo& fx, double seconds, size_t& knobs) {
  std::vector<float> out;
  qvtest::onPageThread([&] {
    qvtest::Rig rig;
    if (!rig.boot(fx, qvtest::wetState(fx))) {
      std::fprintf(stderr, "effect_samples: %s did not boot: %s\n", fx.title, rig.err.c_str());
      return;
    }
    const std::vector<std::string> keys = knobKeys(rig);
    knobs = keys.size();
    const qvtest::Signal in = music(rig.sr, seconds);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    rig.clearOutput();
    // Half a second at a time, each a slice of the signal; the knobs turn
    // between slices.
    const size_t slice = size_t(rig.sr / 2);
    const int slices = int(std::ceil(seconds * 2));
    for (int k = 0; k < slices; k++) {
      qvtest::Signal part;
      part.sr = rig.sr;
      const size_t from = std::min(in.frames(), size_t(k) * slice);
      const size_t to = std::min(in.frames(), from + slice);
      part.L.assign(in.L.begin() + long(from), in.L.begin() + long(to));
      part.R.assign(in.R.begin() + long(from), in.R.begin() + long(to));
      rig.play(part, 0.5);
      for (const std::string& key : keys)
        if (key != qvtest::mixKey(fx)) rig.cc(key, u(gen));
      if (k == slices / 2) rig.seen(false);
    }
    out = rig.outL;
    out.insert(out.end(), rig.outR.begin(), rig.outR.end());
  });
  return out;
}

std::string fileOf(const std::string& dir, const FxInfo& fx) {
  std::string name = fx.file;
  const size_t dot = name.rfind(".js");
  if (dot != std::string::npos) name.resize(dot);
  return dir + "/" + name + ".f32";
}

bool writeFile(const std::string& path, const std::vector<float>& x) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
  return bool(f);
}

std::vector<float> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamsize size = f.tellg();
  std::vector<float> x(size_t(size) / sizeof(float));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
  return x;
}

// "same", or where and by how much the two differ.
bool compare(const FxInfo& fx, const std::vector<float>& want, const std::vector<float>& got) {
  if (want.size() != got.size()) {
    std::printf("%-16s length %zu, expected %zu\n", fx.title, got.size(), want.size());
    return false;
  }
  long first = -1;
  double largest = 0;
  for (size_t i = 0; i < want.size(); i++) {
    uint32_t a, b;
    std::memcpy(&a, &want[i], 4);
    std::memcpy(&b, &got[i], 4);
    if (a == b) continue;
    if (first < 0) first = long(i);
    largest = std::max(largest, std::fabs(double(want[i]) - double(got[i])));
  }
  if (first < 0) {
    std::printf("%-16s same (%zu samples)\n", fx.title, want.size());
    return true;
  }
  const long frames = long(want.size() / 2);
  std::printf("%-16s DIFFERS from frame %ld (%s), largest difference %g\n", fx.title, first % frames,
              first < frames ? "left" : "right", largest);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, dir;
  double seconds = 8;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if ((a == "--write" || a == "--check") && i + 1 < argc) {
      mode = a;
      dir = argv[++i];
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      mode.clear();
      break;
    }
  }
  if (mode.empty() || !(seconds > 0)) {
    std::fprintf(stderr, "usage: effect_samples --write DIR | --check DIR [--seconds S]\n");
    return 2;
  }
  bool ok = true;
  for (const FxInfo* fx : kEffects) {
    size_t knobs = 0;
    const std::vector<float> x = render(*fx, seconds, knobs);
    if (x.empty()) {
      ok = false;
      continue;
    }
    const std::string path = fileOf(dir, *fx);
    if (mode == "--write") {
      if (!writeFile(path, x)) {
        std::fprintf(stderr, "effect_samples: cannot write %s\n", path.c_str());
        ok = false;
      } else {
        std::printf("%-16s %zu samples to %s (%zu knobs turned)\n", fx->title, x.size(), path.c_str(), knobs);
      }
      continue;
    }
    const std::vector<float> want = readFile(path);
    if (want.empty()) {
      std::fprintf(stderr, "effect_samples: cannot read %s\n", path.c_str());
      ok = false;
      continue;
    }
    ok = compare(*fx, want, x) && ok;
  }
  return ok ? 0 : 1;
}
