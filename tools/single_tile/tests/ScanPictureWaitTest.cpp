/*
 * Tests ScanPictureWait across threads and in call order. A stack or an error from another thread
 * ends the wait, a stack stored before the wait is kept, and a result that has been taken is not
 * seen by the next wait.
 */
#include "single_tile/ScanPictureWait.h"

#include "LogCapture.h"

#include <libutils/Log.h>
#include <libutils/OwnedThread.h>
#include <libutils/Text.h>

#include <gtest/gtest.h>

#include <chrono>

namespace Ondara::Pondrel {
namespace {

using namespace std::chrono_literals;
using LibKelvoController::ChannelVolpiIndex;
using LibKelvoController::ImageStack;
namespace Log = LibUtils::Log;

// Builds one entry per channel, each with two 4 x 3 pictures. stackOf(3) holds six pictures but
// has size 3, and that size is the number the log line reports.
ImageStack stackOf(std::size_t channels) {
  ImageStack stack;
  for (std::size_t i = 0; i < channels; ++i) {
    stack.emplace_back(ChannelVolpiIndex{i},
                       std::vector<ImageProcessing::Image>(2, ImageProcessing::Image({4, 3}, 0.5)));
  }
  return stack;
}

class ScanPictureWaitTest : public ::testing::Test {
 protected:
  TestSupport::LogCapture log;
  ScanPictureWait wait;
};

TEST_F(ScanPictureWaitTest, StackFromTheSignallingThreadEndsTheWaitAndIsCountedByEntries) {
  // Whether the thread reports before or during the wait, the done flag ends the wait; the 20 s
  // limit only bounds a hang.
  LibUtils::OwnedThread device([this](const LibUtils::StopToken&) { wait.onScanImages(stackOf(3)); });

  const auto stack = wait.waitForPictures(20s);
  ASSERT_TRUE(stack) << LibUtils::toString(stack.error());
  EXPECT_EQ(stack->size(), 3u);
  EXPECT_TRUE(log.contains(L"scan succeded"));
  EXPECT_TRUE(log.contains(L"Received 3 images"));
}

TEST_F(ScanPictureWaitTest, StackThatArrivesBeforeTheWaitIsKeptAndEachWaitNeedsANewOne) {
  wait.onScanImages(stackOf(1));
  wait.onScanImages(stackOf(2));  // replaces the first

  const auto first = wait.waitForPictures(20s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  // The flag was cleared: the second scan's wait does not see the first scan's stack.
  const auto second = wait.waitForPictures(10ms);
  ASSERT_FALSE(second);
  // The timeout text is both returned and logged.
  EXPECT_EQ(second.error(), L"No pictures arrived from the scan in time");
  EXPECT_TRUE(log.contains(L"No pictures arrived from the scan in time"));
}

TEST_F(ScanPictureWaitTest, ScanErrorEndsTheWaitWithItsText) {
  LibUtils::OwnedThread device([this](const LibUtils::StopToken&) { wait.onScanError(L"axis blocked"); });

  const auto stack = wait.waitForPictures(20s);
  ASSERT_FALSE(stack);
  EXPECT_EQ(stack.error(), L"axis blocked");
  const TestSupport::LoggedLine logged{Log::error, Log::general, L"Error on the Scan!: axis blocked"};
  // The error is the only line logged: there is no timeout message and no success line.
  EXPECT_EQ(log.lines(), std::vector<TestSupport::LoggedLine>{logged});
}

}  // namespace
}  // namespace Ondara::Pondrel
