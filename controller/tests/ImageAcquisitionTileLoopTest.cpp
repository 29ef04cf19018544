// The tile loop: one retry per tile, scan-ending errors, abort, progress and stray stacks.

#include "PortTestSupport.h"
#include "WorkflowFixture.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

using namespace Ondara;
using namespace Ondara::LibKelvoController;
using namespace Ondara::TestSupport;
using namespace std::chrono_literals;

namespace {

std::vector<std::uint64_t> channelOrder(const AcquisitionSequence& plan) {
  std::vector<std::uint64_t> order;
  for (const auto& channel : plan.channels) order.push_back(channel.channel.index);
  return order;
}

}  // namespace

TEST(ImageAcquisitionTileLoopTest, FirstFailureOfATileScansItAgainInTheOtherChannelOrder) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::succeeds());
  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"Scan failed: once"));
  LogCapture log;
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {3, 200}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
  EXPECT_TRUE(fixture.outcomes.errors().empty());
  const auto scans = fixture.volpi.startScans();
  ASSERT_EQ(scans.size(), 5U);
  EXPECT_EQ(scans[1].position.tray, scans[2].position.tray);
  EXPECT_EQ(channelOrder(scans[0].sequence), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(channelOrder(scans[1].sequence), (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(channelOrder(scans[2].sequence), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(log.contains(L"SOS Retrying to scan the tile"));
  EXPECT_TRUE(log.contains(L"Scan failed: once"));
  EXPECT_EQ(fixture.stitcher.lastTiles().at(1).size(), 4U);
}

TEST(ImageAcquisitionTileLoopTest, SecondFailureOfATileEndsTheScanWithItsTextAndNoImages) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"first"));
  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"second"));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  fixture.volpi.waitIdle();
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"second"});
  EXPECT_TRUE(fixture.outcomes.results().empty());
  EXPECT_EQ(fixture.volpi.startScans().size(), 2U);
}

// The repetition's own failure ends the scan before the repetition's start has returned: it is the
// action's end, so nothing is left to abort and no other end of the tile is awaited: the scan
// device's next failure is reported.
TEST(ImageAcquisitionTileLoopTest, SecondFailureBeforeTheRepetitionsStartReturnsAwaitsNoOtherEnd) {
  LogCapture log;
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"first"));
  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"second", ActionEnding::Timing::beforeReturn));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  fixture.volpi.waitIdle();
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"second"});
  EXPECT_EQ(fixture.volpi.calls.count("abort"), 0U);
  ASSERT_TRUE(fixture.workflow->waitForBoardAction(LibUtils::StopToken()));

  ASSERT_TRUE(fixture.volpi.emitError(L"Move failed"));
  EXPECT_EQ(fixture.outcomes.errors(), (std::vector<std::wstring>{L"second", L"Move failed"}));
  EXPECT_EQ(fixture.outcomes.scans().back(), IImageAcquisition::noScan);
}

TEST(ImageAcquisitionTileLoopTest, ScanAfterADoubleFailureStillRetriesItsFirstTile) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"first"));
  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"second"));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  fixture.volpi.waitIdle();

  fixture.volpi.script.scanEnding.push(ActionEnding::fails(L"third"));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(2));
  EXPECT_EQ(fixture.outcomes.errors().size(), 1U);
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
  // The new scan starts ascending, whatever the failed one left.
  const auto scans = fixture.volpi.startScans();
  ASSERT_EQ(scans.size(), 2U + 5U);
  EXPECT_EQ(fixture.stitcher.lastGrid().columns * fixture.stitcher.lastGrid().rows, 4U);
}

TEST(ImageAcquisitionTileLoopTest, FailedTileStartLeavesTheLoopIdleSoALaterErrorScansNothing) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.startScan.push(
      tl::make_unexpected(std::wstring(L"Cannot start scanning, the mcu1 is not alive")));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(
      fixture.outcomes.errors(),
      std::vector<std::wstring>{L"Failed to start a scan for a tile: Cannot start scanning, the mcu1 is not alive"});

  ASSERT_TRUE(fixture.volpi.emitError(L"keep-alive lost"));
  EXPECT_EQ(fixture.volpi.startScans().size(), 1U);
  EXPECT_EQ(fixture.outcomes.errors().back(), L"keep-alive lost");
}

// Each report names the scan it belongs to, as the workflow knows it when it makes it: a failure
// while a tile is awaited is that tile's scan's, one while no tile is awaited (a tray move) is no
// scan's, and the final processing's is its scan's.
TEST(ImageAcquisitionTileLoopTest, ReportsNameTheScanWhoseTileWasAwaitedAndNoScanOtherwise) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::never(), 2);
  // The second failure is the repeated tile's own end: the board has no action left to abort, so no
  // late end of that tile is to come.
  fixture.volpi.script.abort.push(tl::make_unexpected(std::wstring(L"Nothing to abort")));
  const IImageAcquisition::ScanId announced = fixture.workflow->announceScan();
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.volpi.emitTileFailure(L"first"));
  ASSERT_TRUE(fixture.volpi.emitTileFailure(L"second"));
  ASSERT_TRUE(fixture.volpi.emitError(L"Move failed"));
  // Started without notice: a name of its own.
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(3));
  fixture.volpi.waitIdle();

  EXPECT_EQ(fixture.outcomes.errors(), (std::vector<std::wstring>{L"second", L"Move failed"}));
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
  const auto scans = fixture.outcomes.scans();
  ASSERT_EQ(scans.size(), 3U);
  EXPECT_NE(announced, IImageAcquisition::noScan);
  EXPECT_EQ(scans[0], announced);
  EXPECT_EQ(scans[1], IImageAcquisition::noScan);
  EXPECT_NE(scans[2], IImageAcquisition::noScan);
  EXPECT_NE(scans[2], announced);
}

TEST(ImageAcquisitionTileLoopTest, AbortedScanNeverRetriesAndStartsNoNextTile) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::never());
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  EXPECT_TRUE(fixture.workflow->abort());
  ASSERT_TRUE(fixture.volpi.emitTileFailure(L"Scan failed: aborted. Aborted by Mcu1Control."));
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"Scan failed: aborted. Aborted by Mcu1Control."});
  EXPECT_EQ(fixture.volpi.startScans().size(), 1U);

  // Pictures that still arrive for an aborted scan start no next tile either.
  fixture.volpi.script.scanEnding.push(ActionEnding::never());
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  EXPECT_TRUE(fixture.workflow->abort());
  const auto plan = fixture.volpi.startScans().back().sequence;
  ASSERT_TRUE(fixture.volpi.emitImages(FakeVolpiControl::constantPictures(plan, {32, 24}, 0.2)));
  EXPECT_EQ(fixture.volpi.startScans().size(), 2U);
  EXPECT_EQ(fixture.outcomes.errors().back(), L"Scan aborted");
  EXPECT_TRUE(fixture.outcomes.results().empty());
}

// A failure of the board itself (the keep-alive's) while a tile runs ends the scan and no action:
// the tile is aborted before the failure is reported, and no repetition starts. The tile's end that
// comes after (pictures, or the failure the abort causes; when the abort finds nothing, the tile
// ended by itself just before and its own end is still to come) is logged, requests no tile and is
// not reported; failures after it belong to no scan.
TEST(ImageAcquisitionTileLoopTest, ScanEndedWithItsTileOnTheBoardAbortsItAndOnlyLogsItsLateEnd) {
  struct Case {
    const char* name;
    bool abortFails;
    // The late end: the tile's pictures when empty, else this failure.
    const wchar_t* lateFailure;
    const wchar_t* lateLine;
  };
  const Case cases[] = {
      {"late pictures", false, nullptr, L"End of a tile of a scan that has ended is dropped"},
      {"late failure", false, L"Scan failed: aborted",
       L"End of a tile of a scan that has ended is dropped: Scan failed: aborted"},
      {"tile ended before its abort, late pictures", true, nullptr,
       L"End of a tile of a scan that has ended is dropped"},
      {"tile ended before its abort, late failure", true, L"Light engine error",
       L"End of a tile of a scan that has ended is dropped: Light engine error"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    LogCapture log;
    WorkflowFixture fixture;
    fixture.configure(false);
    fixture.volpi.script.scanEnding.push(ActionEnding::never());
    if (testCase.abortFails) fixture.volpi.script.abort.push(tl::make_unexpected(std::wstring(L"Nothing to abort")));
    // Each report goes into the scan device's call log too, so the log shows the order of the
    // board's abort and the failure's report.
    fixture.workflow->errorOccurred.connect(
        [&fixture](IImageAcquisition::ScanId, const std::wstring&) { fixture.volpi.calls.record("failure reported"); });
    const IImageAcquisition::ScanId scan = fixture.workflow->announceScan();
    ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {3, 200}})));
    const auto firstTile = fixture.volpi.startScans().front().sequence;

    ASSERT_TRUE(fixture.volpi.emitError(L"MCU1 is in error state"));
    EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"MCU1 is in error state"});
    EXPECT_EQ(fixture.outcomes.scans(), std::vector<IImageAcquisition::ScanId>{scan});
    // Aborted before the failure went out: the instrument does not read Offline while the tile runs.
    const auto calls = fixture.volpi.calls.names();
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ((std::vector<std::string>(calls.end() - 2, calls.end())),
              (std::vector<std::string>{"abort", "failure reported"}));

    if (testCase.lateFailure) {
      ASSERT_TRUE(fixture.volpi.emitTileFailure(testCase.lateFailure));
    } else {
      ASSERT_TRUE(fixture.volpi.emitImages(FakeVolpiControl::constantPictures(firstTile, {32, 24}, 0.2)));
    }
    EXPECT_TRUE(log.contains(testCase.lateLine));
    ASSERT_TRUE(fixture.volpi.emitError(L"Move failed"));
    const auto scans = fixture.outcomes.scans();
    EXPECT_EQ(fixture.outcomes.errors().back(), L"Move failed");
    EXPECT_EQ(scans.back(), IImageAcquisition::noScan);
    EXPECT_EQ(fixture.outcomes.errors().size(), 2U);
    EXPECT_TRUE(fixture.outcomes.results().empty());
    EXPECT_EQ(fixture.volpi.startScans().size(), 1U);
    EXPECT_EQ(fixture.volpi.calls.count("abort"), 1U);
    EXPECT_EQ(fixture.volpi.calls.count("updateLifetimeValues"), 0U);
  }
}

// An abort comes while a tile's start is under way, before the board has the tile's action. The
// board may report a tile's end before its start has returned, and the next tile's start then runs
// inside it. The abort is sent once the last start under way has returned, and once: the aborted
// tile's end that follows ends the scan and sends no other abort.
TEST(ImageAcquisitionTileLoopTest, AbortWhileATileStartIsUnderWayIsSentOnceTheLastStartReturns) {
  struct Case {
    const char* name;
    bool nested;
  };
  const Case cases[] = {{"one start", false}, {"the next tile's start inside the first one's", true}};
  const std::wstring abortFailure = L"Scan failed: aborted. Aborted by Mcu1Control.";
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    WorkflowFixture fixture;
    fixture.configure(false);
    auto& volpi = fixture.volpi;
    if (testCase.nested) {
      // The first tile's pictures come inside its start; the second tile's start is held.
      volpi.script.scanEnding.push(ActionEnding::succeeds(ActionEnding::Timing::callerThread));
      volpi.pictures = [&volpi](const FakeVolpiControl::StartScanCall& call) {
        volpi.startScanHold.engage();
        return FakeVolpiControl::constantPictures(call.sequence, {32, 24}, 0.25);
      };
    } else {
      volpi.startScanHold.engage();
    }
    volpi.script.scanEnding.push(ActionEnding::never());
    auto started = std::async(std::launch::async, [&] {
      return fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
    });
    ASSERT_TRUE(volpi.startScanHold.waitForHeld());
    (void)fixture.workflow->abort();
    const std::size_t abortsBeforeTheAction = volpi.calls.count("abort");
    volpi.startScanHold.release();
    ASSERT_TRUE(started.get());
    EXPECT_EQ(volpi.calls.count("abort"), abortsBeforeTheAction + 1);

    ASSERT_TRUE(volpi.emitTileFailure(abortFailure));
    EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{abortFailure});
    EXPECT_EQ(volpi.startScans().size(), testCase.nested ? 2U : 1U);
    EXPECT_EQ(volpi.calls.count("abort"), abortsBeforeTheAction + 1);
  }
}

// The abort of a scan whose tile's start is under way is owed to the board until the start returns,
// whatever comes meanwhile: the next scan's announcement, which forgets the abort asked for before
// it, or the next scan itself, which waits until the abort has been sent before anything of it
// reaches the board.
TEST(ImageAcquisitionTileLoopTest, AbortOwedForATileStartUnderWayOutlivesTheNextScan) {
  struct Case {
    const char* name;
    bool startNext;
  };
  const Case cases[] = {{"next scan announced", false}, {"next scan started", true}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    LogCapture log;
    WorkflowFixture fixture;
    fixture.configure(false);
    auto& volpi = fixture.volpi;
    volpi.script.scanEnding.push(ActionEnding::never());
    volpi.startScanHold.engage();
    auto first = std::async(std::launch::async, [&] {
      return fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
    });
    ASSERT_TRUE(volpi.startScanHold.waitForHeld());
    ASSERT_TRUE(fixture.workflow->abort());
    (void)fixture.workflow->announceScan();
    std::future<tl::expected<void, std::wstring>> next;
    if (testCase.startNext) {
      next = std::async(std::launch::async, [&] {
        return fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
      });
      ASSERT_TRUE(log.waitFor(L"Waiting for the end of the board's last action", 10s));
    }
    const std::size_t heldAt = volpi.calls.names().size();
    volpi.startScanHold.release();
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(volpi.calls.waitFor("abort", 1));
    // The board reports the aborted action's end, the aborted scan's end; the next scan waits for it.
    const std::wstring abortFailure = L"Scan failed: aborted. Aborted by Mcu1Control.";
    ASSERT_TRUE(volpi.emitTileFailure(abortFailure));
    EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{abortFailure});
    if (testCase.startNext) {
      ASSERT_TRUE(next.get());
      ASSERT_TRUE(fixture.outcomes.waitFor(2));
      EXPECT_EQ(fixture.outcomes.results().size(), 1U);
    }

    const auto names = volpi.calls.names();
    const auto from = names.begin() + static_cast<std::ptrdiff_t>(heldAt);
    EXPECT_EQ(std::count(names.begin(), names.end(), "abort"), 1);
    const auto at = [&](const char* name) { return std::distance(names.begin(), std::find(from, names.end(), name)); };
    EXPECT_LT(at("abort"), at("checkHeatfoilTemperature")) << "the next scan reached the board before the abort";
    EXPECT_EQ(volpi.startScans().size(), testCase.startNext ? 5U : 1U);
  }
}

// An aborted scan's tile start returns while the next scan is announced and waits in its start:
// the owed abort goes out, and the aborted action's end comes while the abort is being sent. That
// end is the aborted scan's: no tile of it starts, and the next scan's start chain begins once the
// abort has been answered, scans each tile once and aborts none.
TEST(ImageAcquisitionTileLoopTest, EndOfTheAbortedTileWhileItsAbortIsSentStartsNoTileOfTheAbortedScan) {
  LogCapture log;
  WorkflowFixture fixture;
  fixture.configure(false);
  auto& volpi = fixture.volpi;
  volpi.oneActionAtATime = true;
  volpi.script.scanEnding.push(ActionEnding::never());
  volpi.startScanHold.engage();
  auto first = std::async(std::launch::async, [&] {
    return fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  });
  ASSERT_TRUE(volpi.startScanHold.waitForHeld());
  ASSERT_TRUE(fixture.workflow->abort());
  (void)fixture.workflow->announceScan();
  auto next = std::async(std::launch::async, [&] {
    return fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  });
  ASSERT_TRUE(log.waitFor(L"Waiting for the end of the board's last action", 10s));
  volpi.abortHold.engage();
  volpi.startScanHold.release();
  ASSERT_TRUE(volpi.abortHold.waitForHeld());
  ASSERT_TRUE(volpi.calls.waitFor("aborted end reported", 1));
  const std::size_t whileTheAbortIsSent = volpi.calls.names().size();
  volpi.abortHold.release();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(next.get());
  ASSERT_TRUE(fixture.outcomes.waitFor(2));

  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{FakeVolpiControl::abortedActionFailure});
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
  const auto names = volpi.calls.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "abort"), 1);
  EXPECT_EQ(std::count(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(whileTheAbortIsSent), "startScan"),
            1);
  const auto firstAction = std::find(names.begin(), names.end(), "tile action");
  const auto at = [&](const char* name) {
    return std::distance(names.begin(), std::find(firstAction, names.end(), name));
  };
  EXPECT_LT(at("abort returned"), at("checkHeatfoilTemperature")) << "the next scan reached the board during the abort";
  const auto actions = volpi.tileActions();
  ASSERT_EQ(actions.size(), 1U + 4U);
  for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(actions[i].aborted, i == 0) << "action " << i;
}

// The end of an aborted tile comes while its abort is still being sent: the record ends only with
// the abort's answer, so a scan started meanwhile waits for it, and the abort in flight cannot meet
// that scan's tile.
TEST(ImageAcquisitionTileLoopTest, ScanStartedWhileTheAbortOfAnEndedTileIsSentWaitsForTheAbortsAnswer) {
  LogCapture log;
  WorkflowFixture fixture;
  fixture.configure(false);
  auto& volpi = fixture.volpi;
  volpi.oneActionAtATime = true;
  volpi.script.scanEnding.push(ActionEnding::never());
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(volpi.calls.waitFor("tile action", 1));
  volpi.abortHold.engage();
  auto aborted = std::async(std::launch::async, [&] { return fixture.workflow->abort(); });
  ASSERT_TRUE(volpi.abortHold.waitForHeld());
  ASSERT_TRUE(volpi.calls.waitFor("aborted end reported", 1));

  const std::size_t heatfoilChecks = volpi.calls.count("checkHeatfoilTemperature");
  auto next = std::async(std::launch::async, [&] {
    return fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    return log.contains(L"Waiting for the end of the board's last action") ||
           volpi.calls.count("checkHeatfoilTemperature") > heatfoilChecks;
  }));
  EXPECT_TRUE(log.contains(L"Waiting for the end of the board's last action"))
      << "the next scan went on during the abort";
  volpi.abortHold.release();
  ASSERT_TRUE(aborted.get());
  ASSERT_TRUE(next.get());
  ASSERT_TRUE(fixture.outcomes.waitFor(2));
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
  const auto actions = volpi.tileActions();
  for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(actions[i].aborted, i == 0) << "action " << i;
}

TEST(ImageAcquisitionTileLoopTest, ProgressCountsArrivedTilesAndIsZeroWithoutTiles) {
  WorkflowFixture fixture;
  fixture.configure(false);
  EXPECT_EQ(fixture.workflow->getScanProgress(), 0);
  fixture.volpi.script.scanEnding.push(ActionEnding::never(), 4);
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  EXPECT_EQ(fixture.workflow->getScanProgress(), 0);
  for (const int expected : {25, 50, 75, 100}) {
    const auto plan = fixture.volpi.startScans().back().sequence;
    ASSERT_TRUE(fixture.volpi.emitImages(FakeVolpiControl::constantPictures(plan, {32, 24}, 0.2)));
    EXPECT_EQ(fixture.workflow->getScanProgress(), expected);
  }
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
}

TEST(ImageAcquisitionTileLoopTest, StackInAnotherChannelOrderOrWithoutARequestIsRefused) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::never());
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {3, 100}})));
  auto plan = fixture.volpi.startScans().back().sequence;
  std::reverse(plan.channels.begin(), plan.channels.end());
  ASSERT_TRUE(fixture.volpi.emitImages(FakeVolpiControl::constantPictures(plan, {32, 24}, 0.2)));
  EXPECT_EQ(fixture.outcomes.errors().back(), L"Invalid image stack received");
  EXPECT_EQ(fixture.volpi.startScans().size(), 1U);

  // Pictures of no action the workflow started are no tile's: logged and dropped.
  LogCapture log;
  WorkflowFixture idle;
  idle.configure(false);
  ASSERT_TRUE(idle.volpi.emitImages(FakeVolpiControl::constantPictures(plan, {32, 24}, 0.2), 7));
  EXPECT_TRUE(idle.outcomes.errors().empty());
  EXPECT_TRUE(log.contains(L"End of a board action that is over is dropped (action 7)"));
}

TEST(ImageAcquisitionTileLoopTest, ErrorWhileNoTileIsAwaitedIsEmittedAtOnceWithoutRetry) {
  WorkflowFixture fixture;
  fixture.configure(false);
  ASSERT_TRUE(fixture.volpi.emitError(L"Light engine error"));
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"Light engine error"});
  EXPECT_EQ(fixture.volpi.startScans().size(), 0U);
}

TEST(ImageAcquisitionTileLoopTest, EndChecksAfterTheLastTileEndTheScanWithTheirError) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.updateLifetimeValues.push(tl::make_unexpected(std::wstring(L"Update lifetime values: x")));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"Update lifetime values: x"});
}

TEST(ImageAcquisitionTileLoopTest, DestroyingTheWorkflowWhileATileIsScannedIgnoresItsLatePictures) {
  WorkflowFixture fixture;
  fixture.configure(false);
  fixture.volpi.script.scanEnding.push(ActionEnding::never());
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  const auto plan = fixture.volpi.startScans().back().sequence;
  fixture.workflow.reset();
  ASSERT_TRUE(fixture.volpi.emitImages(FakeVolpiControl::constantPictures(plan, {32, 24}, 0.2)));
  ASSERT_TRUE(fixture.volpi.emitError(L"late"));
  EXPECT_TRUE(fixture.outcomes.errors().empty());
}
