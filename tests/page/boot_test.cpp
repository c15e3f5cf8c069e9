// A whole page booted on the real environment and skins, with small stand-ins
// for the catalogue, world, Web Audio shim, kit and effect: what the kit and
// the device rely on from the environment.
#include <cstdint>

#include "native/core/canvas/CanvasState.h"
#include "native/core/page/BootScript.h"
#include "tests/page/EnvPage.h"

namespace {

// The kit: builds the effect's page under #root, hides nothing, answers the
// native control request with its controls, reports settings through the
// parent and keeps the skin's colours on the document element.
const char* kKit = R"js(
globalThis.QV = {
  defs: [],
  define(d) { this.defs.push(d); },
  _stash() {}, _unstash() {},
  boot(cfg) {
    const desc = this.defs[this.defs.length - 1];
    const root = document.getElementById('root');
    for (const k of Object.keys(cfg.theme.vars)) {
      document.documentElement.style.setProperty('--' + k, cfg.theme.vars[k]);
    }
    const controls = [];
    const m = {
      knob(key, v) {
        const el = document.createElement('div');
        el.className = 'ctl knob';
        el.setAttribute('data-key', key);
        root.appendChild(el);
        const c = { kind: 'knob', key, label: key, sec: 'Main', v: key in cfg.state ? cfg.state[key] : v, text: '' };
        controls.push(c);
        return c;
      },
      screen(w, h) {
        const sec = document.createElement('section');
        sec.className = 'sec screen';
        const cv = document.createElement('canvas');
        if (cv._cid === undefined) cv._cid = __qv.canvas(w, h);
        cv.style.width = w + 'px';
        cv.style.height = h + 'px';
        sec.appendChild(cv);
        root.appendChild(sec);
        return cv;
      },
    };
    addEventListener('message', (e) => {
      if (e.source !== parent || !e.data) return;
      const msg = e.data;
      if (msg.qv === 'controls' && msg.native) parent.postMessage({ qv: 'controls', native: controls });
      if (msg.qv === 'cc') {
        for (const c of controls) if (c.key === msg.key) c.v = msg.v;
        setTimeout(() => parent.postMessage({ qv: 'state', values: { [msg.key]: msg.v } }), 250);
      }
    });
    globalThis.bootCfg = cfg;
    desc.build(m, cfg);
  },
};
)js";

// The shim's side of decoding: a request through the parent, answered by a
// window message.
const char* kShim = R"js(
globalThis.decodes = [];
addEventListener('message', (e) => { if (e.data && e.data.qvDecoded) decodes.push(e.data.qvDecoded); });
globalThis.decode = (id, bytes) => parent.postMessage({ qvDecode: id, data: bytes });
)js";

const char* kEffect = R"js(
QV.define({ build(m) {
  m.knob('k0:Time', 0.5);
  m.knob('k1:Mix', 1);
  globalThis.screen = m.screen(320, 120);
  globalThis.frames = 0;
  requestAnimationFrame(function loop() { frames++; requestAnimationFrame(loop); });
} });
)js";

// A short 16-bit mono WAV file.
std::string monoWav(int frames) {
  std::string s;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
  };
  s += "RIFF";
  u32(36 + 2 * frames);
  s += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  s += "data";
  u32(2 * frames);
  for (int i = 0; i < frames; ++i) u16(uint16_t(i));
  return s;
}

struct Booted {
  qvtest::Files files;
  std::unique_ptr<qvtest::Page> page;
  std::string err;
  bool ok = false;

  explicit Booted(const std::string& state) {
    files.files["public/catalog.js"] = "globalThis.QVCatalog = {};\n";
    files.files["public/world.js"] = "globalThis.QVWorld = { get() { return Promise.resolve({}); } };\n";
    files.files["native/core/host.js"] = qvtest::hostSource();
    files.files["public/themes.js"] = qvtest::slurp(std::string(QV_SOURCE_DIR) + "/public/themes.js");
    files.files["apple/Web/wa-shim.js"] = kShim;
    files.files["public/kit/kit.js"] = kKit;
    files.files["fx/effect.js"] = kEffect;
    files.files["fx/sound.wav"] = monoWav(100);
    page = std::make_unique<qvtest::Page>(files);
    ok = page->core->bootFile("fx/effect.js", "Effect", err, state, "midnight", 1, "", 0.5, "{\"no\":1}");
  }
  std::string run(const std::string& src) { return page->core->run(src); }
};

}  // namespace

PAGE_TEST(BootedPage, EnvironmentCarriesTheKit) {
  Booted b("{\"k0:Time\":0.25,\"old\":7}");
  ASSERT_TRUE(b.ok) << b.err;
  EXPECT_EQ(b.run("[__qvName, __qvNo, __qvOwnSkin, bootCfg.theme === __qvTheme].join()"), "Effect,1,midnight,true");
  EXPECT_EQ(b.run("document.querySelectorAll('.ctl').length + ':' + "
                  "document.querySelector('[data-key=\"k1:Mix\"]').dataset.key"),
            "2:k1:Mix");
  EXPECT_EQ(b.run("getComputedStyle(document.documentElement).getPropertyValue('--accent') !== ''"), "true");
  EXPECT_TRUE(b.page->lines.empty());

  // The device's control-list read: asked and answered within one run.
  EXPECT_EQ(b.run("__qvDeliver({ qv: 'controls', native: true }); __qvControls.map((c) => c.key + '=' + c.v).join()"),
            "k0:Time=0.25,k1:Mix=1");

  // A changed control reaches the boot's state copy 250 ms later; keys the
  // page no longer has stay.
  b.run("__qvDeliver({ qv: 'cc', key: 'k1:Mix', v: 0.5 });");
  EXPECT_EQ(b.run("JSON.stringify(globalThis.__qvState || {})"), "{\"k0:Time\":0.25,\"old\":7}");
  double waited = 0;
  for (; waited < 400; waited += 10) {
    b.page->tickAfter(10);
    if (b.run("__qvState['k1:Mix']") == "0.5") break;
  }
  EXPECT_GE(waited, 240);
  EXPECT_LE(waited, 250);
  EXPECT_EQ(b.run("JSON.stringify(globalThis.__qvState || {})"), "{\"k0:Time\":0.25,\"old\":7,\"k1:Mix\":0.5}");
  EXPECT_EQ(b.run("frames > 0"), "true");
}

PAGE_TEST(BootedPage, ScreenAndDecode) {
  Booted b("{}");
  ASSERT_TRUE(b.ok) << b.err;
  plutovg_surface_t* surface = nullptr;
  float w = 0, h = 0;
  ASSERT_TRUE(b.page->core->screen(surface, w, h));
  EXPECT_EQ(surface, b.page->core->canvasState->canvases.at(std::stoi(b.run("screen._cid")))->surface);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 120);

  b.run("decode(4, __qv.readBytes('fx/sound.wav')); decode(5, new ArrayBuffer(16));");
  EXPECT_EQ(b.run("decodes.length"), "0");
  b.page->core->tick();
  EXPECT_EQ(b.run("decodes.map((d) => [d.id, d.ch, d.len, d.sr].join('/')).join(' ')"), "4/1/100/8000 5///");
}
