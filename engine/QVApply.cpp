// What the engine does with each command, on the audio thread.
#include <algorithm>
#include <cmath>

#include "QVConvert.h"
#include "QVEngine.h"

namespace qv {

namespace {

// Kinds that act on cmd.node and cannot do without it.
bool needsNode(CmdKind k) {
  switch (k) {
    case CmdKind::Schedule:
    case CmdKind::SetValue:
    case CmdKind::Cancel:
    case CmdKind::ResetLayer:
    case CmdKind::RunLayer: return false;
    default: return true;
  }
}

bool needsParam(CmdKind k) {
  return k == CmdKind::ConnectParam || k == CmdKind::DisconnectParam || k == CmdKind::Schedule ||
         k == CmdKind::SetValue || k == CmdKind::Cancel;
}

bool needsDst(CmdKind k) { return k == CmdKind::Connect || k == CmdKind::ConnectParam || k == CmdKind::Disconnect; }

}  // namespace

// A command that cannot be applied gives back the object it carries, so the
// control thread frees it instead of losing it.
void Engine::handBack(const Cmd& cmd) {
  switch (cmd.kind) {
    case CmdKind::SetBuffer:
      if (cmd.buffer) retiredBuffers.push(cmd.buffer);
      break;
    case CmdKind::SetCurve:
      if (cmd.curve) retiredCurves.push(cmd.curve);
      break;
    case CmdKind::SetConv:
      if (cmd.object) retiredConvs.push(static_cast<ConvState*>(cmd.object));
      break;
    case CmdKind::SetWave:
    case CmdKind::SetIIR:
      if (cmd.object) retiredOwned.push(static_cast<Owned*>(cmd.object));
      break;
    default: break;
  }
}

void Engine::apply(const Cmd& cmd) {
  const CmdKind kind = cmd.kind;
  if (static_cast<uint8_t>(kind) > kLastCmdKind) return;
  Node* node = cmd.node;
  Node* dst = cmd.dst;
  // The dead-node rules: nothing is done for a dead node (but its Free) or
  // towards a dead destination; a carried object goes back.
  if ((node && node->dead && kind != CmdKind::Free) || (needsNode(kind) && !node)) {
    handBack(cmd);
    return;
  }
  if (dst && dst->dead) return;
  if ((needsParam(kind) && !cmd.param) || (needsDst(kind) && !dst)) return;
  Param* param = cmd.param;

  switch (kind) {
    case CmdKind::Create:
      nodes.push_back(node);
      if (node->kind == NodeKind::Dest)
        dests.push_back(node);
      else if (node->kind == NodeKind::Delay)
        delays.push_back(node);
      else if (node->kind == NodeKind::Analyser)
        analysers.push_back(node);
      break;
    case CmdKind::Connect:
      if (std::find(dst->inputs.begin(), dst->inputs.end(), node) == dst->inputs.end()) {
        dst->inputs.push_back(node);
        node->outputs.emplace_back(dst, nullptr);
      }
      break;
    case CmdKind::ConnectParam:
      if (std::find(param->sources.begin(), param->sources.end(), node) == param->sources.end()) {
        param->sources.push_back(node);
        node->outputs.emplace_back(dst, param);
      }
      break;
    case CmdKind::DisconnectAll: detachOutputs(node); break;
    case CmdKind::Disconnect:
      std::erase(dst->inputs, node);
      std::erase_if(node->outputs, [dst](const auto& o) { return o.first == dst && o.second == nullptr; });
      break;
    case CmdKind::DisconnectParam:
      std::erase(param->sources, node);
      std::erase_if(node->outputs, [param](const auto& o) { return o.second == param; });
      break;
    case CmdKind::Schedule:
      // max(0, NaN) is 0: a time that is not a number schedules at once.
      param->insert(ParamEvent{static_cast<EventKind>(cmd.eventKind), std::max(0.0, cmd.time), cmd.fvalue, cmd.value},
                    time);
      break;
    case CmdKind::SetValue: param->setNow(cmd.fvalue, time); break;
    case CmdKind::Cancel: param->cancel(cmd.time); break;
    case CmdKind::SetProp: node->setProp(cmd.name ? cmd.name : "", cmd.value, nullptr, 0); break;
    case CmdKind::SetBuffer:
      if (node->buffer) retiredBuffers.push(node->buffer);
      node->buffer = cmd.buffer;
      break;
    case CmdKind::SetCurve:
      if (void* old = node->swapObject(kind, cmd.curve, cmd.curveLength)) retiredCurves.push(static_cast<float*>(old));
      break;
    case CmdKind::SetConv:
      if (void* old = node->swapObject(kind, cmd.object, 0)) retiredConvs.push(static_cast<ConvState*>(old));
      break;
    case CmdKind::SetWave:
    case CmdKind::SetIIR:
      if (void* old = node->swapObject(kind, cmd.object, 0)) retiredOwned.push(static_cast<Owned*>(old));
      break;
    case CmdKind::Start: node->start(cmd.time, cmd.value, cmd.duration); break;
    case CmdKind::Stop: node->stop(cmd.time); break;
    case CmdKind::Release: node->released = true; break;
    case CmdKind::Free: deleteNodes.push(node); break;
    case CmdKind::ResetLayer: {
      // A layer that is not a number names no layer: the command is dropped.
      if (std::isnan(cmd.value)) break;
      const bool all = cmd.value < 0.0;
      const int32_t l = toInt32(cmd.value);
      // When the return rings fill up, the rest of the layer waits for the
      // next quantum; the nodes killed so far have left the graph already.
      for (Node* n : nodes) {
        if (n->dead || !(all || n->layer == l)) continue;
        if (!canKill(n)) {
          stalled = true;
          return;
        }
        kill(n);
      }
      if (all)
        std::fill(std::begin(running), std::end(running), true);
      else if (l < kLayers)
        running[l] = true;
      break;
    }
    case CmdKind::RunLayer:
      if (std::isnan(cmd.value)) break;
      running[std::clamp(toInt32(cmd.value), 0, kLayers - 1)] = cmd.fvalue != 0.0f;  // NaN counts as on
      break;
    case CmdKind::Watch: node->watched = true; break;
  }
}

}  // namespace qv
