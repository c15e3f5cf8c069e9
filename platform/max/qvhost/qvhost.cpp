// qvhost: runs a Max external without Max. See README.md for the options
// and the script.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "qvmax_run.h"

// The defaults quoted here are text only; values such as the vector size of 64 are set in
// RunOptions, so both must change together.
static const char* kUsage =
    "usage: qvhost EXTERNAL.so [options]\n"
    "  -m, --msg LINE      a script line; repeatable (\"start\", \"at 2 macro 0 0.7\", \"menu 2\")\n"
    "  -s, --script FILE   a script file, one line per command\n"
    "  -i, --in FILE.wav   input audio (default: 4 s of built-in clicks and a chord)\n"
    "  -o, --out FILE.wav  write the output audio (32-bit float)\n"
    "  -p, --png FILE.png  paint the box into FILE at the end\n"
    "      --class NAME    the box class to make (default: the one the file registers)\n"
    "      --rect X Y W H  the box's patching_rect (default: the class's default)\n"
    "      --sr HZ         sample rate (default: the input's; 48000 for the built-in signal)\n"
    "      --vs N          signal vector size (default: 64)\n"
    "      --seconds S     how long to run (default: the input's length)\n"
    "      --inputs N      how many signal inlets are connected (default: all)\n"
    "      --realtime      pace the audio in real time (default: as fast as it goes)\n"
    "      --loop          play the input over and over until the end (default: silence after it)\n"
    "      --paint-until S paint the box no more from S seconds of audio on (it goes out of sight)\n"
    "      --fonts DIR     folder searched for the box fonts before /usr/share/fonts\n"
    "  -q, --quiet         print no console or outlet lines\n";

// The whole word has to be a finite number: "12x" fails because parsing stops at the x, an empty
// word fails the first test, and "inf" or "nan" parse but are not finite. v is overwritten even
// when the result is false.
static bool number(const char* s, double& v) {
  char* end = nullptr;
  v = strtod(s, &end);
  return *s && end && *end == 0 && std::isfinite(v);
}

// The folder a file is to be written into exists (the current one for a
// bare name).
static bool folderExists(const std::string& file) {
  std::filesystem::path dir = std::filesystem::path(file).parent_path();
  std::error_code ec;
  // The error_code form reports a path that cannot be examined as false instead of throwing.
  return dir.empty() || std::filesystem::is_directory(dir, ec);
}

// The exit status is 0 after a completed run or --help, 2 for a command line that is refused, and
// 1 when the run itself fails.
int main(int argc, char** argv) {
  // Options not given keep their defaults, several of which are markers: a rate or length of 0
  // follows the input, and -1 inputs means all.
  qvmax::RunOptions o;
  // Guards the argv reads that follow it, ending the process if fewer than n words are left. It
  // only counts words, so a value may begin with a dash, as in "--rect -10 0 300 100".
  auto need = [&](int i, int n) {
    if (i + n >= argc) {
      fprintf(stderr, "qvhost: %s wants %d value%s\n%s", argv[i], n, n > 1 ? "s" : "", kUsage);
      exit(2);
    }
  };
  auto num = [&](const char* s) {
    double v = 0;
    if (!number(s, v)) {
      fprintf(stderr, "qvhost: \"%s\" is not a number\n", s);
      exit(2);
    }
    return v;
  };
  // The value of option `name` when it lies in lo..hi (a whole number when
  // asked); anything else ends the run with the range it wants.
  auto ranged = [&](const char* name, const char* s, double lo, double hi, bool whole, const char* what) {
    double v = 0;
    // number comes first so that the range is tested on a parsed value. With whole set, 64.5 is
    // refused, and the callers' casts to integers then lose nothing.
    if (!number(s, v) || v < lo || v > hi || (whole && v != std::floor(v))) {
      fprintf(stderr, "qvhost: %s wants %s, not \"%s\"\n", name, what, s);
      exit(2);
    }
    return v;
  };
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "-m" || a == "--msg") {
      need(i, 1);
      // Stepping i past the value keeps it from being read as an option. Repeated -m lines add up
      // in order, while a repeated single-value option keeps the last value.
      o.lines.push_back(argv[++i]);
    } else if (a == "-s" || a == "--script") {
      need(i, 1);
      o.scriptFile = argv[++i];
    } else if (a == "-i" || a == "--in") {
      need(i, 1);
      o.input = argv[++i];
    } else if (a == "-o" || a == "--out") {
      need(i, 1);
      o.output = argv[++i];
    } else if (a == "-p" || a == "--png") {
      need(i, 1);
      o.png = argv[++i];
    } else if (a == "--class") {
      need(i, 1);
      o.className = argv[++i];
    } else if (a == "--rect") {
      need(i, 4);
      o.hasRect = true;
      // Braces evaluate left to right, so the first bad number is the one reported; i moves only
      // after all four are read.
      o.rect = t_rect{num(argv[i + 1]), num(argv[i + 2]), num(argv[i + 3]), num(argv[i + 4])};
      i += 4;
    } else if (a == "--sr") {
      need(i, 1);
      // 0 is out of range because RunOptions uses it for the input's own rate.
      o.sampleRate = ranged("--sr", argv[++i], 1, 768000, false, "a sample rate from 1 to 768000 Hz");
    } else if (a == "--vs") {
      need(i, 1);
      o.vectorSize = static_cast<long>(ranged("--vs", argv[++i], 1, 4096, true, "a whole number from 1 to 4096"));
    } else if (a == "--seconds") {
      need(i, 1);
      // The small lower bound keeps out 0, which would mean the input's length.
      o.seconds = ranged("--seconds", argv[++i], 1e-6, 86400, false, "a time above 0 of at most 86400 s");
    } else if (a == "--inputs") {
      need(i, 1);
      // 0 is a real choice here, no inlet connected, distinct from the default of -1.
      o.inputs = static_cast<int>(ranged("--inputs", argv[++i], 0, 64, true, "a whole number from 0 to 64"));
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--loop") {
      o.loop = true;
    } else if (a == "--paint-until") {
      need(i, 1);
      // 0 means the box is never painted during the audio; the negative default, which sets no
      // limit, cannot be entered.
      o.paintUntil = ranged("--paint-until", argv[++i], 0, 86400, false, "a time from 0 to 86400 s");
    } else if (a == "--fonts") {
      need(i, 1);
      o.fontDir = argv[++i];
    } else if (a == "-q" || a == "--quiet") {
      // Known options have all been compared before the dash test below, so what reaches it is
      // unknown, a lone "-" included.
      o.echo = false;
    } else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "qvhost: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else if (o.external.empty()) {
      o.external = a;
    } else {
      fprintf(stderr, "qvhost: one external at a time (%s)\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (o.external.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  // hasRect matters because the unset rectangle also has width 0 and must pass. "--rect 10 10 0
  // 50" is refused.
  if (o.rect.width <= 0 && o.hasRect) {
    fprintf(stderr, "qvhost: --rect wants a width above 0\n");
    return 2;
  }
  // Tested before the run starts, so a mistyped folder is reported at once and not after the audio
  // has been played.
  for (const auto& [flag, file] : {std::pair<const char*, std::string>{"-o", o.output}, {"-p", o.png}})
    if (!file.empty() && !folderExists(file)) {
      fprintf(stderr, "qvhost: %s %s: no such folder\n", flag, file.c_str());
      return 2;
    }
  std::string error;
  try {
    // No result is collected: what the run leaves behind is its printed lines and the files asked
    // for.
    if (!qvmax::run(o, nullptr, &error)) {
      fprintf(stderr, "qvhost: %s\n", error.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    // Turns failed allocations during the run into a message and status 1; other exception types
    // are not caught here.
    fprintf(stderr, "qvhost: out of memory\n");
    return 1;
  }
  return 0;
}
