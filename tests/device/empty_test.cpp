// A device that finds no effect after start says so in the log, not only
// in its box.
#include <string>

#include "DeviceTest.h"

namespace qvtest {
namespace {

struct NoEffects : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    installEffects({});
    make();
  }
};

TEST_F(NoEffects, StartLogsThatNoEffectWasFound) {
  host().sendLine("start");
  settle();
  EXPECT_EQ(header(), "no effects found");
  EXPECT_EQ(logCount("no effects found"), 1);
}

}  // namespace
}  // namespace qvtest
