// A whole updater run on Windows: fetched over WinHTTP from the loopback
// server and written through the wide-character calls into a cache folder
// under an APPDATA whose name is not ASCII. The name rule and the
// whole-or-nothing writes hold here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/files.h"
#include "library/sha256.h"
#include "library/updater.h"
#include "tests/windows/WinLoopback.h"
#include "tests/windows/WinTestFiles.h"

using namespace qvtest;

namespace {

Reply ok(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

std::string entry(const std::string& file, const std::string& sha) {
  return "{\"file\": \"" + file + "\", \"sha\": \"" + sha + "\"}";
}

}  // namespace

TEST(WinUpdater, ARunWritesItsFilesUnderANonAsciiAppData) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  std::wstring roaming = tmp.path() + L"\\Zo\u00eb \u97f3\\Roaming";
  std::wstring fx = roaming + L"\\Quivern Machines\\Live Effects\\effects\\fx";
  AppDataScope appData(roaming);

  const std::string effect = "QV.effect({ title: 'Windows' });";
  const std::string sha = sha256hex(effect).substr(0, 16);
  // Names that would leave the effect folder on Windows are skipped, even
  // though the server has something for them.
  std::string registry = "{\"effects\": [" + entry("fx-904-windows.js", sha) + ", " + entry("..\\\\escape.js", sha) +
                         ", " + entry("sub\\\\fx.js", sha) + ", " + entry("C:fx.js", sha) + "]}";
  WinLoopback server({{"live/effects-device.json", ok("{\"version\": \"3.1\"}")},
                      {"effects/fx/registry.json", ok(registry)},
                      {"effects/fx/fx-904-windows.js", ok(effect)},
                      {"effects/fx/..\\escape.js", ok(effect)},
                      {"effects/fx/sub\\fx.js", ok(effect)},
                      {"effects/fx/C:fx.js", ok(effect)}});
  ASSERT_TRUE(server.ok());

  int before = gNewEffects.load();
  updateEffectsFrom(server.base(), FetchTimes{5, 5});
  EXPECT_EQ(gLatestDevice.load(), 3001);
  EXPECT_EQ(gNewEffects.load(), before + 1);

  EXPECT_EQ(readWide(fx + L"\\fx-904-windows.js"), effect);
  EXPECT_EQ(readWide(fx + L"\\registry.json"), registry);
  EXPECT_EQ(readAny("public/effects/fx/fx-904-windows.js"), effect);
  // Only the two files: no temporary left, nothing written elsewhere.
  std::vector<std::wstring> names = listFolder(fx);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"fx-904-windows.js", L"registry.json"}));
  EXPECT_FALSE(isFile(roaming + L"\\Quivern Machines\\Live Effects\\effects\\escape.js"));
  for (const Request& r : server.requests()) EXPECT_EQ(r.path.find('\\'), std::string::npos) << r.path;

  std::string log = readWide(roaming + L"\\Quivern Machines\\Live Effects\\log.txt");
  EXPECT_NE(log.find("site: device 3 here, 3.1 on the site\n"), std::string::npos) << log;
  EXPECT_NE(log.find("site: registry fetched, 1 effect file(s) new or changed\n"), std::string::npos) << log;
}
