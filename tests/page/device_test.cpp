// The real environment and skins inside the device: the object's worker
// boots them from the carried table, with small stand-ins for the
// catalogue, world, Web Audio shim and kit seeded into the bytecode cache.
#include "tests/device/DeviceTest.h"

using namespace qvtest;

namespace {

// Seeds the probe catalogue, world, shim and kit, and nothing under the
// environment's or the skins' names, so those come from the carried table.
void seedAllButEnvironment() {
  const std::pair<const char*, const char*> scripts[] = {
      {"public/catalog.js", "globalThis.QVCatalog = {};\n"},
      {"public/world.js", "globalThis.QVWorld = { get() { return Promise.resolve({}); } };\n"},
      {"apple/Web/wa-shim.js", "// no Web Audio in the probe pages\n"},
      {"public/kit/kit.js", kProbeKit},
  };
  seedScripts(scripts);
}

// Builds a screen section with a canvas painted red, and keeps the kind of
// every message the device delivers as a window message event.
const char* kScreenFx = R"js(QV.define({
  controls: [{ kind: 'knob', key: 'k0:Time', label: 'Time', sec: 'Main', v: 0.25, text: '' }],
  build: function () {
    globalThis.heard = [];
    addEventListener('message', function (e) {
      if (e.source === parent && e.origin === 'qvcore://' && e.data && e.data.qv) heard.push(e.data.qv);
    });
    const sec = document.createElement('div');
    sec.className = 'sec screen';
    const cv = document.createElement('canvas');
    if (cv._cid === undefined) cv._cid = __qv.canvas(300, 150);
    cv.style.width = '300px';
    cv.style.height = '150px';
    sec.appendChild(cv);
    document.getElementById('root').appendChild(sec);
    if (typeof cv.getContext === 'function') {
      const g = cv.getContext('2d');
      g.fillStyle = '#ff0000';
      g.fillRect(0, 0, 300, 150);
    } else {
      __qv.c(cv._cid, 40, '#ff0000');
      __qv.c(cv._cid, 24, 0, 0, 300, 150);
    }
    globalThis.screenEl = cv;
  }
});
)js";

struct EnvDevice : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedAllButEnvironment();
    installEffects({{"1", "env-screen", "Env Screen", kScreenFx}});
    make();
  }
  bool heard(const std::string& kind) { return page("heard.indexOf('" + kind + "') >= 0") == "true"; }
  // Pure red pixels in the box's last picture.
  int redPixels() {
    int n = 0;
    for (uint32_t p : host().picture().argb) n += p == 0xffff0000u;
    return n;
  }
};

TEST_F(EnvDevice, BootsTheCarriedEnvironmentAndShowsTheScreen) {
  host().sendLine("tempo 120");
  host().sendLine("restore env-screen|{\"k0:Time\":0.5}");
  settle();
  ASSERT_EQ(currentId(), "env-screen");
  // host.js and themes.js are the real ones, from the carried table.
  EXPECT_EQ(page("typeof document.getElementById + typeof QV_THEMES.byName + typeof __qvPointer"),
            "functionobjectfunction");
  EXPECT_EQ(page("JSON.stringify(__qvScreen().slice(1))"), "[300,150]");

  // The first paint makes the box seen; the worker then copies the screen.
  ASSERT_TRUE(host().paint());
  impl().lastPaint.store(Impl::nowMs() + 1e9);
  ASSERT_TRUE(waitFor([&] { return ui<int>([](Impl& i) { return i.pixW; }) > 0; }));
  ASSERT_TRUE(host().paint());
  EXPECT_GT(redPixels(), 1000);
  EXPECT_TRUE(host().writePng(home_ + "/box.png"));

  // The device's own messages arrive as window message events.
  for (const char* kind : {"seen", "focus", "tempo"}) EXPECT_TRUE(waitFor([&] { return heard(kind); })) << kind;
  impl().run("__qvDeliver({ qv: 'cc', key: 'k0:Time', v: 0.75 })");
  EXPECT_TRUE(waitFor([&] { return heard("cc"); }));

  // The control list and the settings go through the parent router.
  EXPECT_TRUE(
      waitFor([&] { return ui<bool>([](Impl& i) { return i.controls.size() == 1 && i.controls[0].v == 0.75; }); }));
  impl().run("__qvDeliver({ qv: 'flush' })");
  ASSERT_TRUE(waitFor([&] {
    for (const std::string& s : states())
      if (s == "env-screen|{\"k0:Time\":0.75}") return true;
    return false;
  })) << (states().empty() ? "no state" : states().back());
  EXPECT_EQ(logCount("page: "), 0);
}

}  // namespace
