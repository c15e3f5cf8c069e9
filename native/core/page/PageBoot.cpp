// Page boot: the six page scripts that make the page's environment and kit,
// then a generated boot script that loads the effect (or machine) and starts
// the kit.
#include "native/core/Core.h"
#include "native/core/page/BootScript.h"

namespace qvcore {

// Set as a boot's error when the owner's stop flag ended it between two of
// its scripts: the owner asked for it, so it is no failure of the page.
static const char kStopped[] = "stopped";

static const char* const kPageScripts[] = {
    "native/core/host.js", "public/themes.js",     "public/catalog.js",
    "public/world.js",     "apple/Web/wa-shim.js", "public/kit/kit.js",
};

bool Core::bootFile(const std::string& file, const std::string& name, std::string& err, const std::string& state,
                    const std::string& skin, double seed, const std::string& insertFile, double insertMix,
                    const std::string& extra) {
  flushLog();
  // One entry: the whole boot shares one interrupt deadline.
  CallGuard guard(*this);
  if (!evalPageScripts(err)) return false;
  return evalSource(bootScript(file, name, state, skin, seed, insertFile, insertMix, extra), "boot", err);
}

bool Core::boot(int n, std::string& err, const std::string& state, const std::string& skin,
                const std::string& insertFile, double insertMix) {
  flushLog();
  CallGuard guard(*this);
  if (!evalPageScripts(err)) return false;
  return evalSource(machineBootScript(n, state, skin, insertFile, insertMix), "boot", err);
}

bool Core::bootPage(const std::vector<std::string>& scripts, std::string& err) {
  flushLog();
  CallGuard guard(*this);
  if (!evalUnlessStopped(kPageScripts[0], err)) return false;
  for (const std::string& script : scripts)
    if (!evalUnlessStopped(script, err)) return false;
  return true;
}

// A short script may run to its end without ever reaching the runtime's
// interrupt check, so the stop flag is also looked at before each one: once
// the owner has let go, a boot starts no further script (and its owner's
// process may be ending).
bool Core::evalUnlessStopped(const std::string& name, std::string& err) {
  if (stopRequested()) {
    err = kStopped;
    return false;
  }
  return eval(name, err);
}

bool Core::evalPageScripts(std::string& err) {
  for (const char* script : kPageScripts)
    if (!evalUnlessStopped(script, err)) return false;
  if (stopRequested()) {
    err = kStopped;
    return false;
  }
  return true;
}

}  // namespace qvcore
