// The audio side of a page core: its engine and the id maps through which
// the page's audio objects are found natively. Only audio code and the core
// that makes and frees it reach it; nothing here knows a canvas.
#ifndef QVCORE_AUDIO_STATE_H
#define QVCORE_AUDIO_STATE_H

#include <map>
#include <memory>

#include "engine/QVEngine.h"

namespace qv {
class AnalyserNode;
}

namespace qvcore {

struct AudioState {
  std::unique_ptr<qv::Engine> engine;
  std::map<int, qv::Node*> nodes;            // engine nodes by page id
  std::map<int, qv::Buffer*> buffers;        // by page id, one reference each
  std::map<int, qv::AnalyserNode*> watched;  // analysers whose snapshots the page reads
};

}  // namespace qvcore

#endif
