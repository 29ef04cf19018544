#include "LogCapture.h"

#include "libutils/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace Ondara::TestSupport {
namespace {

// A record that a logging thread had opened when the capture went reached the capture's sink
// afterwards and wrote into the destroyed capture.
TEST(LogCaptureTest, CaptureMayGoWhileAnotherThreadLogs) {
  std::atomic<bool> done{false};
  std::thread logger([&] {
    while (!done.load()) LibUtils::Log::log(L"busy", LibUtils::Log::debug, LibUtils::Log::general);
  });
  for (int round = 0; round < 300; ++round) {
    auto capture = std::make_unique<LogCapture>();
    // The logging thread's records reach this capture before it goes.
    EXPECT_TRUE(capture->waitFor(L"busy", std::chrono::seconds(10)));
    capture.reset();
  }
  done.store(true);
  logger.join();
}

}  // namespace
}  // namespace Ondara::TestSupport
