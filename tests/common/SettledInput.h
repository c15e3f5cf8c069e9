// For runs of the built qv.fx~ through the headless host: when the input
// may start (RunOptions::inputWhen) so that what the output shows of an
// effect's restored settings does not depend on how long its boot took.
//
// A page schedules its settings "now" on its own audio clock, which before
// the engine's first answer runs on from the page's load: a boot of N ms
// gives them times up to N ms (plus the clock's 25 ms lead) of engine time.
// The engine itself only starts once the boot has handed it to the audio,
// and from then on plays every vector, so once the box has sent the new
// effect's first state message (which comes after that hand-over) and the
// host has played N ms and the lead past it, the engine has reached those
// times. The input starts then, and an impulse at 1 s into it meets the
// settings as far settled as on a machine that booted at once.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "library/files.h"
#include "qvmax_host.h"
#include "tests/common/TestFiles.h"

namespace qvtest {

// How long the latest boot in the device's log took, in ms; < 0 if none is
// logged ("boot FILE at RATE Hz in N ms ...").
inline double lastBootMs() {
  const std::string log = slurp(cacheDir() + "log.txt");
  const std::string mark = " Hz in ";
  size_t at = log.rfind(mark);
  if (at == std::string::npos) return -1;
  return std::atof(log.c_str() + at + mark.size());
}

// The input starts once the box has sent a state message for effect id and
// the host has played the latest boot's time and the clock's lead since.
inline std::function<bool(const qvmax::Host&)> inputOnceSettled(const std::string& id) {
  return [id, seenAt = -1.0, bootMs = -1.0](const qvmax::Host& host) mutable {
    if (seenAt < 0) {
      for (const qvmax::OutletEvent& e : host.outlets())
        if (e.selector == "state" && e.atoms.size() == 1 && e.atoms[0].a_type == A_SYM &&
            std::string(e.atoms[0].a_w.w_sym->s_name).rfind(id + "|", 0) == 0) {
          seenAt = e.time;
          bootMs = lastBootMs();
          break;
        }
      if (seenAt < 0 || bootMs < 0) {
        seenAt = -1;
        return false;
      }
    }
    return host.now() >= seenAt + (bootMs + 25) / 1000;
  };
}

}  // namespace qvtest
