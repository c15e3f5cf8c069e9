/*
 * Frees on the control thread what the audio thread has let go of, one return ring after another.
 */
#include "QVReturns.h"

#include "QVEngine.h"
#include "fft/QVConv.h"

namespace qv {

void Returns::deletableNode(Node* node) { delete node; }

void Returns::buffer(Buffer* buffer) {
  // The test sees the count before the decrement: 1 frees the buffer, 2 leaves it alive with 1.
  if (buffer->refcount-- <= 1) delete buffer;
}

void Returns::curve(float* curve) { delete[] curve; }

void Returns::conv(ConvState* state) { delete state; }

void Returns::owned(Owned* object) { delete object; }

void Returns::ended(uint32_t) {}

void drainReturns(Engine& e, Returns& to) {
  Node* node = nullptr;
  // Room is tested before the pop, since a node popped with no space for its Free would be on
  // neither ring.
  while (e.commands.size() < e.commands.capacity && e.deadNodes.pop(node))
    if (node) to.deadNode(node);
  while (e.deleteNodes.pop(node))
    if (node) to.deletableNode(node);
  Buffer* buffer = nullptr;
  while (e.retiredBuffers.pop(buffer))
    if (buffer) to.buffer(buffer);
  float* curve = nullptr;
  while (e.retiredCurves.pop(curve))
    if (curve) to.curve(curve);
  ConvState* conv = nullptr;
  while (e.retiredConvs.pop(conv))
    if (conv) to.conv(conv);
  Owned* owned = nullptr;
  while (e.retiredOwned.pop(owned))
    if (owned) to.owned(owned);
  uint32_t id = 0;
  while (e.endedIds.pop(id)) to.ended(id);
}

}  // namespace qv
