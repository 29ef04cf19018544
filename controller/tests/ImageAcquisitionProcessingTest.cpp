// The final processing: tile order and grid, per-channel correction, tile motion, debug files,
// crop, and its errors.

#include "WorkflowFixture.h"

#include <controller/ChannelTable.h>
#include <imageprocessing/ImageFiles.h>
#include <imageprocessing/SaturatedPixelsFactory.h>

#include <LogCapture.h>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <stdexcept>
#include <thread>

using namespace Ondara;
using namespace Ondara::LibKelvoController;
using namespace Ondara::TestSupport;
namespace IP = Ondara::ImageProcessing;

namespace {

// Shared motion-correction settings; passing them to setTileMotionCorrection turns the correction
// on for scans that include the reference channel.
TileMotionCorrectionSettings motionSettings() { return TileMotionCorrectionSettings{4, 50, 3}; }

/// A saturated-pixels factory that throws, or blocks until released, before it answers.
class TroubledSaturatedPixelsFactory : public IP::ISaturatedPixelsFactory {
 public:
  // With throws set, create fails at once. Otherwise it counts its entry, wakes waitEntered and
  // blocks until release(), then hands the frames to the real factory. Since released stays true,
  // every later call passes straight through.
  std::unique_ptr<IP::ISaturatedPixels> create(const std::vector<IP::Image>& frames,
                                               const std::vector<IP::Point>& hot) const override {
    if (throws) throw std::runtime_error("saturation map exploded");
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++entered;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return real.create(frames, hot);
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      released = true;
    }
    changed.notify_all();
  }
  // Returns false if no create call has arrived within ten seconds.
  bool waitEntered() const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered > 0; });
  }

  bool throws = false;

 private:
  IP::SaturatedPixelsFactory real;
  mutable std::mutex mutex;
  // The mutex, condition variable and counter are mutable because create and waitEntered are
  // const.
  mutable std::condition_variable changed;
  mutable int entered = 0;
  bool released = false;
};

/// Builds the fixture's workflow anew over the saturated-pixels factory, connected and configured.
void useSaturatedPixels(WorkflowFixture& fixture, IP::ISaturatedPixelsFactory& factory) {
  // Replacing the workflow destroys the fixture's first one, so connect and configure must follow
  // for the new one to have the outcome slots and settings.
  fixture.workflow =
      std::make_unique<ImageAcquisition>(fixture.volpi, fixture.darkFactory, fixture.flatFactory, factory,
                                         fixture.stitcher, fixture.profile.rawImages(), fixture.clock);
  fixture.connect();
  fixture.configure(false);
}

}  // namespace

TEST(ImageAcquisitionProcessingTest, TilesAreSortedByYThenXAndLandInTheirGridCells) {
  WorkflowFixture fixture;
  fixture.configure(false);
  // Each tile scan's pictures carry its scan number (0.1, 0.2, ...), so the map shows the order.
  std::atomic<int> scanNumber{0};
  // Scan n gets constant pictures of 0.1·n + 0.01. After the 0.01 dark frame is subtracted, each
  // tile reads 0.1·n, for example 0.1 for the first scan.
  fixture.volpi.pictures = [&](const FakeVolpiControl::StartScanCall& call) {
    const double value = 0.1 * (++scanNumber) + 0.01;
    return FakeVolpiControl::constantPictures(call.sequence, {32, 24}, value);
  };
  // One client channel, 0, with an exposure of 100.
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  ASSERT_EQ(fixture.outcomes.results().size(), 1U);
  const auto grid = fixture.stitcher.lastGrid();
  EXPECT_EQ(grid.columns, 2U);
  EXPECT_EQ(grid.rows, 2U);
  // Serpentine scan order: (x0,y0), (x1,y0), (x1,y1), (x0,y1). Sorted position i goes to stitcher
  // index 3 - i, which the stitcher places in grid cell i.
  const auto tiles = fixture.stitcher.lastTiles().at(1);
  // lastTiles is keyed by light-engine channel, so client channel 0 appears here under 1.
  ASSERT_EQ(tiles.size(), 4U);
  // Scans 1 to 4 run (x0,y0), (x1,y0), (x1,y1), (x0,y1). Sorting by y then x swaps the last two,
  // so sorted positions 0 to 3 hold 0.1, 0.2, 0.4 and 0.3 and go to indices 3, 2, 1 and 0.
  const std::map<std::size_t, double> expected = {{3, 0.1}, {2, 0.2}, {1, 0.4}, {0, 0.3}};
  for (const auto& [index, value] : expected) {
    // Dark frame 0.01 subtracted; the flat field of a constant calibration picture changes nothing.
    EXPECT_NEAR(tiles.at(index).pixel({5, 5}), value, 1e-5) << index;
  }
  // The picture of light-engine channel 1 is stored under client channel 0.
  const auto& images = *fixture.outcomes.results().front().value();
  ASSERT_EQ(images.size(), 1U);
  EXPECT_EQ(images.begin()->first, ChannelIndex{0});
}

TEST(ImageAcquisitionProcessingTest, SplitExposuresAreDarkCorrectedBinnedAndSummed) {
  WorkflowFixture fixture;
  fixture.configure(false);
  LogCapture log;
  // An exposure of 2500 is taken as three split exposures, logged as num 0, 1 and 2 out of 2 for
  // each of the four tiles.
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{3, 2500}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  ASSERT_EQ(fixture.outcomes.results().size(), 1U);
  const auto tiles = fixture.stitcher.lastTiles().at(0);
  // Each split picture is 0.25 minus its 0.01 dark frame, and the three are summed: 3 × 0.24 =
  // 0.72.
  EXPECT_NEAR(tiles.at(0).pixel({3, 3}), 3 * (0.25 - 0.01), 1e-5);
  // The tile is binned, which leaves 16 pixels of width here.
  EXPECT_EQ(tiles.at(0).width(), 16U);
  for (const auto* line : {L"Tiling: num 0 out of 2 for channel 0", L"Tiling: num 1 out of 2 for channel 0",
                           L"Tiling: num 2 out of 2 for channel 0"}) {
    EXPECT_EQ(log.messagesStartingWith(line).size(), 4U) << line;
  }
}

TEST(ImageAcquisitionProcessingTest, DebugImagesOfThreeChannelsAndFourTilesGoIntoOneNewFolderBesideRawImages) {
  WorkflowFixture fixture;
  fixture.configure(true);
  ASSERT_TRUE(fixture.workflow->setTileMotionCorrection(motionSettings(), {}));
  LogCapture log;
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {2, 100}, {4, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  ASSERT_EQ(fixture.outcomes.results().size(), 1U) << fixture.outcomes.errors().front();
  const auto folders = fixture.profile.flatFolders();
  ASSERT_EQ(folders.size(), 1U);
  // The one folder's name starts with the chamber, A1, followed by _flat_.
  EXPECT_EQ(folders.front().filename().string().rfind("A1_flat_", 0), 0U);
  // Three channels times four tiles give twelve files of each kind.
  EXPECT_EQ(TemporaryProfile::countFiles(folders.front(), "_flat.tif"), 12U);
  EXPECT_EQ(TemporaryProfile::countFiles(folders.front(), "_flat_shifted.tif"), 12U);
  // File names carry the light-engine channel and the tile index.
  EXPECT_TRUE(boost::filesystem::exists(folders.front() / "A1_CH_1_index_0_flat.tif"));
  EXPECT_TRUE(boost::filesystem::exists(folders.front() / "A1_CH_4_index_3_flat_shifted.tif"));
  EXPECT_EQ(log.messagesStartingWith(L"Shifting tile 2 led 4 by x: 0 and y: 0").size(), 1U);
  // The debug folder sits beside rawImages, which itself stays empty.
  EXPECT_TRUE(boost::filesystem::is_empty(fixture.profile.rawImages()));
}

TEST(ImageAcquisitionProcessingTest, EachChannelIsShiftedBackOntoTheReferenceByItsOwnMotion) {
  WorkflowFixture fixture;
  fixture.configure(false);
  ASSERT_TRUE(fixture.workflow->setTileMotionCorrection(motionSettings(), {}));
  // A bright spot in the middle of the reference channel's pictures; the two other channels see
  // it moved by a binned pixel in x and in y. Their estimates run side by side; each must come
  // back onto its own channel.
  const auto volpiOf = [](std::uint64_t client) { return toChannelVolpiIndex(ChannelIndex{client})->index; };
  const std::map<std::uint64_t, cv::Point> motions = {
      {volpiOf(0), cv::Point(0, 0)}, {volpiOf(2), cv::Point(1, 0)}, {volpiOf(4), cv::Point(0, -1)}};
  fixture.volpi.pictures = [&](const FakeVolpiControl::StartScanCall& call) {
    ImageStack stack;
    for (const auto& channel : call.sequence.channels) {
      const cv::Point spot = cv::Point(8, 6) + motions.at(channel.channel.index);
      IP::Image picture(IP::Size{32, 24}, 0.1);
      for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
          // Binned pixel (x / 2, y / 2) at distance d from the spot: 0.1 + 0.8 exp(-d^2 / 2).
          const double dx = x / 2 - spot.x;
          const double dy = y / 2 - spot.y;
          picture.setPixel({static_cast<std::size_t>(x), static_cast<std::size_t>(y)},
                           static_cast<float>(0.1 + 0.8 * std::exp(-(dx * dx + dy * dy) / 2.0)));
        }
      }
      stack.emplace_back(channel.channel, std::vector<IP::Image>{picture});
    }
    return stack;
  };
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {2, 100}, {4, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  ASSERT_EQ(fixture.outcomes.results().size(), 1U) << fixture.outcomes.errors().front();
  const auto tiles = fixture.stitcher.lastTiles();
  for (const auto& [channel, motion] : motions) {
    for (const auto& [index, tile] : tiles.at(channel)) {
      cv::Point brightest;
      // In every tile of every channel, the moved ones included, the brightest binned pixel must
      // be back at (8, 6).
      cv::minMaxLoc(tile.mat(), nullptr, nullptr, nullptr, &brightest);
      EXPECT_EQ(brightest, cv::Point(8, 6)) << "channel " << channel << " tile " << index;
    }
  }
}

TEST(ImageAcquisitionProcessingTest, WithoutMotionSettingsOrReferenceChannelNoTileIsShifted) {
  for (const bool withSettings : {false, true}) {
    WorkflowFixture fixture;
    fixture.configure(false);
    if (withSettings) {
      ASSERT_TRUE(fixture.workflow->setTileMotionCorrection(motionSettings(), {}));
    }
    LogCapture log;
    // Channel 0 is left out, so with settings given, motion correction still finds no reference
    // channel.
    ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{2, 100}, {4, 100}})));
    ASSERT_TRUE(fixture.outcomes.waitFor(1));
    const std::wstring line = withSettings
                                  ? L"Tile motion correction have been deactivated since there is no reference channel"
                                  : L"Tile motion correction have been deactivated";
    std::size_t count = 0;
    for (const auto& message : log.messages(LibUtils::Log::impro)) count += message == line ? 1 : 0;
    // The message is logged once per tile: four times for the 2×2 grid.
    EXPECT_EQ(count, 4U);
    EXPECT_TRUE(log.messagesStartingWith(L"Shifting tile").empty());
  }
}

TEST(ImageAcquisitionProcessingTest, CropCutsTheStitchedImageToTheWellOnlyWhenAsked) {
  for (const bool crop : {false, true}) {
    WorkflowFixture fixture;
    fixture.configure(false);
    auto settings = WorkflowFixture::stitchingSettings(false);
    settings.cropStitchedToFinalSize = crop;
    ASSERT_TRUE(fixture.workflow->configureStitcher(settings, {}));
    // The fake stitcher returns 100 × 30 pixels. The well's 41 rows exceed those 30, so only the
    // width changes when cropping.
    fixture.stitcher.outputSize = {100, 30};
    ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
    ASSERT_TRUE(fixture.outcomes.waitFor(1));
    const auto& image = fixture.outcomes.results().front().value()->at(ChannelIndex{0});
    // Well 0.25 x 0.2 mm at 0.0048 mm per pixel: 52 x 41 pixels.
    EXPECT_EQ(image.width(), crop ? 52U : 100U);
    EXPECT_EQ(image.height(), 30U);
  }
}

TEST(ImageAcquisitionProcessingTest, StitchErrorIsReportedWithoutCropping) {
  WorkflowFixture fixture;
  fixture.configure(false);
  auto settings = WorkflowFixture::stitchingSettings(false);
  settings.cropStitchedToFinalSize = true;
  ASSERT_TRUE(fixture.workflow->configureStitcher(settings, {}));
  // The fake stitcher fails with this text. No crop runs, and this text is the scan's only error.
  fixture.stitcher.stitchError = L"Not enough matches";
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"Not enough matches"});
  EXPECT_TRUE(fixture.outcomes.results().empty());
}

TEST(ImageAcquisitionProcessingTest, ChannelErrorsAreReportedOnceAndEndTheScan) {
  struct Case {
    const char* what;
    std::function<void(WorkflowFixture&)> arrange;
    std::wstring error;
  };
  const std::vector<Case> cases = {
      {"dark frame of another size",
       [](WorkflowFixture& f) {
         // acquireImage, which gives the dark frame, now answers with a size the pictures do not
         // have, so dark subtraction refuses it.
         f.volpi.script.acquireImage.setFallback(IP::Image(IP::Size{16, 12}, 0.01));
       },
       L"Input frame and dark frame must have the same size."},
      {"no flat-field corrector", [](WorkflowFixture& f) { (void)f; },
       L"Unable to find flat field corrector for channel '4'"},
  };
  for (const auto& testCase : cases) {
    // This fixture is set up by hand rather than with configure(), so that flat-field calibration
    // covers LEDs 0 to 3 only.
    WorkflowFixture fixture;
    (void)fixture.workflow->configureStitcher(WorkflowFixture::stitchingSettings(false), {});
    (void)fixture.workflow->setLayout(WorkflowFixture::twoByTwoLayout());
    LedCalibrationImages calibration;
    for (std::uint64_t led = 0; led < 4; ++led)
      calibration.emplace(ChannelVolpiIndex{led}, *IP::encodeTiff(IP::Image(IP::Size{16, 12}, 0.5)));
    // No corrector exists for channel '4', which the second case's error names.
    ASSERT_TRUE(fixture.workflow->configureFlatFieldCorrection(calibration, {}));
    testCase.arrange(fixture);
    ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {4, 100}})));
    ASSERT_TRUE(fixture.outcomes.waitFor(1)) << testCase.what;
    // Lets device work still in progress finish before the errors are read, so a late second error
    // would be counted.
    fixture.volpi.waitIdle();
    // Both requested channels may fail, yet the scan reports a single error.
    EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{testCase.error}) << testCase.what;
    EXPECT_TRUE(fixture.outcomes.results().empty());
  }
}

TEST(ImageAcquisitionProcessingTest, ExceptionInsideATaskBecomesTheScansError) {
  WorkflowFixture fixture;
  fixture.configure(false);
  TroubledSaturatedPixelsFactory troubled;
  troubled.throws = true;
  useSaturatedPixels(fixture, troubled);
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  // The factory's exception is caught inside the processing task and reported with the prefix
  // "Tile processing failed: ".
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"Tile processing failed: saturation map exploded"});
}

TEST(ImageAcquisitionProcessingTest, DestroyingTheWorkflowDuringAProcessingTaskWaitsForItAndSignalsNothing) {
  WorkflowFixture fixture;
  TroubledSaturatedPixelsFactory blocking;
  useSaturatedPixels(fixture, blocking);
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(blocking.waitEntered());
  // reset runs on its own thread because the destructor waits for the blocked task, which only the
  // test can release.
  std::thread destroyer([&] { fixture.workflow.reset(); });
  // The destructor closes the workflow before it disconnects from the scan device: once the slots
  // are gone, the task may go on and must find the workflow closed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Spins until the destructor has disconnected from imagesAcquired, or for ten seconds. Only then
  // is the task released, so it resumes inside a workflow that is already closed.
  while (fixture.volpi.imagesAcquired.num_slots() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  blocking.release();
  destroyer.join();
  fixture.volpi.waitIdle();
  // Nothing is signalled for a scan whose workflow was destroyed.
  EXPECT_TRUE(fixture.outcomes.results().empty());
}

TEST(ImageAcquisitionProcessingTest, ReconfiguringStopsTheProcessingUnderWayAndWaitsForItsEnd) {
  WorkflowFixture fixture;
  TroubledSaturatedPixelsFactory blocking;
  useSaturatedPixels(fixture, blocking);
  ASSERT_TRUE(fixture.workflow->setTileMotionCorrection(motionSettings(), {}));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {1, 100}})));
  ASSERT_TRUE(blocking.waitEntered());
  // The scan has been given up (an error took the instrument offline) while its pictures are
  // still being processed, and an initialisation sets everything up anew: its writes must not
  // meet the processing's reads.
  tl::expected<void, std::wstring> stitching;
  tl::expected<void, std::wstring> hotPixels;
  tl::expected<void, std::wstring> motion;
  // Runs on its own thread because reconfiguring waits for the blocked processing to end.
  std::thread initialisation([&] {
    auto settings = WorkflowFixture::stitchingSettings(false);
    settings.cropStitchedToFinalSize = true;
    stitching = fixture.workflow->configureStitcher(settings, {});
    hotPixels = fixture.workflow->setHotPixels({IP::Point{1, 2}, IP::Point{3, 4}}, {});
    // nullopt turns motion correction off for later scans.
    motion = fixture.workflow->setTileMotionCorrection(std::nullopt, {});
  });
  // The reconfiguration's wait shows up as a waiter on the virtual clock. The task is released
  // only after that, so the wait really overlaps the processing.
  const bool waited = fixture.clock.waitForWaiters(1);
  blocking.release();
  initialisation.join();
  fixture.volpi.waitIdle();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(stitching);
  EXPECT_TRUE(hotPixels);
  EXPECT_TRUE(motion);
  // The given-up scan's processing ends at the next tile without a word: its outcome is no news.
  EXPECT_TRUE(fixture.outcomes.results().empty());
  EXPECT_TRUE(fixture.outcomes.errors().empty());

  // The new configuration holds for the next scan, which runs to its end.
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
}

// A scan abandoned while its pictures are processed is aborted: its processing stops at the next
// tile and reports the abort for that scan, instead of running on for results nobody keeps.
TEST(ImageAcquisitionProcessingTest, AbortStopsTheProcessingAtItsNextTile) {
  WorkflowFixture fixture;
  TroubledSaturatedPixelsFactory blocking;
  useSaturatedPixels(fixture, blocking);
  // announceScan gives the id that this scan's outcome will carry.
  const IImageAcquisition::ScanId scan = fixture.workflow->announceScan();
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(blocking.waitEntered());
  // abort returns while the processing is still blocked inside create.
  ASSERT_TRUE(fixture.workflow->abort());
  blocking.release();
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  fixture.volpi.waitIdle();
  EXPECT_EQ(fixture.outcomes.errors(), std::vector<std::wstring>{L"Scan aborted"});
  // The abort error carries the announced id.
  EXPECT_EQ(fixture.outcomes.scans(), std::vector<IImageAcquisition::ScanId>{scan});
  EXPECT_TRUE(fixture.outcomes.results().empty());
  // Processing stopped before stitching, so the stitcher never received tiles.
  EXPECT_TRUE(fixture.stitcher.lastTiles().empty());
}

TEST(ImageAcquisitionProcessingTest, LayoutSentDuringAScanAppliesToTheNextScan) {
  WorkflowFixture fixture;
  TroubledSaturatedPixelsFactory blocking;
  useSaturatedPixels(fixture, blocking);
  auto settings = WorkflowFixture::stitchingSettings(false);
  settings.cropStitchedToFinalSize = true;
  ASSERT_TRUE(fixture.workflow->configureStitcher(settings, {}));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(blocking.waitEntered());
  // A well of 10 x 6 pixels: the crop would show it had the running scan read this layout.
  RackLayout small = WorkflowFixture::twoByTwoLayout();
  // At 0.0048 mm per pixel, 0.0485 × 0.029 mm gives the 10 × 6 pixel well.
  small.wellSizeXMm = 0.0485;
  small.wellSizeYMm = 0.029;
  // The join comes before release, so setLayout returns without waiting for the running scan's
  // processing.
  std::thread client([&] { EXPECT_TRUE(fixture.workflow->setLayout(small)); });
  client.join();
  blocking.release();
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  fixture.volpi.waitIdle();
  ASSERT_EQ(fixture.outcomes.results().size(), 1U);
  const auto& running = fixture.outcomes.results()[0].value()->at(ChannelIndex{0});
  // The running scan is cropped with the layout it started with, not to 10 × 6.
  EXPECT_EQ(running.width(), 40U);
  EXPECT_EQ(running.height(), 30U);

  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(2));
  ASSERT_EQ(fixture.outcomes.results().size(), 2U);
  const auto& next = fixture.outcomes.results()[1].value()->at(ChannelIndex{0});
  // The following scan reads the new layout and crops to the small well.
  EXPECT_EQ(next.width(), 10U);
  EXPECT_EQ(next.height(), 6U);
}
