// The host side of our Max API: loads an external, makes one object from a
// box dictionary and drives it the way Max would: messages, clocks and
// timed actions on the main thread (the thread that made the Host), the
// perform routine on whichever thread calls perform() (qvhost's audio
// thread), paints into a picture, mouse events and scripted pop-up answers.
// The Max API is process-wide, so one Host exists at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ext.h"
#include "jgraphics.h"

namespace qvmax {

enum class LineKind { Post, Error, Outlet, Action, Popup };

// One printed line: "[time] post: ...", "[time] outlet N: ...", etc.
struct ConsoleLine {
  double time = 0;
  LineKind kind = LineKind::Post;
  int outlet = -1;
  std::string text;
};

struct OutletEvent {
  double time = 0;
  int outlet = 0;  // counted from the left, signal outlets included
  std::string selector;
  std::vector<t_atom> atoms;
  std::string text;  // selector and atoms as printed
};

enum class Mouse { Down, Drag, Up, Move };

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // premultiplied, rows packed
};

class Host {
public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Printed lines go to stdout (or the sink) while echo is on; all are kept.
  void setEcho(bool on);
  void setSink(std::function<void(const std::string&)> sink);
  void setFontDir(const std::string& dir);
  void setSampleRate(double sr);  // what sys_getsr() reports; 48000 at first

  // Loads an external once per process (it stays loaded, as in Max) and
  // calls its ext_main. Afterwards loadedClass() names the box class the
  // file registered.
  bool load(const std::string& path, std::string* error);
  std::string loadedClass() const { return loaded_; }

  // Makes the object from a box dictionary holding patching_rect: rect
  // when given, else the class's default.
  bool create(const std::string& className, const t_rect* rect, std::string* error);
  void destroy();  // object_free; safe while an audio thread calls perform()
  t_object* object() const;
  t_rect rect() const;

  // Messages to the object's left inlet, dispatched by the method's types.
  bool send(const std::string& selector, const std::vector<t_atom>& args);
  bool sendLine(const std::string& text);  // "macro 0 0.7"; a leading number sends int, float or list
  bool sendWords(const std::vector<std::string>& words, const std::vector<bool>& quoted);
  void error(const std::string& text);  // an error line on the console

  // Host time in seconds. advanceTo runs every clock and scheduled action
  // due up to t, in time order, each at its own time.
  double now() const;
  void schedule(double time, std::function<void()> action);
  void advanceTo(double t);
  double nextEventTime() const;

  void mouse(Mouse kind, double x, double y, long modifiers);
  void answerMenu(int itemId);  // answers the next pop-up (0 dismisses)

  bool paint();  // calls the paint method into a fresh picture
  // Called with every text the box shows while it paints (main thread);
  // an empty function stops it.
  void onText(std::function<void(const std::string&)> seen);
  bool redrawWanted() const;
  const Picture& picture() const { return picture_; }
  bool writePng(const std::string& path) const;

  // DSP. dspStart calls dsp64 with connectedInputs of the signal inlets
  // connected and builds the chain; perform() then runs one vector on the
  // calling thread: `in` holds inChannels interleaved channels (inlet i
  // reads channel min(i, inChannels - 1)), `out` receives signalOutlets()
  // interleaved channels. perform() never allocates, locks or waits.
  bool dspStart(double sampleRate, long vectorSize, int connectedInputs);
  void dspStop();
  bool dspRunning() const;
  long vectorSize() const;
  int signalInlets() const;
  int signalOutlets() const;
  void perform(const float* in, int inChannels, float* out);

  std::vector<ConsoleLine> lines() const;
  std::vector<OutletEvent> outlets() const;
  void clearLog();

private:
  std::string loaded_;
  Picture picture_;
};

// Line text as printed, e.g. "[1.500] outlet 2: state id|{}".
std::string formatLine(const ConsoleLine& line);

// Script tokens to atoms: integers become A_LONG, other numbers A_FLOAT,
// the rest (and quoted tokens) A_SYM.
std::vector<t_atom> atomsFromTokens(const std::vector<std::string>& tokens, const std::vector<bool>& quoted);

}  // namespace qvmax
