/*
 * Exercises VolpiControl's scan path against a fake MCU1 board and a fake camera. Each test builds
 * a ScanBench that wires the device to both fakes and records the device's signals, then queues
 * scripted results in the fakes. It calls startScan, prepareScan or initialize and checks three
 * things: the returned result, the order of calls each fake logged, and the signals that arrived.
 * Covered cases include the 60-capture limit, the order in which a refused start stops, picture
 * grouping per channel, failed collection, a later plan replacing a kept one, exposure before
 * flash, and board-before-camera initialization.
 */
#include "FakeCameraControl.h"
#include "FakeMcu1Control.h"
#include "VolpiSignalRecorder.h"
#include "controller/CaptureCount.h"
#include "controller/VolpiControl.h"

#include <gtest/gtest.h>

namespace Ondara::TestSupport {
namespace {

using namespace LibKelvoController;
using Kind = VolpiSignalRecorder::Kind;
using Pictures = FakeCameraControl::Pictures;

// Wraps the text in tl::unexpected so one helper converts into any tl::expected<..., std::wstring>
// a fake's script or a case table holds.
tl::unexpected<std::wstring> failure(const wchar_t* text) { return tl::make_unexpected(std::wstring(text)); }

// Sets longestExposureMs to the largest exposure over all channels. For example, {1000, 1000} and
// {40} give 1000. With no channels or exposures it keeps the sequence's default.
AcquisitionSequence sequenceOf(std::vector<ChannelExposures> channels) {
  AcquisitionSequence sequence;
  sequence.channels = std::move(channels);
  for (const ChannelExposures& channel : sequence.channels) {
    for (const std::int64_t exposure : channel.exposuresMs) {
      sequence.longestExposureMs = std::max(sequence.longestExposureMs, exposure);
    }
  }
  return sequence;
}

// Gives one sequence on channel 0 with count captures of 500 ms each.
AcquisitionSequence captures(std::size_t count) {
  return sequenceOf({{ChannelVolpiIndex{0}, std::vector<std::int64_t>(count, 500)}});
}

// The one position every startScan call here uses; only its tray is compared with what the board
// receives.
const ScanPosition tilePosition{48900, 22750, -350};

// Members are built in declaration order, so both fakes exist before the device takes references
// to them, and the recorder attaches to a device that is already built. Destruction runs in
// reverse.
struct ScanBench {
  FakeMcu1Control mcu1;
  FakeCameraControl camera;
  VolpiControl device{mcu1, camera};
  VolpiSignalRecorder signals{device};
};

// At exactly 60 the camera is armed for 60 and the board gets the whole sequence. At 61 the call
// returns the error before either fake is touched.
TEST(VolpiControlScanTest, SixtyCapturesArmTheCameraAndSixtyOneAreRefusedUntouched) {
  {
    ScanBench bench;
    ASSERT_TRUE(bench.device.startScan(tilePosition, captures(60)));
    EXPECT_EQ(bench.camera.expectImagesCalls(), std::vector<std::size_t>{60});
    ASSERT_EQ(bench.mcu1.scanCalls().size(), 1U);
    EXPECT_EQ(captureCount(bench.mcu1.scanCalls()[0].sequence), 60U);
    EXPECT_EQ(bench.mcu1.scanCalls()[0].position.tray, tilePosition.tray);
    // The scan's end arrives as a signal from the fake board, by default on another thread, so the
    // test waits for it rather than reading at once.
    ASSERT_TRUE(bench.signals.waitFor(1));
    EXPECT_EQ(bench.signals.events()[0].kind, Kind::imagesAcquired);
  }
  {
    ScanBench bench;
    const auto refused = bench.device.startScan(tilePosition, captures(61));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), L"Acquisition sequence is too long, more than 60 captures in the same sequence.");
    EXPECT_TRUE(bench.camera.calls.names().empty());
    EXPECT_TRUE(bench.mcu1.calls.names().empty());
  }
}

// Each case makes one step fail. The calls logged show the steps run in the order checkAlive,
// expectImages, scan, and that none runs after the failing one. No signal follows any refusal.
TEST(VolpiControlScanTest, StartScanRefusalsStopBeforeTheNextStep) {
  struct Case {
    const char* name;
    void (*script)(ScanBench&);
    std::wstring error;
    std::vector<std::string> mcu1Calls;
    std::vector<std::string> cameraCalls;
  };
  const Case cases[] = {
      {"board not alive",
       [](ScanBench& b) { b.mcu1.script.checkAlive.push(failure(L"no keep-alive reply")); },
       L"Cannot start scanning, the mcu1 is not alive",
       {"checkAlive"},
       {}},
      {"camera not armed",
       [](ScanBench& b) { b.camera.script.expectImages.push(failure(L"camera busy")); },
       L"camera busy",
       {"checkAlive"},
       {"expectImages"}},
      {"scan refused",
       [](ScanBench& b) { b.mcu1.script.scan.push(failure(L"scan refused")); },
       L"scan refused",
       {"checkAlive", "scan"},
       {"expectImages"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanBench bench;
    // Queues one scripted failure for the step under test; every other call takes the fake's
    // default result.
    c.script(bench);
    const auto result = bench.device.startScan(tilePosition, captures(2));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(bench.mcu1.calls.names(), c.mcu1Calls);
    EXPECT_EQ(bench.camera.calls.names(), c.cameraCalls);
    // Lets any emission the fake posted finish before asserting that no signal came.
    ASSERT_TRUE(bench.mcu1.waitIdle());
    EXPECT_TRUE(bench.signals.events().empty());
  }
}

// The fake camera returns picture(k) for k from 0 up to the armed count. The stack must split
// these by channel in plan order. For example, channels 5 {10}, 2 {833 ×3} and 0 {7} take pictures
// 0; 1, 2, 3; and 4. An empty sequence still signals imagesAcquired, with an empty stack.
TEST(VolpiControlScanTest, PicturesAreGroupedPerChannelInPlanOrder) {
  struct Case {
    AcquisitionSequence sequence;
    std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> stack;
  };
  const Case cases[] = {
      {sequenceOf({{ChannelVolpiIndex{1}, {1000, 1000}}, {ChannelVolpiIndex{3}, {500}}}), {{1, {0, 1}}, {3, {2}}}},
      {sequenceOf({{ChannelVolpiIndex{5}, {10}}, {ChannelVolpiIndex{2}, {833, 833, 833}}, {ChannelVolpiIndex{0}, {7}}}),
       {{5, {0}}, {2, {1, 2, 3}}, {0, {4}}}},
      {sequenceOf({}), {}},
  };
  for (const Case& c : cases) {
    ScanBench bench;
    ASSERT_TRUE(bench.device.startScan(tilePosition, c.sequence));
    ASSERT_TRUE(bench.signals.waitFor(1));
    const auto events = bench.signals.events();
    ASSERT_EQ(events.size(), 1U);
    ASSERT_EQ(events[0].kind, Kind::imagesAcquired) << events[0].text;
    const ImageStack& stack = events[0].stack;
    ASSERT_EQ(stack.size(), c.stack.size());
    for (std::size_t i = 0; i < stack.size(); ++i) {
      EXPECT_EQ(stack[i].first.index, c.stack[i].first);
      ASSERT_EQ(stack[i].second.size(), c.stack[i].second.size());
      for (std::size_t k = 0; k < stack[i].second.size(); ++k) {
        EXPECT_TRUE(FakeCameraControl::samePixels(stack[i].second[k], FakeCameraControl::picture(c.stack[i].second[k])))
            << "channel entry " << i << ", picture " << k;
      }
    }
  }
}

// A collection error's text passes through unchanged. Two or four pictures for three captures each
// give "Wrong number of images". Either way exactly one errorOccurred signal arrives and no
// imagesAcquired.
TEST(VolpiControlScanTest, FailedOrShortCollectionIsOneErrorAndNoPictures) {
  struct Case {
    tl::expected<Pictures, std::wstring> collected;
    std::wstring error;
  };
  const Case cases[] = {
      {failure(L"image timeout"), L"image timeout"},
      {Pictures{FakeCameraControl::picture(0), FakeCameraControl::picture(1)}, L"Wrong number of images"},
      {Pictures(4, FakeCameraControl::picture(0)), L"Wrong number of images"},
  };
  for (const Case& c : cases) {
    ScanBench bench;
    bench.camera.script.collectImages.push(c.collected);
    ASSERT_TRUE(bench.device.startScan(tilePosition, captures(3)));
    ASSERT_TRUE(bench.signals.waitFor(1));
    ASSERT_TRUE(bench.mcu1.waitIdle());
    const auto events = bench.signals.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, Kind::errorOccurred);
    EXPECT_EQ(events[0].text, c.error);
  }
}

// The first scan's ending is never, so it stays open. The second start is refused at the board's
// scan step, yet its one-entry plan on channel 4 replaces the kept plan. emitScanFinished then
// ends the first scan, and its single picture is grouped under channel 4.
TEST(VolpiControlScanTest, PicturesAreGroupedByTheLatestTilesPlan) {
  ScanBench bench;
  bench.mcu1.script.scanEnding.push(ActionEnding::never());
  // A refused tile still replaces the kept plan: the pictures belong to the latest request.
  ASSERT_TRUE(bench.device.startScan(tilePosition, captures(2)));
  bench.mcu1.script.scan.push(failure(L"scan refused"));
  ASSERT_FALSE(bench.device.startScan(tilePosition, sequenceOf({{ChannelVolpiIndex{4}, {5}}})));
  bench.camera.script.collectImages.push(Pictures{FakeCameraControl::picture(9)});
  ASSERT_TRUE(bench.mcu1.emitScanFinished());
  const auto events = bench.signals.events();
  ASSERT_EQ(events.size(), 1U);
  ASSERT_EQ(events[0].kind, Kind::imagesAcquired);
  ASSERT_EQ(events[0].stack.size(), 1U);
  EXPECT_EQ(events[0].stack[0].first, ChannelVolpiIndex{4});
}

// Each field scripts one camera call in order, with the prepareScan result and the camera call
// sequence expected.
struct PrepareCase {
  const char* name;
  std::vector<tl::expected<void, std::wstring>> setExposure;
  std::vector<tl::expected<ImageProcessing::Image, std::wstring>> acquireImage;
  tl::expected<void, std::wstring> flash;
  tl::expected<void, std::wstring> result;
  std::vector<std::string> cameraCalls;
};

// The cases show the following. A failed picture is retried once. When both pictures fail,
// prepareScan returns the second error and skips the flash. A refused exposure does not stop the
// picture. A refused flash is the result.
TEST(VolpiControlScanTest, PrepareScanSetsTheExposureAndForcesAPictureBeforeTheFlash) {
  const auto picture = FakeCameraControl::picture(0);
  const std::vector<std::string> full{"setExposure", "acquireImage", "applyFlashConfiguration"};
  const std::vector<std::string> twice{"setExposure", "acquireImage", "acquireImage", "applyFlashConfiguration"};
  const PrepareCase cases[] = {
      {"all well", {{}}, {picture}, {}, {}, full},
      {"first picture fails, second succeeds", {{}}, {failure(L"no frame"), picture}, {}, {}, twice},
      {"both pictures fail",
       {{}},
       {failure(L"no frame"), failure(L"still no frame")},
       {},
       failure(L"still no frame"),
       {"setExposure", "acquireImage", "acquireImage"}},
      {"exposure refused, picture succeeds",
       {failure(L"bad exposure")},
       {picture},
       {},
       {},
       {"setExposure", "acquireImage", "applyFlashConfiguration"}},
      {"exposure refused, picture fails",
       {failure(L"bad exposure")},
       {failure(L"no frame")},
       {},
       failure(L"no frame"),
       {"setExposure", "acquireImage"}},
      {"flash refused", {{}}, {picture}, failure(L"flash refused"), failure(L"flash refused"), full},
  };
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScanBench bench;
    Mcu1Configuration configuration;
    // With the longest exposure 1000, this margin of 10 and the pre-holdoff of 3 set below, the
    // expected exposure is 1000 + 10 + 3 = 1013.
    configuration.board.flashWindowTimeMargin = 10;
    configuration.board.cameraTimings.preHoldoffTime = 3;
    bench.mcu1.setConfiguration(configuration);
    for (const auto& result : c.setExposure) bench.camera.script.setExposure.push(result);
    for (const auto& result : c.acquireImage) bench.camera.script.acquireImage.push(result);
    bench.camera.script.applyFlashConfiguration.push(c.flash);

    const auto result =
        bench.device.prepareScan(sequenceOf({{ChannelVolpiIndex{0}, {1000, 1000}}, {ChannelVolpiIndex{2}, {40}}}));
    EXPECT_EQ(result.has_value(), c.result.has_value());
    if (!result && !c.result) {
      EXPECT_EQ(result.error(), c.result.error());
    }
    EXPECT_EQ(bench.camera.calls.names(), c.cameraCalls);
    // setExposure is called exactly once in every case, whatever follows it.
    EXPECT_EQ(bench.camera.setExposureCalls(), std::vector<double>{1013.0});
  }
}

// The first block checks that the hard-reset flag reaches the board and that the camera receives
// the configured timings, whose third field 86 arrives as pixelClockMhz. If the board fails, the
// camera is never called. If the camera fails, its error is the result.
TEST(VolpiControlScanTest, InitializeStartsTheCameraOnlyAfterTheBoard) {
  Mcu1Configuration configuration;
  configuration.board.cameraTimings = CameraTimings{3, 4, 86};
  {
    ScanBench bench;
    ASSERT_TRUE(bench.device.initialize(configuration, true));
    ASSERT_EQ(bench.mcu1.initializeCalls().size(), 1U);
    EXPECT_TRUE(bench.mcu1.initializeCalls()[0].hardReset);
    ASSERT_EQ(bench.camera.initCalls().size(), 1U);
    EXPECT_EQ(bench.camera.initCalls()[0].pixelClockMhz, 86U);
  }
  {
    ScanBench bench;
    bench.mcu1.script.initialize.push(failure(L"board silent"));
    const auto result = bench.device.initialize(configuration, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), L"board silent");
    EXPECT_TRUE(bench.camera.calls.names().empty());
  }
  {
    ScanBench bench;
    bench.camera.script.init.push(failure(L"no camera"));
    const auto result = bench.device.initialize(configuration, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), L"no camera");
  }
}

}  // namespace
}  // namespace Ondara::TestSupport
