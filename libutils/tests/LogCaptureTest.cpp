#include "LogCapture.h"
#include "OneWayGate.h"

#include "libutils/Log.h"
#include "libutils/OwnedThread.h"

#include <gtest/gtest.h>

#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace Ondara::TestSupport {
namespace {

namespace logging = boost::log;

/// A sink that holds the record it is fed until released: the core feeds a record's sinks in the
/// order they were added, so a sink added before a capture keeps the record on its way to it.
class HoldingBackend : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
 public:
  HoldingBackend(OneWayGate& entered, OneWayGate& release) : entered(entered), release(release) {}
  void consume(const logging::record_view&) {
    entered.open();
    EXPECT_TRUE(release.waitOpen());
  }

 private:
  OneWayGate& entered;
  OneWayGate& release;
};

// A record held between two sinks while the capture goes: the capture's sink gets it afterwards.
TEST(LogCaptureTest, CaptureGoneWhileAnotherThreadsRecordIsOnItsWayToItSurvivesIt) {
  OneWayGate entered;
  OneWayGate release;
  const auto core = logging::core::get();
  auto holding = boost::make_shared<logging::sinks::synchronous_sink<HoldingBackend>>(
      boost::make_shared<HoldingBackend>(entered, release));
  core->add_sink(holding);
  auto capture = std::make_unique<LogCapture>();
  LibUtils::OwnedThread logger([](const LibUtils::StopToken&) {
    LibUtils::Log::log(L"on its way", LibUtils::Log::info, LibUtils::Log::general);
  });
  ASSERT_TRUE(entered.waitOpen());
  capture.reset();
  release.open();
  logger.join();
  core->remove_sink(holding);
}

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
