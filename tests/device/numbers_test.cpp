// Effect numbers a cached registry can hold, however large, are shown
// without an out-of-range conversion: in the effect menu and the header.
#include <string>

#include "DeviceTest.h"

namespace qvtest {
namespace {

struct BigNumbers : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    installEffects({{"1", "probe-one", "Probe One", kProbeOne},
                    {"1e15", "probe-big", "Probe Big", kProbeOne},
                    {"-3000000000", "probe-low", "Probe Low", kProbeOne}});
    make();
  }
};

TEST_F(BigNumbers, MenuAndHeaderPrintTheWholeNumber) {
  host().sendLine("effect probe-big");
  settle();
  EXPECT_EQ(header(), "No. 1000000000000000  Probe Big");
  host().answerMenu(0);  // dismissed
  chooseEffect(x(), 0);
  std::string shown;
  for (const auto& l : host().lines())
    if (l.kind == qvmax::LineKind::Popup) shown = l.text;
  EXPECT_NE(shown.find("\"No. -3000000000   Probe Low\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"No. 001   Probe One\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"No. 1000000000000000   Probe Big\" (checked)"), std::string::npos) << shown;
}

}  // namespace
}  // namespace qvtest
