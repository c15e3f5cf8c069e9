// Engine answers: what the engine hands back is collected here on the
// worker thread, once per poll interval, from tick().
#include "native/core/Core.h"

namespace qvcore {

// The drain of the return rings and the page's answer come with the audio
// bridge; until then a poll has nothing to do.
int Core::pollEngine() { return 0; }

}  // namespace qvcore
