/*
 * Checks that logLifetimeValues writes one general-log line per LED on-time and then one per motor
 * distance, numbering each from zero in list order, and prints the largest values as unsigned
 * numbers.
 */
#include "test_driver/LifetimeValues.h"

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace {

using namespace Ondara;

TEST(LifetimeValuesTest, EveryLedThenEveryMotorIsLoggedUnsigned) {
  LibKelvoController::LifetimeTotals totals;
  // 4294967295 is the largest 32-bit unsigned value; a signed reading would print -1 instead.
  totals.ledOnTime = {0, 1, 2, 3, 4, 5, 4294967295U};
  totals.axisDistance = {10, 20, 30, 4000000000U};
  TestSupport::LogCapture log;
  TestDriver::logLifetimeValues(totals);
  EXPECT_EQ(log.messages(LibUtils::Log::general),
            (std::vector<std::wstring>{L"total led 0 time: 0", L"total led 1 time: 1", L"total led 2 time: 2",
                                       L"total led 3 time: 3", L"total led 4 time: 4", L"total led 5 time: 5",
                                       L"total led 6 time: 4294967295", L"total travel distance motor 0: 10",
                                       L"total travel distance motor 1: 20", L"total travel distance motor 2: 30",
                                       L"total travel distance motor 3: 4000000000"}));
}

}  // namespace
