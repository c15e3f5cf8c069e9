// The audio thread's entry: host blocks rendered through the page's engine
// in chunks no longer than its bus. Real-time code: no lock, no allocation,
// no call into the page.
#include <algorithm>

#include "native/core/Core.h"
#include "native/core/audio/AudioState.h"

namespace qvcore {

void Core::render(float* outL, float* outR, int n, const float* inL, const float* inR) {
  const int chunk = int(audioState->engine->busL.size());
  for (int offset = 0; chunk > 0 && offset < n; offset += chunk) {
    audioState->engine->inputL = inL ? inL + offset : nullptr;
    audioState->engine->inputR = inR ? inR + offset : nullptr;
    audioState->engine->render(outL + offset, outR + offset, std::min(chunk, n - offset));
  }
  // No pointer into the host's buffers may outlive the call.
  audioState->engine->inputL = nullptr;
  audioState->engine->inputR = nullptr;
}

void Core::render(float* outL, float* outR, int n) {
  const int chunk = int(audioState->engine->busL.size());
  for (int offset = 0; chunk > 0 && offset < n; offset += chunk)
    audioState->engine->render(outL + offset, outR + offset, std::min(chunk, n - offset));
}

}  // namespace qvcore
