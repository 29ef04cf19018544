#include "FakeImageAcquisition.h"

#include <gtest/gtest.h>

#include <libutils/OwnedThread.h>

namespace Ondara::TestSupport {
namespace {

// A test waits for the call on the fake's call log and then looks at what the call brought.
TEST(FakeImageAcquisitionTest, AStartScanCallThatWasWaitedForHasItsParametersStored) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    FakeImageAcquisition workflow;
    LibKelvoController::StartScanParameters parameters;
    parameters.chamber = L"B3";
    LibUtils::OwnedThread caller([&](const LibUtils::StopToken&) { (void)workflow.startScan(parameters); });
    ASSERT_TRUE(workflow.calls.waitFor("startScan", 1));
    const auto started = workflow.startedScans();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().chamber, L"B3");
  }
}

}  // namespace
}  // namespace Ondara::TestSupport
