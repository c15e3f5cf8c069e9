// Impl: the worker of one qv.fx~ object. It owns the object's page core and
// is the only thread that touches it: 60 frames a second it runs what other
// threads posted (boots, pointer events, control changes), pushes the host
// clock and the box's screen state into the page, ticks the page and
// mirrors what the box needs out of it into fields under the UI lock, so
// painting, the mouse and the clock never wait for the page.
//
// Locks, in order: engineMu (the whole frame; the main thread takes it only
// in stop(), after the join), then uiMu or audioMu briefly, never both at
// once; queueMu only to post or to take the queue; lifeMu last and briefly.
//
// A page can be stuck inside one call into the runtime that no interrupt
// reaches (a native loop over a huge array, a blocking wait). The main
// thread never waits for such a worker: freeing the object waits a short
// while and then leaves the worker to end on its own, and a switch to
// another effect that the stuck worker cannot start (its page does not
// answer the interrupt asked of it) is handed to a fresh Impl with a worker
// of its own (WorkerLife.cpp). What the user set lives in a UserState that
// every Impl of the object shares, so a handover copies none of it. A
// worker left behind tears its page down itself when its call returns, off
// the main thread, and touches nothing but its own Impl and that record,
// where it files nothing but what its outgoing page answers at a switch,
// and that only over what was filed no later than its handover; both live
// until the object and the worker have let go of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/Mirror.h"
#include "device/PageLog.h"
#include "device/UserState.h"
#include "device/WorkerThread.h"
#include "native/core/Core.h"

struct _qvfx;

class Impl {
public:
  // A fresh record of what the user set, unless one is given: that of the
  // stuck Impl this one takes over from.
  explicit Impl(_qvfx* owner, std::shared_ptr<UserState> user = {});
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Main thread, freeing the object: stop(), then lets go of this Impl and
  // of the earlier ones it took over from. Each is deleted once its worker
  // has let go of it too.
  static void dispose(Impl* impl);
  // How many Impls are alive in the process, those left behind included.
  static int alive();

  // Starts the worker thread with a 16 MiB stack; false when it cannot.
  bool start();
  // The worker thread's body: the frame loop.
  static void* threadMain(void* impl);
  // Any thread: queues fn for the worker's next frame.
  void post(std::function<void()> fn);
  // Any thread: queues a pointer event for the page's screen. Pointer
  // traffic waits behind every closure (boots, control changes, presses):
  // a move replaces a move that is still waiting right before it, the
  // queue holds at most kMaxPointerEvents (the oldest go first), and a
  // boot drops what was aimed at the page it replaces.
  void postPointer(const char* type, float x, float y, int buttons);
  // Worker: runs what was posted, in posting order, then the pointer
  // events, each after any closure posted meanwhile.
  void drain();
  // Any thread: evaluates js in the page at the next frame, when one runs.
  void run(const std::string& js);
  // Worker: one frame.
  void frameTick();
  // Main thread (freeing the object): ends the worker and destroys the
  // core. A worker that does not end within kStopWaitMs is stuck inside the
  // page: it is left to end on its own and destroys its core itself.
  void stop();

  // Main thread, from the 30 ms clock. A boot that waits behind a frame or
  // a boot running longer than kStuckMs asks the page to let go (the page's
  // interrupt); true once the page has not answered within kStuckMs of that
  // request: it is stuck in a call no interrupt reaches. A page that is
  // only slow answers, and the boot goes on in this worker. The outgoing
  // page asked for its settings at a switch is never interrupted for a
  // waiting boot (each of its two calls has its own limit); it is stuck
  // once it has run past both limits and kStuckMs, waiting boot or not.
  bool stuckBehindBoot(double now);
  // Main thread: a fresh Impl that takes over from this stuck one (what the
  // box shows, the audio buffers; what the user set it shares), is put in
  // slot (the object's pointer, read by other threads) and boots the effect
  // asked for last; this one is stopped without waiting and kept in the
  // fresh one's `retired` until the object is freed. What the stuck page
  // had as far as is known is filed for it first, then the settings given
  // with boots it never got going.
  Impl* handOver(Impl*& slot);
  // Main thread, from the 30 ms clock: frees what the Impls in `retired`
  // held once their workers have let go of them. The Impls themselves stay
  // until the object is freed, since the audio thread may still hold one.
  void trimRetired();

  static constexpr double kStopWaitMs = 200;
  static constexpr double kStuckMs = 300;
  // The outgoing page's settings are read under a short limit of their own:
  // a page hung in its listener must not hold up the switch to the next one.
  static constexpr double kOutgoingLimitMs = 250;

  // The object's time limits: the device's own unless a test sets others
  // for its object before it asks for anything (a loaded machine must not
  // make a slow page look like a hung one there). How long freeing waits
  // for the worker, how long a frame may run with a boot waiting before a
  // fresh worker takes over, how long one entry into a page may run (0: the
  // page core's own limit), and how long the outgoing page's settings may
  // take at a switch.
  std::atomic<double> stopWaitMs{kStopWaitMs};
  std::atomic<double> stuckMs{kStuckMs};
  std::atomic<double> entryLimitMs{0};
  std::atomic<double> outgoingLimitMs{kOutgoingLimitMs};
  // Worker: called with each page core it makes, before the page boots; a
  // test plants there what its probe pages need. Set before any boot is
  // asked for.
  std::function<void(qvcore::Core&)> coreMade;
  // Main thread: called in a handover right before and right after the
  // fresh Impl takes the object's place (placed), where a test delivers
  // host messages as another thread may.
  std::function<void(bool placed)> handingOver;

  // Any thread: queues a boot of effect id with settings (EffectBoot.cpp).
  void load(const std::string& id, const std::string& settings);
  // Worker: boots effect id (the last listed one when no entry has it).
  // given: the ticket under which load() keeps the settings it was given
  // until the page has them (0: none).
  void boot(const std::string& id, const std::string& settings, uint64_t given = 0);
  // Main thread, after a sample-rate change: queues a re-boot of the
  // effect that is current when the worker gets to it, unless its core was
  // made at the new rate by then (a boot queued before it).
  void rateChanged();

  // Steady clock in milliseconds, with its fraction.
  static double nowMs();

  _qvfx* const owner;
  // What the user set, shared with every Impl that takes over from this
  // one; a worker left behind keeps it alive as long as it runs.
  const std::shared_ptr<UserState> user;
  std::atomic<double> sampleRate{48000};  // for the next core; written by dsp64

  std::recursive_mutex engineMu;
  std::unique_ptr<qvcore::Core> core;  // engineMu; worker

  std::mutex queueMu;
  std::vector<std::function<void()>> queue;  // queueMu
  struct PointerEvent {
    std::string type;
    float x = 0, y = 0;
    int buttons = 0;
  };
  std::deque<PointerEvent> pointers;  // queueMu
  static constexpr size_t kMaxPointerEvents = 32;

  WorkerThread thread;         // main thread
  bool threadRunning = false;  // main thread
  // Set when the object lets go of this worker: freed, or handed over from.
  std::atomic<bool> stopping{false};
  // Set only when the object is freed (for this worker and the ones it took
  // over from). The outgoing page's flush and settings read at a switch stop
  // for this alone: a worker handed over from while in them still files
  // what its page answers.
  std::atomic<bool> freeing{false};

  // Worker only.
  std::string lastControls;
  std::string lastSettings;
  bool settingsTooLarge = false;  // the last settings read were not published: too large
  int focusW = 0, focusH = 0;
  bool seen = true;
  double lastThemePoll = 0;
  double lastControlsPoll = 0;
  int frame = 0;
  // The sample rate the last boot that ran to its end was made at; 0 when
  // the last one was interrupted for a newer boot.
  double coreRate = 0;
  PageLog pageLog;

  std::mutex audioMu;
  qvcore::Core* audioCore = nullptr;        // audioMu
  std::vector<float> inL, inR, outL, outR;  // audioMu

  std::mutex uiMu;               // guards everything down to `loading`
  std::vector<uint32_t> pixels;  // the page's screen, premultiplied ARGB, rows packed
  int pixW = 0, pixH = 0;
  bool newFrame = false;      // a new bitmap since the last redraw
  bool uiChanged = false;     // controls, colours, title or message changed
  bool stateChanged = false;  // publishedState not yet sent out
  std::vector<Ctl> controls;
  std::map<std::string, std::string> theme;
  std::string publishedState;  // "id|settings"
  std::string currentId;       // written only by the worker
  std::string currentTitle;
  std::string message;  // header message: "no effects found" or "<title> did not start"
  double currentNo = 0;
  bool loading = false;  // a boot is queued or running

  std::atomic<int> screenW{0}, screenH{0};  // the box's screen area, written by painting
  std::atomic<double> lastPaint{0};         // steady-clock ms of the last paint
  // The host's tempo, position or transport (in `user`) changed since this
  // worker's page was last given them.
  std::atomic<bool> clockDirty{false};

  std::vector<Impl*> retired;  // main thread: stuck Impls this one took over from
  bool trimmed = false;        // main thread: retired, and what it held is freed

  // Steady-clock ms at which the frame in progress began, or the boot in
  // progress within it; 0 between frames.
  std::atomic<double> frameSince{0};
  // Boots posted and not yet begun.
  std::atomic<int> bootsWaiting{0};
  // The page's interrupt, asked for by the main thread for a boot that
  // waits; cleared when a boot begins.
  std::atomic<bool> interruptAsked{false};
  // Steady-clock ms at which the outgoing page was asked for its settings
  // at a switch, while it is; 0 otherwise.
  std::atomic<double> outgoingSince{0};

private:
  void runPosted();
  ~Impl();  // through dispose() and the worker's own release only
  static void release(Impl* impl);
  // Worker, at its end: tells a waiting stop() it is done, or, left
  // behind, tears its page down itself.
  void workerEnded();
  // Waits up to ms for the worker to end; false: it is left behind.
  bool awaitWorker(double ms);
  // Sets the stop flag and waits up to waitMs for the worker. One that ends
  // in time is joined and its page torn down here; one that does not is
  // left behind to tear its page down itself (false). Either way the audio
  // thread lets go of the page.
  bool endWorker(double waitMs);
  // Copies what the box shows and the audio buffers from a stuck Impl.
  void inherit(Impl& stuck);
  // Worker: the outgoing page is asked for its settings (on), or has
  // answered (off: what the boot does next is timed afresh).
  void markOutgoing(bool on);
  // Worker: in `user`, unless this worker has been left behind: what its
  // running page has (noteRunning; an empty id: no page, or nothing known),
  // which takes the given settings of boot `given` off givenWaiting.
  void noteRunning(const std::string& id, const std::string& settings, uint64_t given = 0);
  // Worker: files the settings the outgoing page gave at a switch. Not
  // settings: it gave none, and nothing is filed, unless the read was cut
  // short (cut): then what the page had as far as is known is. A worker
  // left behind files them only where nothing was filed since its handover.
  void fileOutgoing(const std::string& id, const std::string& settings, bool cut);
  // Worker: a boot given settings was cut short before its page ran: they
  // are filed for its effect.
  void fileGiven(const std::string& id, const std::string& settings);
  // Worker: boot `given` is over, however it ended.
  void forgetGiven(uint64_t given);
  // Worker: a posted boot begins; the interrupt asked for on its behalf is
  // answered.
  void beginBoot();
  // Under user->mu. Settings given with a boot asked of this worker whose
  // page has not got them yet, in asking order, each under its ticket: a
  // handover files those whose boot never got that far.
  struct GivenBoot {
    uint64_t ticket = 0;
    std::string id, settings;
  };
  std::vector<GivenBoot> givenWaiting;
  uint64_t givenTickets = 0;
  // Under user->mu: user->filings when this worker was handed over from.
  // What its outgoing page answers after that may replace what was filed up
  // to then, never anything later.
  uint64_t handedAt = 0;
  // Main thread, under lifeMu: the frameSince of the work the interrupt was
  // asked of, and when.
  double interruptFor = 0;
  double interruptAt = 0;

  std::atomic<int> refs{1};  // the object's; the worker holds one more while it runs
  std::mutex lifeMu;
  std::condition_variable lifeCv;
  bool workerDone = false;  // lifeMu
  bool leftBehind = false;  // lifeMu: stop() no longer waits; the worker tears down

  void saveOutgoingSettings();
  void dropCore();
  void pushClock();
  void pushFocus();
  void pushSeen(double now);
  void pollControls(double now);
  void pollThemeAndSettings(double now);
  void copyScreen();
};

// The text the box's header shows: the message when there is one (a boot
// that failed, no effects found), else the running effect's number and
// title, else the brand. The caller holds uiMu.
std::string headerTitle(const Impl& impl);
