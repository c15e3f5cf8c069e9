// What one qv.fx~ costs, per effect: the built external in the headless
// host, real time, the built-in music-like signal looped, each effect chosen
// as a musician first picks it. Over a window while the box is painted
// (seen) and one after painting stopped long enough for the device to know
// (unseen), the CPU each thread spent per second of audio: the audio
// thread, the worker (the busiest other thread; any further threads are
// "other") and the main thread (painting, clocks and qvhost's own 1 ms
// loop). Also the worst quantum: the most CPU one perform call took, and,
// seen, what each paint held the main thread: the 99th percentile and the
// worst paint (wall and CPU time) and the paints per second.
//
// Each measure runs in a child process of its own, so every run loads the
// external afresh. Given several externals (a build before and after a
// change), each effect is measured with each in turn, repeated, and every
// cell is the median of its repeats: side by side in one run.
//
//   device_cost [options] [EXTERNAL.so ...]   (default: this build's qv.fx~)
//     --repeats N   measures per effect and external (3)
//     --seen S      seconds measured seen (3)
//     --unseen S    seconds measured unseen (3)
//     --effects a,b only these effect ids (default: all 16, then near-empty)
//     --jobs N      children at once (1; more disturbs the figures)
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qvmax_run.h"
#include "tests/common/TestFiles.h"

namespace {

const char* const kEffects[] = {"hill-signals", "paper-blades",    "white-street", "hive-box",
                                "grit-plate",   "copy-tray",       "night-train",  "dial-drift",
                                "coil-tumble",  "concrete-flight", "late-ear",     "far-karaoke",
                                "hall-light",   "steam-lid",       "bin-shaft",    "ivy-creep"};

// The table's floor, after the 16: a small page of our own (near-empty.js
// beside this file) that boots with the kit like the carried effects but
// draws almost nothing. It is not carried: each measure puts it and a
// registry that lists it into the scratch HOME's cache folder, where the
// device looks for effect files before its carried ones. It is left out of
// the median and worst lines, which speak for the 16.
const char* const kNearEmpty = "near-empty";

bool isNearEmpty(const std::string& effect) { return effect == kNearEmpty; }

// Writes the near-empty page and a registry listing it alone under the
// cache folder of the HOME at home; false when the page cannot be read.
bool plantNearEmpty(const std::string& home) {
  const std::string page = qvtest::slurp(QV_NEAR_EMPTY_FX);
  if (page.empty()) return false;
  const std::string dir = home + "/Library/Application Support/Quivern Machines/Live Effects/effects/fx/";
  qvtest::spill(dir + "fx-900-near-empty.js", page);
  qvtest::spill(dir + "registry.json",
                R"({"effects": [{"id": "near-empty", "file": "fx-900-near-empty.js", "no": 900, )"
                R"("theme": "midnight", "title": "Near Empty"}]})");
  return true;
}

constexpr double kSettle = 2.0;  // boot and first frames, not measured
constexpr double kHidden = 2.0;  // after the last paint: the device calls it unseen after 1.5 s

struct Options {
  int repeats = 3;
  double seen = 3;
  double unseen = 3;
  int jobs = 1;
  std::vector<std::string> effects;
  std::vector<std::string> externals;
};

// One window's figures, in percent of one core and microseconds.
struct Window {
  double audio = 0, worker = 0, main = 0, other = 0;
  double worstCpuUs = 0, worstWallUs = 0;
  double total() const { return audio + worker + main + other; }
};

// What the seen window's paints held the main thread, in milliseconds,
// and how many paints a second there were.
struct PaintHold {
  double p99Wall = 0, worstWall = 0, p99Cpu = 0, worstCpu = 0, perSecond = 0;
};

struct Measure {
  bool ok = false;
  Window seen, unseen;
  PaintHold paint;
};

// Per-thread CPU in nanoseconds (the scheduler's own count, finer than
// clock ticks) and each thread's name.
struct ThreadTimes {
  std::map<long, long long> ns;
  std::map<long, std::string> name;
};

ThreadTimes sampleThreads() {
  ThreadTimes t;
  DIR* d = opendir("/proc/self/task");
  if (!d) return t;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    long tid = std::atol(e->d_name);
    std::ifstream st(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    long long ns = 0;
    if (st >> ns) t.ns[tid] = ns;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::getline(comm, t.name[tid]);
  }
  closedir(d);
  return t;
}

// The CPU each thread spent between two samples, as a window's figures.
Window between(const ThreadTimes& a, const ThreadTimes& b, double seconds) {
  Window w;
  std::vector<double> rest;
  for (const auto& [tid, ns] : b.ns) {
    auto was = a.ns.find(tid);
    double pct = double(ns - (was == a.ns.end() ? 0 : was->second)) / 1e9 / seconds * 100;
    if (tid == long(getpid()))
      w.main = pct;
    else if (b.name.at(tid) == "qvhost audio")
      w.audio = pct;
    else
      rest.push_back(pct);
  }
  std::sort(rest.rbegin(), rest.rend());
  for (size_t i = 0; i < rest.size(); i++) (i == 0 ? w.worker : w.other) += rest[i];
  return w;
}

void worstQuantum(const std::vector<qvmax::QuantumCost>& quanta, double from, double to, Window& w) {
  const double perQuantum = 128.0 / 48000;
  for (size_t i = size_t(from / perQuantum); i < quanta.size() && double(i) * perQuantum < to; i++) {
    w.worstCpuUs = std::max(w.worstCpuUs, quanta[i].cpu * 1e6);
    w.worstWallUs = std::max(w.worstWallUs, quanta[i].wall * 1e6);
  }
}

// The value below which 99 % of v lie (the nearest rank), 0 when empty.
double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = (v.size() * 99 + 99) / 100;  // ceil(0.99 n), at least 1
  return v[std::min(rank, v.size()) - 1];
}

// The paints that came between from and to (audio seconds).
PaintHold paintHold(const std::vector<qvmax::PaintCost>& paints, double from, double to) {
  std::vector<double> wall, cpu;
  for (const qvmax::PaintCost& p : paints)
    if (p.at >= from && p.at < to) {
      wall.push_back(p.wall * 1e3);
      cpu.push_back(p.cpu * 1e3);
    }
  PaintHold h;
  h.p99Wall = p99(wall);
  h.p99Cpu = p99(cpu);
  h.worstWall = wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end());
  h.worstCpu = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
  h.perSecond = double(wall.size()) / (to - from);
  return h;
}

void writePaintHold(std::ostream& out, const PaintHold& h) {
  out << h.p99Wall << ' ' << h.worstWall << ' ' << h.p99Cpu << ' ' << h.worstCpu << ' ' << h.perSecond << ' ';
}

void readPaintHold(std::istream& in, PaintHold& h) {
  in >> h.p99Wall >> h.worstWall >> h.p99Cpu >> h.worstCpu >> h.perSecond;
}

// One table of the paints while seen, per effect: what a paint held the
// main thread (Max's, in a real set) and how often it painted.
void printPaintTable(const std::vector<std::string>& effects, const std::vector<PaintHold>& holds) {
  printf("%-16s | %-54s\n", "", "seen: each paint's hold on the main thread, ms");
  printf("%-16s | %9s %9s %9s %9s %9s\n", "effect", "p99 wall", "max wall", "p99 cpu", "max cpu", "paints/s");
  for (size_t i = 0; i < effects.size(); i++) {
    const PaintHold& h = holds[i];
    printf("%-16s | %9.3f %9.3f %9.3f %9.3f %9.1f\n", effects[i].c_str(), h.p99Wall, h.worstWall, h.p99Cpu, h.worstCpu,
           h.perSecond);
  }
}

// In the child: one run of one effect, its figures as one line of numbers.
std::string measureHere(const std::string& external, const std::string& effect, const Options& opt) {
  qvtest::ScopedHome home;
  if (!home.enter("qv-device-cost")) return "";
  if (isNearEmpty(effect) && !plantNearEmpty(home.path)) {
    home.leave();
    fprintf(stderr, "device_cost: cannot read %s\n", QV_NEAR_EMPTY_FX);
    return "";
  }
  const double seenFrom = kSettle, seenTo = kSettle + opt.seen;
  const double unseenFrom = seenTo + kHidden, unseenTo = unseenFrom + opt.unseen;
  qvmax::RunOptions o;
  o.external = external;
  o.echo = false;
  o.realtime = true;
  o.loop = true;
  o.seconds = unseenTo + 0.1;
  o.vectorSize = 128;
  o.paintUntil = seenTo;
  if (!effect.empty()) o.lines = {"effect " + effect};
  ThreadTimes marks[4];
  int next = 0;
  const double at[4] = {seenFrom, seenTo, unseenFrom, unseenTo};
  o.onAdvance = [&](double now) {
    while (next < 4 && now >= at[next]) marks[next++] = sampleThreads();
  };
  qvmax::RunResult r;
  std::string err;
  bool ok = qvmax::run(o, &r, &err) && next == 4;
  home.leave();
  if (!ok) {
    fprintf(stderr, "device_cost: %s: %s\n", effect.c_str(), err.empty() ? "the run ended early" : err.c_str());
    return "";
  }
  Window seen = between(marks[0], marks[1], opt.seen), unseen = between(marks[2], marks[3], opt.unseen);
  worstQuantum(r.quanta, seenFrom, seenTo, seen);
  worstQuantum(r.quanta, unseenFrom, unseenTo, unseen);
  std::ostringstream line;
  for (const Window* w : {&seen, &unseen})
    line << w->audio << ' ' << w->worker << ' ' << w->main << ' ' << w->other << ' ' << w->worstCpuUs << ' '
         << w->worstWallUs << ' ';
  writePaintHold(line, paintHold(r.paints, seenFrom, seenTo));
  return line.str();
}

struct Child {
  pid_t pid = -1;
  int fd = -1;
  size_t slot = 0;
};

Child spawn(const std::string& external, const std::string& effect, const Options& opt, size_t slot) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string line = measureHere(external, effect, opt);
    ssize_t put = write(p[1], line.data(), line.size());
    _exit(put == ssize_t(line.size()) && !line.empty() ? 0 : 1);
  }
  close(p[1]);
  return Child{pid, p[0], slot};
}

Measure collect(const Child& c) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(c.fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(c.fd);
  int status = 0;
  waitpid(c.pid, &status, 0);
  Measure m;
  std::istringstream in(text);
  for (Window* w : {&m.seen, &m.unseen})
    in >> w->audio >> w->worker >> w->main >> w->other >> w->worstCpuUs >> w->worstWallUs;
  readPaintHold(in, m.paint);
  m.ok = bool(in) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of one figure over the repeats.
template <class T>
double medianOf(const std::vector<T>& xs, double T::*f) {
  std::vector<double> v;
  for (const T& x : xs) v.push_back(x.*f);
  return median(v);
}

// The median of each figure over the repeats.
Window medianWindow(const std::vector<Window>& ws) {
  Window m;
  auto med = [&](double Window::*f) { return medianOf(ws, f); };
  m.audio = med(&Window::audio);
  m.worker = med(&Window::worker);
  m.main = med(&Window::main);
  m.other = med(&Window::other);
  m.worstCpuUs = med(&Window::worstCpuUs);
  m.worstWallUs = med(&Window::worstWallUs);
  return m;
}

PaintHold medianPaintHold(const std::vector<PaintHold>& hs) {
  PaintHold m;
  auto med = [&](double PaintHold::*f) { return medianOf(hs, f); };
  m.p99Wall = med(&PaintHold::p99Wall);
  m.worstWall = med(&PaintHold::worstWall);
  m.p99Cpu = med(&PaintHold::p99Cpu);
  m.worstCpu = med(&PaintHold::worstCpu);
  m.perSecond = med(&PaintHold::perSecond);
  return m;
}

void printTable(const std::string& external, const std::vector<std::string>& effects, const std::vector<Window>& seen,
                const std::vector<Window>& unseen) {
  printf("\n%s\n", external.c_str());
  printf("%-16s | %-35s | %-35s\n", "", "seen: % of a core, worst quantum", "unseen: % of a core, worst quantum");
  printf("%-16s | %6s %6s %6s %6s %8s | %6s %6s %6s %6s %8s\n", "effect", "audio", "worker", "main", "total",
         "worst us", "audio", "worker", "main", "total", "worst us");
  std::vector<double> totalsSeen, totalsUnseen;
  for (size_t i = 0; i < effects.size(); i++) {
    const Window &s = seen[i], &u = unseen[i];
    printf("%-16s | %6.2f %6.2f %6.2f %6.2f %8.0f | %6.2f %6.2f %6.2f %6.2f %8.0f\n", effects[i].c_str(), s.audio,
           s.worker, s.main, s.total(), s.worstCpuUs, u.audio, u.worker, u.main, u.total(), u.worstCpuUs);
    if (isNearEmpty(effects[i])) continue;
    totalsSeen.push_back(s.total());
    totalsUnseen.push_back(u.total());
  }
  auto mx = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  printf("%-16s | %34.2f | %34.2f\n", "median total", median(totalsSeen), median(totalsUnseen));
  printf("%-16s | %34.2f | %34.2f\n", "worst total", mx(totalsSeen), mx(totalsUnseen));
}

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--repeats" || a == "--seen" || a == "--unseen" || a == "--jobs" || a == "--effects") {
      const char* v = value();
      if (!v) return false;
      if (a == "--repeats") opt.repeats = std::max(1, std::atoi(v));
      if (a == "--seen") opt.seen = std::max(0.5, std::atof(v));
      if (a == "--unseen") opt.unseen = std::max(0.5, std::atof(v));
      if (a == "--jobs") opt.jobs = std::max(1, std::atoi(v));
      if (a == "--effects") {
        std::stringstream list(v);
        for (std::string id; std::getline(list, id, ',');)
          if (!id.empty()) opt.effects.push_back(id);
      }
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      opt.externals.push_back(a);
    }
  }
  if (opt.externals.empty()) opt.externals.push_back(QV_FX_EXTERNAL);
  if (opt.effects.empty()) {
    opt.effects.assign(std::begin(kEffects), std::end(kEffects));
    opt.effects.push_back(kNearEmpty);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    fprintf(stderr,
            "usage: device_cost [--repeats N] [--seen S] [--unseen S] [--effects a,b] [--jobs N] [EXTERNAL.so ...]\n");
    return 2;
  }
  // Every measure, interleaved: each repeat goes over the effects, and each
  // effect over the externals, so a busy spell on the machine falls on all.
  struct Job {
    size_t ext, fx;
  };
  std::vector<Job> jobs;
  // What the host itself costs (its audio thread's pacing, its main
  // thread's 1 ms loop), measured with the tests' plain gain~ external
  // (ext == externals.size()) once per repeat.
  const size_t hostAlone = opt.externals.size();
  const bool baseline = std::ifstream(QV_GAIN_EXTERNAL).good();
  for (int r = 0; r < opt.repeats; r++) {
    if (baseline) jobs.push_back({hostAlone, 0});
    for (size_t f = 0; f < opt.effects.size(); f++)
      for (size_t e = 0; e < opt.externals.size(); e++) jobs.push_back({e, f});
  }
  std::vector<Measure> results(jobs.size());
  std::vector<Child> running;
  size_t nextJob = 0, failed = 0;
  fflush(stdout);
  while (nextJob < jobs.size() || !running.empty()) {
    while (nextJob < jobs.size() && running.size() < size_t(opt.jobs)) {
      const Job& j = jobs[nextJob];
      if (j.ext == hostAlone)
        running.push_back(spawn(QV_GAIN_EXTERNAL, "", opt, nextJob));
      else
        running.push_back(spawn(opt.externals[j.ext], opt.effects[j.fx], opt, nextJob));
      nextJob++;
    }
    Child c = running.front();
    running.erase(running.begin());
    results[c.slot] = c.pid > 0 ? collect(c) : Measure{};
    if (!results[c.slot].ok) failed++;
    fprintf(stderr, "\rdevice_cost: %zu of %zu", c.slot + 1, jobs.size());
  }
  fprintf(stderr, "\n");
  if (baseline) {
    std::vector<Window> s, u;
    for (size_t k = 0; k < jobs.size(); k++)
      if (jobs[k].ext == hostAlone && results[k].ok) {
        s.push_back(results[k].seen);
        u.push_back(results[k].unseen);
      }
    const Window hs = medianWindow(s), hu = medianWindow(u);
    printf(
        "qvhost alone (the tests' gain~): audio %.2f main %.2f seen, audio %.2f main %.2f unseen (%% of a core;\n"
        "included in every figure below)\n",
        hs.audio, hs.main, hu.audio, hu.main);
  }
  for (size_t e = 0; e < opt.externals.size(); e++) {
    std::vector<Window> seen, unseen;
    std::vector<PaintHold> holds;
    for (size_t f = 0; f < opt.effects.size(); f++) {
      std::vector<Window> s, u;
      std::vector<PaintHold> h;
      for (size_t k = 0; k < jobs.size(); k++)
        if (jobs[k].ext == e && jobs[k].fx == f && results[k].ok) {
          s.push_back(results[k].seen);
          u.push_back(results[k].unseen);
          h.push_back(results[k].paint);
        }
      seen.push_back(medianWindow(s));
      unseen.push_back(medianWindow(u));
      holds.push_back(medianPaintHold(h));
    }
    printTable(opt.externals[e], opt.effects, seen, unseen);
    printPaintTable(opt.effects, holds);
  }
  if (failed) fprintf(stderr, "device_cost: %zu measures failed\n", failed);
  return failed ? 1 : 0;
}
