// The graph operations of a batch: making nodes, connecting them, automating
// their parameters, starting and stopping sources, watching analysers and
// resetting or pausing layers. Every handler reads all of its operation's
// elements first (page code may run during those reads) and only then looks
// up the maps and acts, so nothing it holds can be invalidated under it.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/QVAnalyser.h"
#include "engine/QVConvert.h"
#include "engine/QVNodes.h"
#include "native/core/Core.h"
#include "native/core/audio/AudioBridge.h"
#include "native/core/audio/AudioState.h"

namespace qvcore {

namespace {

struct NodeType {
  const char* name;
  qv::NodeKind kind;
};

constexpr NodeType kTypes[] = {
    {"osc", qv::NodeKind::Osc},       {"buf", qv::NodeKind::Buf},   {"gain", qv::NodeKind::Gain},
    {"biquad", qv::NodeKind::Biquad}, {"pan", qv::NodeKind::Pan},   {"delay", qv::NodeKind::Delay},
    {"shaper", qv::NodeKind::Shaper}, {"comp", qv::NodeKind::Comp}, {"conv", qv::NodeKind::Conv},
    {"an", qv::NodeKind::Analyser},   {"dest", qv::NodeKind::Dest}, {"iir", qv::NodeKind::IIR},
    {"in", qv::NodeKind::Input},      {"pick", qv::NodeKind::Chan}, {"place", qv::NodeKind::Chan},
    {"sink", qv::NodeKind::Sink},
};

// Every kind of the engine's list has a page name above.
constexpr bool namesEveryKind() {
  for (qv::NodeKind kind : qv::kNodeKinds) {
    bool named = false;
    for (const NodeType& t : kTypes) named = named || t.kind == kind;
    if (!named) return false;
  }
  return true;
}
static_assert(namesEveryKind(), "a node kind has no page type name in kTypes");

// Every other name makes a silent sink as well.
qv::NodeKind kindOf(const std::string& type) {
  for (const NodeType& t : kTypes)
    if (type == t.name) return t.kind;
  return qv::NodeKind::Sink;
}

qv::Param* findParam(qv::Node* node, const std::string& name) {
  for (qv::Param* p : node->params)
    if (p->name == name) return p;
  return nullptr;
}

// The layer a page id lives on: id >> 20 when that is 0..15, else 0.
int32_t layerOf(int32_t id) {
  const int32_t l = id >> 20;
  return l >= 0 && l < qv::kLayers ? l : 0;
}

qv::Cmd paramCmd(qv::CmdKind kind, qv::Param* param, double time, float value) {
  qv::Cmd cmd;
  cmd.kind = kind;
  cmd.param = param;
  cmd.time = time;
  cmd.fvalue = value;
  return cmd;
}

// "a", "v" and "x": a parameter of a mapped node, a value that fits a float.
void sendParamCmd(Sender& s, int32_t id, const std::string& name, qv::Cmd cmd, double value) {
  cmd.fvalue = floatOf(value);
  if (std::isinf(cmd.fvalue)) return;  // beyond the float range
  qv::Node* node = mappedNode(s.core, id);
  if (!node) return;
  cmd.param = findParam(node, name);
  if (cmd.param) s.send(cmd);
}

}  // namespace

void opCreate(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const std::string type = a.text(2);
  const double extra = a.num(3, 0);

  qv::NodeArgs args;
  const qv::NodeKind kind = kindOf(type);
  args.sampleRate = s.core.audioState->engine->sampleRate;
  args.maxDelay = std::clamp(extra, 0.01, 10.0);
  args.place = type == "place";
  args.index = extra >= 1 ? qv::toInt32(extra) : 0;
  qv::Node* node = qv::makeNode(kind, args).release();
  node->setId(id);
  // Mapped only once the engine is sure to receive it: an id whose Create
  // was refused stays unknown, and operations naming it are skipped.
  if (s.send(nodeCmd(qv::CmdKind::Create, node))) s.core.audioState->nodes[id] = node;
}

void opConnect(Sender& s, const OpArgs& a) {
  const int32_t from = a.int32(1), to = a.int32(2);
  qv::Node* src = mappedNode(s.core, from);
  qv::Node* dst = mappedNode(s.core, to);
  if (src && dst) s.send(nodeCmd(qv::CmdKind::Connect, src, dst));
}

void opConnectParam(Sender& s, const OpArgs& a) {
  const int32_t from = a.int32(1), to = a.int32(2);
  const std::string name = a.text(3);
  qv::Node* src = mappedNode(s.core, from);
  qv::Node* dst = mappedNode(s.core, to);
  if (!src || !dst) return;
  qv::Cmd cmd = nodeCmd(qv::CmdKind::ConnectParam, src, dst);
  cmd.param = findParam(dst, name);
  if (cmd.param) s.send(cmd);
}

void opDisconnect(Sender& s, const OpArgs& a) {
  const int32_t from = a.int32(1);
  // Missing, NaN, infinite or 0 (after truncation): everything.
  const double toValue = a.num(2, 0);
  const bool all = std::trunc(toValue) == 0;
  const int32_t to = qv::toInt32(toValue);
  std::string name = !all && a.count() >= 4 ? a.text(3) : std::string();
  if (name == "null" || name == "undefined") name.clear();

  qv::Node* src = mappedNode(s.core, from);
  if (!src) return;
  if (all) {
    s.send(nodeCmd(qv::CmdKind::DisconnectAll, src));
    return;
  }
  qv::Node* dst = mappedNode(s.core, to);
  if (!dst) return;
  if (name.empty()) {
    s.send(nodeCmd(qv::CmdKind::Disconnect, src, dst));
    return;
  }
  qv::Cmd cmd = nodeCmd(qv::CmdKind::DisconnectParam, src, dst);
  cmd.param = findParam(dst, name);
  if (cmd.param) s.send(cmd);
}

void opAutomate(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const std::string name = a.text(2);
  const uint8_t eventKind = uint8_t(uint32_t(a.int32(3)) & 0xFF);
  const double time = a.num(4, 0);
  const double value = a.num(5, 0);
  double timeConstant = a.num(6, 0);
  if (!(timeConstant >= 0.0001)) timeConstant = 0.0001;

  qv::Cmd cmd = paramCmd(qv::CmdKind::Schedule, nullptr, time, 0);
  cmd.eventKind = eventKind;
  cmd.value = timeConstant;
  sendParamCmd(s, id, name, cmd, value);
}

void opSetValue(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const std::string name = a.text(2);
  const double value = a.num(3, 0);
  sendParamCmd(s, id, name, paramCmd(qv::CmdKind::SetValue, nullptr, 0, 0), value);
}

void opCancel(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const std::string name = a.text(2);
  const double time = a.num(3, 0);
  sendParamCmd(s, id, name, paramCmd(qv::CmdKind::Cancel, nullptr, time, 0), 0);
}

void opStart(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const double when = a.num(2, 0), offset = a.num(3, 0), duration = a.num(4, 0);
  qv::Node* node = mappedNode(s.core, id);
  if (!node) return;
  qv::Cmd cmd = nodeCmd(qv::CmdKind::Start, node);
  cmd.time = when;
  cmd.value = offset;
  cmd.duration = duration;
  s.send(cmd);
}

void opStop(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  const double when = a.num(2, 0);
  qv::Node* node = mappedNode(s.core, id);
  if (!node) return;
  qv::Cmd cmd = nodeCmd(qv::CmdKind::Stop, node);
  cmd.time = when;
  s.send(cmd);
}

// The id stays mapped until the engine reports the node dead.
void opRelease(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  if (qv::Node* node = mappedNode(s.core, id)) s.send(nodeCmd(qv::CmdKind::Release, node));
}

void opWatch(Sender& s, const OpArgs& a) {
  const int32_t id = a.int32(1);
  qv::Node* node = mappedNode(s.core, id);
  if (!node || node->kind != qv::NodeKind::Analyser) return;
  if (s.send(nodeCmd(qv::CmdKind::Watch, node))) s.core.audioState->watched[id] = static_cast<qv::AnalyserNode*>(node);
}

void opReset(Sender& s, const OpArgs& a) {
  const int32_t layer = a.count() >= 2 ? a.int32(1) : -1;
  qv::Cmd cmd;
  cmd.kind = qv::CmdKind::ResetLayer;
  cmd.value = layer;
  // A reset the engine never receives leaves the old graph playing, so the
  // maps must go on describing it.
  if (!s.send(cmd)) return;
  Core& core = s.core;
  auto onLayer = [layer](int32_t id) { return layer < 0 || layerOf(id) == layer; };
  std::erase_if(core.audioState->nodes, [&](const auto& e) { return onLayer(e.first); });
  std::erase_if(core.audioState->watched, [&](const auto& e) { return onLayer(e.first); });
  for (auto it = core.audioState->buffers.begin(); it != core.audioState->buffers.end();) {
    if (!onLayer(it->first)) {
      ++it;
      continue;
    }
    releaseBuffer(it->second);
    it = core.audioState->buffers.erase(it);
  }
}

void opRun(Sender& s, const OpArgs& a) {
  const double on = a.num(1, 0);
  const double layer = a.count() >= 3 ? a.num(2, 0) : 0;
  qv::Cmd cmd;
  cmd.kind = qv::CmdKind::RunLayer;
  cmd.value = layer;
  cmd.fvalue = floatOf(on);
  s.send(cmd);
}

}  // namespace qvcore
