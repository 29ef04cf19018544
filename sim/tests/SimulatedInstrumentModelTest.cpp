// Where the simulated stage lands for a scan position.

#include "sim/SimulatedInstrumentModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Ondara::Sim {
namespace {

TEST(SimulatedInstrumentModelTest, TheStageLandsOnTargetUnlessALandingErrorIsSetThenWithinItAndAlikeEveryRun) {
  SimulatedInstrumentModel exact;
  SimulatedInstrumentModel loose;
  loose.stage.landingErrorUm = 15.0;
  double largest = 0.0;
  for (std::int32_t optics = 50000; optics < 60000; optics += 1537) {
    for (std::int32_t tray = -3000; tray < 9000; tray += 2711) {
      EXPECT_EQ(exact.landedPlateX(optics, tray), exact.plateX(tray));
      EXPECT_EQ(exact.landedPlateY(optics, tray), exact.plateY(optics));
      const double offX = (loose.landedPlateX(optics, tray) - loose.plateX(tray)) * 1000.0;
      const double offY = (loose.landedPlateY(optics, tray) - loose.plateY(optics)) * 1000.0;
      EXPECT_LE(std::fabs(offX), 15.0);
      EXPECT_LE(std::fabs(offY), 15.0);
      largest = std::max({largest, std::fabs(offX), std::fabs(offY)});
      // Whole binned pixels of 4.8 micrometres.
      EXPECT_NEAR(std::remainder(offX, 4.8), 0.0, 1e-6);
      EXPECT_NEAR(std::remainder(offY, 4.8), 0.0, 1e-6);
      // The same targets land the same way again.
      EXPECT_EQ(loose.landedPlateX(optics, tray), loose.landedPlateX(optics, tray));
    }
  }
  // The error is drawn across its range, not stuck near zero.
  EXPECT_GT(largest, 5.0);
}

}  // namespace
}  // namespace Ondara::Sim
