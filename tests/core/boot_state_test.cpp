// What a saved state and a skin may hold without breaking the boot: a
// "__proto__" member is kept as a plain member (and so saved again), and a
// skin is looked up only by a string name, as an own property.
#include <string>

#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

PAGE_TEST(BootState, AProtoMemberStaysAPlainMember) {
  Files files;
  files.files = qvtest::pageScripts();
  Page page(files);
  std::string err;
  const std::string state = "{\"__proto__\":{\"k1:Mode\":3},\"k0:Time\":0.5}";
  ASSERT_TRUE(page.core->bootFile("fx/effect.js", "E", err, state, "midnight", 1, "", 0.5, "{}")) << err;
  EXPECT_EQ(page.run("JSON.stringify(__qvState)"), state);
  EXPECT_EQ(page.run("Object.getPrototypeOf(__qvState) === Object.prototype"), "true");
  EXPECT_EQ(page.run("Object.keys(__qvState).join(',')"), "__proto__,k0:Time");
}

PAGE_TEST(BootState, SkinsAreLookedUpByOwnStringNamesOnly) {
  Files files;
  files.files = qvtest::pageScripts();
  const struct {
    const char* skin;
    const char* seen;
  } cases[] = {
      {"{\"name\":\"bad\",\"toString\":1}", "first"},
      {"{\"name\":\"bad\",\"toString\":1,\"valueOf\":2}", "first"},
      {"__proto__", "first"},
      {"constructor", "first"},
      {"hasOwnProperty", "first"},
      {"midnight", "midnight"},
  };
  for (const auto& c : cases) {
    Page page(files);
    std::string err;
    ASSERT_TRUE(page.core->bootFile("fx/effect.js", "E", err, "{}", c.skin, 1, "", 0.5, "{}")) << c.skin << ": " << err;
    EXPECT_EQ(page.run("__qvOwnSkin"), c.seen) << c.skin;
  }
}
