// What the colour, resonance and dynamics effects share among themselves:
// saved settings that restore only what is valid and differs.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

// A saved value equal to the default, or a select option the control does
// not have, runs no onChange: the boot sends exactly the glides of a boot
// without saved settings. A value that differs does run it.
TEST(ColourEffects, RestoreRunsOnlyForValidValuesThatDiffer) {
  struct Case {
    const FxInfo* fx;
    const char* same;     // default values and unknown options
    const char* differs;  // one valid change
  };
  const Case cases[] = {
      {&kHiveBox, R"({"k0:Sustain":0.6,"s4:Chord":"Ninths","s5:Scale":"nope"})", R"({"k3:Bright":0.2})"},
      {&kGritPlate, R"({"k0:Drive":0.45,"k4:Tone":0.7})", R"({"k4:Tone":0.2})"},
      {&kDialDrift, R"({"k5:Memory":0.75,"s6:Sync":"1/7"})", R"({"s6:Sync":"Free"})"},
      {&kConcreteFlight, R"({"k0:Concrete":0.55,"t5:In Key":true,"s6:Scale":"nope"})", R"({"k4:Landings":3})"},
      {&kSteamLid, R"({"k0:Heat":0.5,"s5:Vent":"3 Bars"})", R"({"k1:Lid":0.2})"},
      {&kIvyCreep, R"({"k1:Cling":90,"s4:Scale":"nope"})", R"({"k1:Cling":200})"},
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      size_t counts[3];
      const std::string states[3] = {"{}", c.same, c.differs};
      for (int k = 0; k < 3; k++) {
        Rig rig;
        ASSERT_TRUE(rig.bootProbed(*c.fx, states[k])) << rig.err;
        counts[k] = rig.glides().size();
        for (const std::string& l : rig.lines) ADD_FAILURE() << c.fx->file << ": " << l;
      }
      EXPECT_EQ(counts[1], counts[0]) << c.fx->file;
      EXPECT_GT(counts[2], counts[0]) << c.fx->file;
    }
  });
}

}  // namespace
}  // namespace qvtest
