// A Linux tool for the host comparison (compare-hosts): makes its input
// and sets the Windows host's WAV and PNG beside the Linux host's.
//
//   qv_compare_outputs input FILE.wav LEAD SECONDS
//       LEAD seconds of silence, then SECONDS of the built-in signal
//   qv_compare_outputs wav A.wav B.wav TOLERANCE
//       passes when both have the same shape and no sample differs by more
//       than TOLERANCE (of full scale)
//   qv_compare_outputs png A.png B.png MAX_DIFF
//       passes when both have the same size and no channel of any pixel
//       differs by more than MAX_DIFF (of 255); a negative MAX_DIFF only
//       reports the figures
//
// Each comparison prints one line with its figures (for pictures also the
// rectangle the differing pixels lie in); the exit status is 0
// when it passes, 1 when it does not, 2 when a file cannot be read.
#include <plutovg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qvmax_audio.h"

namespace {

int makeInput(const std::string& path, double lead, double seconds) {
  const double sr = 48000;
  qvmax::Signal signal = qvmax::defaultSignal(sr, seconds);
  qvmax::Signal out;
  out.channels = signal.channels;
  out.sampleRate = sr;
  out.samples.assign(static_cast<size_t>(std::llround(lead * sr)) * size_t(out.channels), 0.0f);
  out.samples.insert(out.samples.end(), signal.samples.begin(), signal.samples.end());
  std::string err;
  if (!qvmax::writeWav(path, out, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  return 0;
}

int compareWav(const std::string& a, const std::string& b, double tolerance) {
  qvmax::Signal x, y;
  std::string err;
  if (!qvmax::readWav(a, x, &err) || !qvmax::readWav(b, y, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  if (x.channels != y.channels || x.samples.size() != y.samples.size()) {
    printf("wav: %s has %d channels and %zu samples, %s %d and %zu\n", a.c_str(), x.channels, x.samples.size(),
           b.c_str(), y.channels, y.samples.size());
    return 1;
  }
  double largest = 0;
  size_t differ = 0, at = 0;
  for (size_t i = 0; i < x.samples.size(); i++) {
    double d = std::fabs(double(x.samples[i]) - double(y.samples[i]));
    if (!(d <= largest) || std::isnan(d)) {
      largest = std::isnan(d) ? INFINITY : d;
      at = i;
    }
    differ += x.samples[i] != y.samples[i];
  }
  bool pass = largest <= tolerance;
  printf("wav: largest difference %.3g (at %.4f s), %zu of %zu samples differ; tolerance %.3g: %s\n", largest,
         double(at / size_t(std::max(x.channels, 1))) / x.sampleRate, differ, x.samples.size(), tolerance,
         pass ? "pass" : "FAIL");
  return pass ? 0 : 1;
}

int comparePng(const std::string& a, const std::string& b, int maxDiff) {
  plutovg_surface_t* x = plutovg_surface_load_from_image_file(a.c_str());
  plutovg_surface_t* y = plutovg_surface_load_from_image_file(b.c_str());
  int status = 2;
  if (!x || !y) {
    fprintf(stderr, "cannot read %s\n", !x ? a.c_str() : b.c_str());
  } else if (plutovg_surface_get_width(x) != plutovg_surface_get_width(y) ||
             plutovg_surface_get_height(x) != plutovg_surface_get_height(y)) {
    printf("png: %s is %dx%d, %s %dx%d\n", a.c_str(), plutovg_surface_get_width(x), plutovg_surface_get_height(x),
           b.c_str(), plutovg_surface_get_width(y), plutovg_surface_get_height(y));
    status = 1;
  } else {
    const int w = plutovg_surface_get_width(x), h = plutovg_surface_get_height(x);
    int largest = 0;
    long differ = 0;
    int left = w, top = h, right = -1, bottom = -1;  // where they differ
    for (int r = 0; r < h; r++) {
      auto* px = reinterpret_cast<const uint32_t*>(plutovg_surface_get_data(x) + r * plutovg_surface_get_stride(x));
      auto* py = reinterpret_cast<const uint32_t*>(plutovg_surface_get_data(y) + r * plutovg_surface_get_stride(y));
      for (int c = 0; c < w; c++) {
        if (px[c] == py[c]) continue;
        differ++;
        left = std::min(left, c), right = std::max(right, c);
        top = std::min(top, r), bottom = std::max(bottom, r);
        for (int shift = 0; shift < 32; shift += 8)
          largest = std::max(largest, std::abs(int((px[c] >> shift) & 255) - int((py[c] >> shift) & 255)));
      }
    }
    bool pass = maxDiff < 0 || largest <= maxDiff;
    printf("png: largest pixel difference %d of 255, %ld of %d pixels differ", largest, differ, w * h);
    if (differ) printf(" (within x %d-%d, y %d-%d)", left, right, top, bottom);
    if (maxDiff < 0)
      printf("; reported, not judged\n");
    else
      printf("; allowed %d: %s\n", maxDiff, pass ? "pass" : "FAIL");
    status = pass ? 0 : 1;
  }
  if (x) plutovg_surface_destroy(x);
  if (y) plutovg_surface_destroy(y);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (argc == 5 && what == "input") return makeInput(argv[2], atof(argv[3]), atof(argv[4]));
  if (argc == 5 && what == "wav") return compareWav(argv[2], argv[3], atof(argv[4]));
  if (argc == 5 && what == "png") return comparePng(argv[2], argv[3], atoi(argv[4]));
  fprintf(stderr,
          "usage: qv_compare_outputs input FILE.wav LEAD SECONDS | wav A.wav B.wav TOLERANCE | png A.png B.png "
          "MAX_DIFF\n");
  return 2;
}
