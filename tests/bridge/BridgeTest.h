// Shared by the audio bridge tests: a page core whose batches are sent as
// script, with hooks that read the command ring (the trace of what a batch
// sent), render on the calling thread and poll the engine's answers.
#ifndef QV_TESTS_BRIDGE_BRIDGE_TEST_H
#define QV_TESTS_BRIDGE_BRIDGE_TEST_H

#include <cstring>
#include <string>
#include <vector>

#include "engine/QVEngine.h"
#include "native/core/audio/AudioBridge.h"
#include "native/core/audio/AudioState.h"
#include "native/core/codecs/Base64.h"
#include "tests/core/PageTest.h"

namespace qvtest {

// Base64 of little-endian int16 samples, as the page packs channels.
inline std::string pack16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    bytes.push_back(uint8_t(uint16_t(s) & 0xFF));
    bytes.push_back(uint8_t(uint16_t(s) >> 8));
  }
  return qvcore::base64(bytes.data(), bytes.size());
}

// Floats back from the base64 of an analyser snapshot.
inline std::vector<float> floatsOf(const std::string& text) {
  std::vector<uint8_t> bytes = qvcore::unbase64(text);
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

struct Bridge {
  Files files;
  Page page{files};
  qvcore::Core& core = *page.core;
  qv::Engine& engine = *page.core->audioState->engine;

  Bridge() {
    // The page's answer hook keeps every message it gets.
    page.run("globalThis.answers = []; globalThis.__qvDeliver = m => { answers.push(m); };");
  }

  // Sends one batch, given as the text of a script array.
  void audio(const std::string& batch) {
    std::string r = page.run("__qv.audio(" + batch + "); 'ok'");
    ASSERT_EQ(r, "ok") << batch;
  }

  // The commands on the ring, oldest first. They are put back in order, so
  // the engine (or the core's teardown) still gets every one of them.
  std::vector<qv::Cmd> trace() {
    std::vector<qv::Cmd> out;
    qv::Cmd c;
    while (engine.commands.pop(c)) out.push_back(c);
    for (const qv::Cmd& k : out) engine.commands.push(k);
    return out;
  }

  // The commands sent by one batch.
  std::vector<qv::Cmd> sent(const std::string& batch) {
    size_t before = engine.commands.size();
    audio(batch);
    std::vector<qv::Cmd> all = trace();
    return std::vector<qv::Cmd>(all.begin() + long(before), all.end());
  }

  qv::Node* node(int id) {
    auto it = core.audioState->nodes.find(id);
    return it == core.audioState->nodes.end() ? nullptr : it->second;
  }
  qv::Buffer* buffer(int id) {
    auto it = core.audioState->buffers.find(id);
    return it == core.audioState->buffers.end() ? nullptr : it->second;
  }

  // Renders frames on this thread, the host input (when given) in effect mode.
  void render(int frames, const float* in = nullptr) {
    std::vector<float> L(static_cast<size_t>(frames)), R(static_cast<size_t>(frames));
    if (in)
      core.render(L.data(), R.data(), frames, in, in);
    else
      core.render(L.data(), R.data(), frames);
  }

  // One engine poll; the answer goes to the page's hook.
  void poll() { core.pollEngine(); }
  std::string run(const std::string& src) { return page.run(src); }
};

}  // namespace qvtest

#endif
