// The scan workflow end to end on the simulated instrument: the real MCU1 and MCU2 drivers on
// pseudo-terminals, the real camera driver over the simulated camera, the generated "calib" folder,
// the real correctors and chamber stitcher. The simulated chip is known, so every stitched image
// is compared with the chip's emission rendered over the chamber where the stage really landed.

#include "LogCapture.h"
#include "SimulatedDriverBench.h"
#include "TempFolder.h"
#include "VirtualClock.h"
#include "WorkflowFixture.h"

#include "controller/ChannelTable.h"
#include "controller/ImageAcquisition.h"
#include "controller/InitializationSequence.h"
#include "controller/TilePlanning.h"
#include "controller/TilingLayout.h"
#include "controller/VolpiControl.h"

#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/SaturatedPixelsFactory.h>
#include <libutils/Text.h>
#include <sim/FrameRenderer.h>
#include <sim/SimulatedInstrument.h>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
namespace IP = ImageProcessing;

std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

constexpr double tilePixelMm = 0.0048;
constexpr std::int32_t exposureMs = 20;
// The stage lands up to three tile pixels off its target.
constexpr double landingErrorUm = 15.0;
constexpr std::uint8_t scanActionId = 0x22;
constexpr std::uint32_t rollAddress = 0x413011;
constexpr std::uint32_t heatsinkTemperatureAddress = 0x213109;
// Only a hang should reach this: the six-channel chamber takes minutes of CPU in a sanitized build
// and several times that on a machine busy with other tests (the programs' hang limit is 30 minutes).
constexpr auto longestScan = std::chrono::seconds(1500);

/// A chip of one chamber size; the plate layout that describes it is what the scan plans with.
Sim::SyntheticChipSettings chipOf(double wellSizeXMm, double wellSizeYMm) {
  Sim::SyntheticChipSettings chip;
  chip.rows = 1;
  chip.columns = 2;
  chip.wellSizeXMm = wellSizeXMm;
  chip.wellSizeYMm = wellSizeYMm;
  chip.wellDistXMm = wellSizeXMm + 2.0;
  chip.wellDistYMm = wellSizeYMm + 2.0;
  return chip;
}

RackLayout layoutOf(const Sim::SyntheticChipSettings& chip) {
  RackLayout layout;
  layout.offsetXMm = chip.offsetXMm;
  layout.offsetYMm = chip.offsetYMm;
  layout.nofWellsX = chip.columns;
  layout.nofWellsY = chip.rows;
  layout.wellSizeXMm = chip.wellSizeXMm;
  layout.wellSizeYMm = chip.wellSizeYMm;
  layout.wellDistXMm = chip.wellDistXMm;
  layout.wellDistYMm = chip.wellDistYMm;
  return layout;
}

/// One simulated instrument, initialised, with a workflow over its real drivers.
class SimulatedScan {
 public:
  explicit SimulatedScan(const Sim::SyntheticChipSettings& chip, ImageAcquisitionSettings settings = {},
                         bool debugImages = false)
      : chipSettings(chip) {
    Sim::SimulatedInstrumentSettings simulated;
    simulated.model.stage.landingErrorUm = landingErrorUm;
    simulated.model.stitching.writeFlatDebugImages = debugImages;
    simulated.chip = chip;
    drivers = std::make_unique<TestSupport::SimulatedDriverBench>(calib.path, simulated);
    if (!drivers->startError().empty()) throw std::runtime_error(text(drivers->startError()));
    instrument = &drivers->instrument();
    VolpiControl& device = drivers->scanDevice();
    // Connected before the workflow's slot, so it runs before the workflow sees a device error.
    device.errorOccurred.connect([this](const std::wstring&) {
      if (restoreScanAfterFailure) {
        instrument->mcu1().setActionBehaviour(scanActionId, Sim::SimulatedMcu1Board::ActionBehaviour::lasting(20ms));
      }
    });
    workflow = std::make_unique<ImageAcquisition>(device, darkFactory, flatFactory, saturatedFactory, stitcher,
                                                  profile.rawImages(), clock, settings);
    workflow->scanFinished.connect(
        [this](IImageAcquisition::ScanId scan, ScanResult result) { outcomes.finished(scan, std::move(result)); });
    workflow->errorOccurred.connect(
        [this](IImageAcquisition::ScanId scan, std::wstring error) { outcomes.failed(scan, std::move(error)); });
    InitializationSequence sequence(device, drivers->mcu2(), *workflow);
    if (const auto initialised = sequence.run({}); !initialised) throw std::runtime_error(text(initialised.error()));
    (void)workflow->setLayout(layoutOf(chip));
    if (const auto set = workflow->setTileMotionCorrection(instrument->model().stage.tileMotionCorrection, {}); !set) {
      throw std::runtime_error(text(set.error()));
    }
  }

  ~SimulatedScan() {
    workflow.reset();
    drivers.reset();
  }

  static StartScanParameters request(std::size_t channels, std::int32_t exposure = exposureMs) {
    StartScanParameters parameters;
    parameters.chamber = L"A1";
    parameters.focus = Sim::SimulatedInstrumentModel().stage.chipFocusUm;
    for (std::uint64_t channel = 0; channel < channels; ++channel) {
      parameters.exposures.emplace(ChannelIndex{channel}, exposure);
    }
    return parameters;
  }

  /// The scan's one outcome: its images, or its error.
  tl::expected<ChannelImages, std::wstring> scan(std::size_t channels, std::int32_t exposure = exposureMs) {
    const auto started = workflow->startScan(request(channels, exposure));
    if (!started) return tl::make_unexpected(L"start: " + started.error());
    if (!outcomes.waitFor(1, longestScan)) return tl::make_unexpected(std::wstring(L"no outcome"));
    if (!outcomes.errors().empty()) return tl::make_unexpected(outcomes.errors().front());
    return **outcomes.results().front();
  }

  /// The planned tiles' landed top-left corners (plate millimetres), top row first, each row left
  /// to right: the first is the stitcher's tile n - 1, whose corner the stitched image starts at.
  std::vector<cv::Point2d> landedCorners() const {
    TilingLayout tiling;
    const auto& model = instrument->model();
    tiling.rackLayout = layoutOf(chipSettings);
    tiling.tileWidthMm = model.camera.sensorWidth / 2 * tilePixelMm;
    tiling.tileHeightMm = model.camera.sensorHeight / 2 * tilePixelMm;
    tiling.overlapHorizontalMm = model.stitching.overlapHorizontal * tilePixelMm;
    tiling.overlapVerticalMm = model.stitching.overlapVertical * tilePixelMm;
    auto tiles = *planChamberTiles(tiling, L"A1");
    std::sort(tiles.begin(), tiles.end(),
              [](const Tile& a, const Tile& b) { return std::make_pair(a.y, a.x) < std::make_pair(b.y, b.x); });
    std::vector<cv::Point2d> corners;
    for (const Tile& tile : tiles) {
      const auto position = *toScanPosition(tileCentre(tile), 0);
      const ScanPosition zero = model.trayZero();
      const std::int32_t optics = position.optics + zero.optics + model.stage.holderZero.optics;
      const std::int32_t tray = position.tray + zero.tray + model.stage.holderZero.tray;
      corners.emplace_back(model.landedPlateX(optics, tray) - model.camera.sensorWidth * model.camera.pixelSizeMm / 2,
                           model.landedPlateY(optics, tray) - model.camera.sensorHeight * model.camera.pixelSizeMm / 2);
    }
    return corners;
  }

  /// The chip's emission in a light-engine channel over width × height tile pixels whose first
  /// pixel's top-left corner is the plate point, blurred and binned as the camera and the
  /// processing make it.
  cv::Mat truth(cv::Point2d topLeft, int width, int height, std::size_t channel) const {
    const auto& model = instrument->model();
    const Sim::SyntheticChip chip(chipSettings);
    const double pixel = model.camera.pixelSizeMm;
    cv::Mat fine = chip.renderEmission(topLeft.x + width * pixel, topLeft.y + height * pixel, 2 * width, 2 * height,
                                       pixel, channel);
    cv::GaussianBlur(fine, fine, cv::Size(0, 0), model.optics.inFocusBlurPx, 0, cv::BORDER_REPLICATE);
    cv::Mat binned;
    cv::resize(fine, binned, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return binned;
  }

  /// The standard deviation (emission units) of a binned, dark- and flat-corrected pixel of the
  /// brightest droplet where the channel's LED lights the field least: the noisiest pixel there is.
  double worstNoise(std::size_t channel) const {
    const auto& model = instrument->model();
    const Sim::FrameRenderer renderer(model, Sim::SyntheticChip(chipSettings));
    double leastLight = 0.0;
    cv::minMaxLoc(renderer.illumination(channel), &leastLight);
    const double countsPerEmission = model.optics.leds[channel].countsPerMs * exposureMs * leastLight;
    const double read = model.camera.readNoiseCounts;
    // Picture and dark frame each bring their read noise; the signal its shot noise. Binning sums
    // four camera pixels.
    const double variance =
        2 * read * read + model.camera.shotNoisePerCount * countsPerEmission * chipSettings.maximumBrightness;
    return std::sqrt(4 * variance) / (4 * countsPerEmission);
  }

  Sim::SyntheticChipSettings chipSettings;
  TestSupport::TempFolder calib;
  TestSupport::TemporaryProfile profile;
  TestSupport::VirtualClock clock;
  std::unique_ptr<TestSupport::SimulatedDriverBench> drivers;
  Sim::SimulatedInstrument* instrument = nullptr;
  IP::DarkFieldCorrectorFactory darkFactory;
  IP::FlatFieldCorrectorFactory flatFactory;
  IP::SaturatedPixelsFactory saturatedFactory;
  IP::ChamberStitcher stitcher;
  TestSupport::ScanOutcomes outcomes;
  std::unique_ptr<ImageAcquisition> workflow;
  std::atomic<bool> restoreScanAfterFailure{false};
};

struct ChannelFigures {
  double rmsError = 0.0;
  double bound = 0.0;
  double worstTileShift = 0.0;
  double worstHotPixel = 0.0;
};

/// Compares one channel's stitched image with the truth: tile placement, pixel error over the
/// covered area, and the hot pixels of every tile.
ChannelFigures compareWithTruth(const SimulatedScan& scan, const IP::Image& stitched, std::size_t channel) {
  const auto corners = scan.landedCorners();
  cv::Mat image;
  stitched.mat().convertTo(image, CV_32F);
  // The stitched image starts at the corner of a tile the stitcher placed; a margin around the
  // expected corner lets the comparison find where, to the pixel.
  const int margin = 8;
  const cv::Point2d expectedOrigin = corners.front() - cv::Point2d(margin, margin) * tilePixelMm;
  const cv::Mat wide = scan.truth(expectedOrigin, image.cols + 2 * margin, image.rows + 2 * margin, channel);
  ChannelFigures figures;
  figures.bound = scan.worstNoise(channel);
  figures.rmsError = std::numeric_limits<double>::max();
  cv::Mat truth;
  cv::Mat residual;
  cv::Point2d origin;
  // Phase correlation tells the offset to about a pixel; the residual decides among its
  // neighbours (either sign, as the correlation's direction is a convention).
  const cv::Point2d estimate = cv::phaseCorrelate(wide(cv::Rect(margin, margin, image.cols, image.rows)), image);
  std::set<std::pair<int, int>> candidates;
  for (const int sign : {1, -1}) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = margin + sign * static_cast<int>(std::lround(estimate.x)) + dx;
        const int y = margin + sign * static_cast<int>(std::lround(estimate.y)) + dy;
        if (x >= 0 && y >= 0 && x <= 2 * margin && y <= 2 * margin) candidates.emplace(x, y);
      }
    }
  }
  for (const auto& [dx, dy] : candidates) {
    {
      const cv::Mat candidate = wide(cv::Rect(dx, dy, image.cols, image.rows));
      // The processing scales the emission (flat-field gain, binning); the fit finds that scale.
      const double scale = image.dot(candidate) / candidate.dot(candidate);
      cv::Mat difference = image / scale - candidate;
      const double rms = std::sqrt(difference.dot(difference) / static_cast<double>(difference.total()));
      if (rms < figures.rmsError) {
        figures.rmsError = rms;
        truth = candidate;
        residual = difference;
        origin = expectedOrigin + cv::Point2d(dx, dy) * tilePixelMm;
      }
    }
  }

  const auto& model = scan.instrument->model();
  const int tileWidth = static_cast<int>(model.camera.sensorWidth / 2);
  const int tileHeight = static_cast<int>(model.camera.sensorHeight / 2);
  const cv::Rect whole(0, 0, image.cols, image.rows);
  for (const auto& corner : corners) {
    const cv::Point offset(static_cast<int>(std::lround((corner.x - origin.x) / tilePixelMm)),
                           static_cast<int>(std::lround((corner.y - origin.y) / tilePixelMm)));
    // The tile's inner part, outside every overlap, as far as the crop keeps it.
    const cv::Rect inner = cv::Rect(offset.x + 80, offset.y + 80, tileWidth - 160, tileHeight - 160) & whole;
    if (inner.width >= 64 && inner.height >= 64) {
      cv::Mat window;
      cv::createHanningWindow(window, inner.size(), CV_32F);
      const cv::Point2d shift = cv::phaseCorrelate(truth(inner), image(inner), window);
      figures.worstTileShift = std::max({figures.worstTileShift, std::fabs(shift.x), std::fabs(shift.y)});
    }
    const int sensorWidth = static_cast<int>(model.camera.sensorWidth);
    for (const auto& hot : scan.instrument->camera().renderer().hotPixels()) {
      // The LE camera's picture shows sensor column x at width - 1 - x; binning halves both.
      const cv::Point at(offset.x + (sensorWidth - 1 - hot.x) / 2, offset.y + hot.y / 2);
      if (!whole.contains(at)) continue;
      figures.worstHotPixel = std::max(figures.worstHotPixel, static_cast<double>(std::fabs(residual.at<float>(at))));
    }
  }
  return figures;
}

void expectTruth(SimulatedScan& scan, std::size_t channels) {
  const auto images = scan.scan(channels);
  ASSERT_TRUE(images) << text(images.error());
  ASSERT_EQ(images->size(), channels);
  for (const auto& [client, image] : *images) {
    const std::size_t channel = toChannelVolpiIndex(client)->index;
    const ChannelFigures figures = compareWithTruth(scan, image, channel);
    std::cout << "channel " << channel << ": rms error " << figures.rmsError << " (bound " << figures.bound
              << "), worst tile shift " << figures.worstTileShift << " px, worst hot-pixel residual "
              << figures.worstHotPixel << "\n";
    EXPECT_LE(figures.worstTileShift, 1.0) << channel;
    EXPECT_LE(figures.rmsError, figures.bound) << channel;
    // A hot pixel is repaired from its neighbours: where a droplet's edge passes, the repair may
    // miss the truth by up to a quarter of the brightest droplet (one camera pixel of the four of
    // a tile pixel), plus noise.
    EXPECT_LE(figures.worstHotPixel, scan.chipSettings.maximumBrightness / 4 + 5 * figures.bound) << channel;
  }
}

TEST(ImageAcquisitionSimulatedTest, TwoByTwoChamberInThreeChannelsMatchesTheChipWhereTheStageLanded) {
  SimulatedScan scan(chipOf(4.0, 3.0), {}, true);
  expectTruth(scan, 3);
  const auto folders = scan.profile.flatFolders();
  ASSERT_EQ(folders.size(), 1U);
  EXPECT_EQ(TestSupport::TemporaryProfile::countFiles(folders.front(), "_flat.tif"), 12U);
  EXPECT_EQ(TestSupport::TemporaryProfile::countFiles(folders.front(), "_flat_shifted.tif"), 12U);
}

TEST(ImageAcquisitionSimulatedTest, OneFailedTileScanIsScannedAgainAndTheScanEndsWithItsImages) {
  SimulatedScan scan(chipOf(4.0, 3.0));
  TestSupport::LogCapture log;
  scan.instrument->mcu1().setActionBehaviour(scanActionId, Sim::SimulatedMcu1Board::ActionBehaviour::failing(0x43));
  scan.restoreScanAfterFailure = true;
  const auto images = scan.scan(1);
  ASSERT_TRUE(images) << text(images.error());
  EXPECT_EQ(images->size(), 1U);
  EXPECT_EQ(log.messagesStartingWith(L"SOS Retrying to scan the tile").size(), 1U);
}

TEST(ImageAcquisitionSimulatedTest, TileScanThatFailsTwiceEndsTheScanWithTheDevicesTextAndNoImages) {
  SimulatedScan scan(chipOf(4.0, 3.0));
  scan.instrument->mcu1().setActionBehaviour(scanActionId, Sim::SimulatedMcu1Board::ActionBehaviour::failing(0x43));
  const auto images = scan.scan(1);
  ASSERT_FALSE(images);
  // The second failure's text, as the board's error code gives it.
  EXPECT_EQ(images.error(), L"Motor motion timeout on unknow axis");
  EXPECT_TRUE(scan.outcomes.results().empty());
}

struct Refusal {
  const char* name;
  std::function<void(SimulatedScan&)> arrange;
  std::int32_t exposure;
  std::wstring error;
};

void PrintTo(const Refusal& refusal, std::ostream* stream) { *stream << refusal.name; }

class ImageAcquisitionSimulatedRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ImageAcquisitionSimulatedRefusalTest, StartIsRefusedBeforeAnyTileIsScanned) {
  const Refusal& refusal = GetParam();
  ImageAcquisitionSettings settings;
  if (std::string(refusal.name) == "diskSpace") settings.requiredFreeBytes = std::numeric_limits<std::uint64_t>::max();
  SimulatedScan scan(chipOf(4.0, 3.0), settings);
  if (refusal.arrange) refusal.arrange(scan);
  const auto started = scan.workflow->startScan(SimulatedScan::request(1, refusal.exposure));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().substr(0, refusal.error.size()), refusal.error) << text(started.error());
  // A refused start signals nothing.
  EXPECT_TRUE(scan.outcomes.results().empty());
  EXPECT_TRUE(scan.outcomes.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, ImageAcquisitionSimulatedRefusalTest,
                         ::testing::Values(Refusal{"exposure", nullptr, 4, L"Given exposure time is bellow 5ms"},
                                           Refusal{"diskSpace", nullptr, exposureMs, L"Not enough space on the disk"},
                                           Refusal{"heatfoil",
                                                   [](SimulatedScan& scan) {
                                                     scan.instrument->mcu1().setObjectValue(heatsinkTemperatureAddress,
                                                                                            300);
                                                   },
                                                   exposureMs, L"Heatsink temperature is not stabilized at 40 degrees"},
                                           Refusal{"tilt",
                                                   [](SimulatedScan& scan) {
                                                     const std::int32_t zero =
                                                         scan.instrument->model().stage.sensorAngleZero.roll;
                                                     scan.instrument->mcu1().setObjectValue(
                                                         rollAddress, static_cast<std::uint32_t>(zero + 60000));
                                                   },
                                                   exposureMs, L"Instrument is too tilted, roll: 3.437747 degrees"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(ImageAcquisitionSimulatedTest, FourByThreeChamberInSixChannelsMatchesTheChipWhereTheStageLanded) {
  SimulatedScan scan(chipOf(10.0, 6.0));
  expectTruth(scan, 6);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
