/*
 * Checks waitForStableHeatfoil against a fake device whose temperature replies are scripted, with
 * the log captured. A not-stable reading is logged and checked again. A failure ends the wait with
 * its own text, and a reading that never settles runs into the time limit. The replies left in the
 * queue show how far each wait got.
 */
#include "single_tile/HeatfoilWait.h"

#include "FakeVolpiControl.h"
#include "LogCapture.h"

#include <libutils/Log.h>

#include <gtest/gtest.h>

#include <chrono>

namespace Ondara::Pondrel {
namespace {

using namespace std::chrono_literals;
using LibKelvoController::HeatfoilCheckError;
namespace Log = LibUtils::Log;

// Builds the reply for a foil that is still settling; its text is the reading that the wait logs.
tl::expected<void, HeatfoilCheckError> notStable(const wchar_t* text) {
  return tl::make_unexpected(HeatfoilCheckError{HeatfoilCheckError::notStable, text});
}

class HeatfoilWaitTest : public ::testing::Test {
 protected:
  PondrelSettings quick() const {
    PondrelSettings settings;
    // A 1 ms interval keeps the repeated checks from slowing the tests.
    settings.heatfoil.checkInterval = 1ms;
    return settings;
  }

  TestSupport::LogCapture log;
  TestSupport::FakeVolpiControl device;
};

TEST_F(HeatfoilWaitTest, FoilWarmingUpIsCheckedAgainUntilItIsStable) {
  device.script.checkHeatfoilTemperature.push(notStable(L"36.5"));
  device.script.checkHeatfoilTemperature.push(notStable(L"38.9"));

  // The wait succeeds once the two queued readings are used up; each one leaves exactly one log
  // line.
  EXPECT_TRUE(waitForStableHeatfoil(device, quick()));
  EXPECT_EQ(device.script.checkHeatfoilTemperature.queued(), 0u);
  const std::vector<std::wstring> expected{L"Waiting for the heatfoil to stabilize: 36.5",
                                           L"Waiting for the heatfoil to stabilize: 38.9"};
  EXPECT_EQ(log.messages(Log::general), expected);
}

TEST_F(HeatfoilWaitTest, FailedReadingEndsTheWaitWithItsText) {
  device.script.checkHeatfoilTemperature.push(notStable(L"36.5"));
  device.script.checkHeatfoilTemperature.push(
      tl::make_unexpected(HeatfoilCheckError{HeatfoilCheckError::failure, L"no reply"}));
  device.script.checkHeatfoilTemperature.push(notStable(L"never read"));

  const auto waited = waitForStableHeatfoil(device, quick());
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), L"no reply");
  // The third reply stays queued because nothing is checked after the failure.
  EXPECT_EQ(device.script.checkHeatfoilTemperature.queued(), 1u);
}

TEST_F(HeatfoilWaitTest, FoilThatNeverSettlesGivesUpAfterTheLimit) {
  device.script.checkHeatfoilTemperature.setFallback(notStable(L"20.0"));
  PondrelSettings settings = quick();
  // With checks every 1 ms and a 20 ms limit, the fallback reading repeats until the limit ends
  // the wait with the fixed text.
  settings.heatfoil.limit = 20ms;

  const auto waited = waitForStableHeatfoil(device, settings);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), L"Heatsink temperature is not stabilized at 40 degrees");
}

}  // namespace
}  // namespace Ondara::Pondrel
