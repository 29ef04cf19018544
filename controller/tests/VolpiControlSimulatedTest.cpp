// The scan device on the simulated instrument: the real MCU1 driver on a pseudo-terminal, the real
// camera driver over the simulated camera that the board's scan flashes trigger, and a tile planned
// over the simulated chip.

#include "LogCapture.h"
#include "SimulatedDriverBench.h"
#include "TempFolder.h"
#include "VolpiSignalRecorder.h"
#include "controller/CapturePlanning.h"
#include "controller/TilePlanning.h"
#include "controller/VolpiControl.h"

#include <hal/McuFunctionCode.h>
#include <libutils/Text.h>
#include <sim/BoardFrame.h>
#include <sim/SimulatedInstrument.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>

namespace Ondara::LibKelvoController {
namespace {

using TestSupport::TempFolder;
namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Kind = TestSupport::VolpiSignalRecorder::Kind;

// Narrows wide text for gtest messages and comparisons.
std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

// What the board protocol numbers these, written down here for reading the board's records.
constexpr std::uint8_t positioningAction = 0x24;
constexpr std::uint8_t scanAction = 0x22;
// Board object addresses read back from the simulated board and from its recorded writes.
constexpr std::uint32_t sequenceEntryCount = 0x114000;
constexpr std::uint32_t targetOptics = 0x114011;
constexpr std::uint32_t targetTray = 0x114012;

// Decodes every request frame the simulated board recorded for the function code; entries that do
// not decode are skipped.
std::vector<Sim::BoardFrame> requests(Sim::SimulatedMcu1Board& board, McuFunctionCode functionCode) {
  std::vector<Sim::BoardFrame> frames;
  for (const auto& entry : board.recorder().requests(functionCodeNumber(functionCode))) {
    if (auto frame = Sim::BoardFrame::decode(entry.bytes)) frames.push_back(*frame);
  }
  return frames;
}

class VolpiControlSimulatedTest : public ::testing::Test {
 protected:
  // A bench start error, unreadable settings or a failed hard-reset initialize aborts the test
  // before it runs.
  void SetUp() override {
    ASSERT_EQ(text(drivers.startError()), "");
    instrument = &drivers.instrument();
    auto read = drivers.readSettings();
    ASSERT_TRUE(read) << text(read.error());
    settings = *read;

    device = &drivers.scanDevice();
    signals = std::make_unique<TestSupport::VolpiSignalRecorder>(*device);
    const auto initialized = device->initialize(settings.mcu1, true);
    ASSERT_TRUE(initialized) << text(initialized.error());
  }

  // Detaches the recorder from the device before the bench that owns the device is torn down.
  void TearDown() override { signals.reset(); }

  /// The plate as the simulated chip lies on it, tiled with binned pictures of 0.0048 mm pixels.
  TilingLayout chipLayout() const {
    const Sim::SyntheticChipSettings& chipSettings = instrument->camera().renderer().chip().settings();
    const auto& model = instrument->model();
    TilingLayout layout;
    layout.rackLayout.offsetXMm = chipSettings.offsetXMm;
    layout.rackLayout.offsetYMm = chipSettings.offsetYMm;
    layout.rackLayout.wellDistXMm = chipSettings.wellDistXMm;
    layout.rackLayout.wellDistYMm = chipSettings.wellDistYMm;
    layout.rackLayout.wellSizeXMm = chipSettings.wellSizeXMm;
    layout.rackLayout.wellSizeYMm = chipSettings.wellSizeYMm;
    // A binned picture is half the sensor in each direction at 0.0048 mm per pixel. For example, a
    // 2000-pixel-wide sensor gives 1000 pixels, which is 4.8 mm.
    layout.tileWidthMm = model.camera.sensorWidth / 2 * 0.0048;
    layout.tileHeightMm = model.camera.sensorHeight / 2 * 0.0048;
    layout.overlapHorizontalMm = model.stitching.overlapHorizontal * 0.0048;
    layout.overlapVerticalMm = model.stitching.overlapVertical * 0.0048;
    return layout;
  }

  // The order matters: the temporary calibration folder must exist before drivers, which is built
  // from its path.
  TestSupport::LogCapture log;
  TempFolder calib;
  TestSupport::SimulatedDriverBench drivers{calib.path};
  Sim::SimulatedInstrument* instrument = nullptr;
  InstrumentSettings settings;
  VolpiControl* device = nullptr;
  std::unique_ptr<TestSupport::VolpiSignalRecorder> signals;
};

TEST_F(VolpiControlSimulatedTest, PlannedTileComesBackAsTheRenderedPicturesGroupedPerChannel) {
  const auto tiles = planChamberTiles(chipLayout(), L"B2");
  ASSERT_TRUE(tiles) << text(tiles.error());
  // Centres on the second tile of chamber B2, at the model's chip focus height.
  const auto position = toScanPosition(tileCentre(tiles->at(1)), instrument->model().stage.chipFocusUm);
  ASSERT_TRUE(position) << text(position.error());
  // Blue (light-engine channel 1) and Yellow (light-engine channel 0).
  const AcquisitionSequence plan = buildAcquisitionSequence({{ChannelIndex{0}, 100}, {ChannelIndex{3}, 50}}, false);
  ASSERT_EQ(plan.channels.size(), 2U);

  // Clears earlier traffic so that the later checks see only this move and this scan.
  instrument->mcu1().recorder().clear();
  const AxisValues<std::int32_t> target{position->optics, position->tray, 0, settings.mcu1.scan.parkPosition.led};
  ASSERT_TRUE(device->moveTo(target, false));
  // The move's moveFinished is event 0; the scan's result then becomes event 1.
  ASSERT_TRUE(signals->waitFor(1, 30s));
  ASSERT_EQ(signals->events()[0].kind, Kind::moveFinished) << text(signals->events()[0].text);

  ASSERT_TRUE(device->prepareScan(plan));
  // Records the camera's frame counter before the scan, so each expected picture is rendered with
  // the same frame number the simulated camera used.
  const std::uint64_t firstFrame = instrument->camera().framesTaken();
  const auto started = device->startScan(*position, plan);
  ASSERT_TRUE(started) << text(started.error());
  ASSERT_TRUE(signals->waitFor(2, 60s));
  const auto events = signals->events();
  ASSERT_EQ(events.size(), 2U);
  ASSERT_EQ(events[1].kind, Kind::imagesAcquired) << text(events[1].text);
  const ImageStack& stack = events[1].stack;

  // One entry per light-engine channel in plan order, each picture the one the simulated camera
  // rendered for that channel's flash at the tile's position (the calibration offsets added by MCU1).
  ASSERT_EQ(stack.size(), 2U);
  EXPECT_EQ(stack[0].first, ChannelVolpiIndex{0});
  EXPECT_EQ(stack[1].first, ChannelVolpiIndex{1});
  const ScanPosition trayZero = settings.mcu1.scan.trayZero;
  const ScanPosition holderZero = settings.mcu1.scan.holderZero;
  std::uint64_t frame = firstFrame;
  std::uint32_t entry = 0;
  // For each stack entry, the test rebuilds the flash the board triggered from that sequence
  // entry's board objects, which sit 16 addresses apart, renders it, and requires an exact match.
  for (const auto& [channel, pictures] : stack) {
    ASSERT_EQ(pictures.size(), 1U);
    const auto value = [&](std::uint32_t address) {
      return instrument->mcu1().objectValue(address + (entry << 4)).value_or(0);
    };
    Sim::FlashEvent flash{static_cast<std::int32_t>(value(targetOptics)), static_cast<std::int32_t>(value(targetTray)),
                          static_cast<std::int32_t>(value(targetOptics + 2)), value(targetOptics + 3) - 1, 0};
    flash.exposureMs = instrument->mcu1().objectValue(0x212041 + flash.channel).value_or(0);
    EXPECT_EQ(flash.channel, channel.index);
    // MCU1 adds the tray and holder zero offsets, so the flash lands at the planned position plus
    // both.
    EXPECT_EQ(flash.opticsUm, position->optics + trayZero.optics + holderZero.optics);
    EXPECT_EQ(flash.trayUm, position->tray + trayZero.tray + holderZero.tray);
    cv::Mat expected;
    instrument->camera()
        .renderer()
        .renderFlash(flash, instrument->camera().sensorSettings(), frame)
        .convertTo(expected, CV_32FC1, 1.0 / 4095);
    ASSERT_EQ(pictures[0].mat().size(), expected.size());
    EXPECT_EQ(cv::norm(pictures[0].mat(), expected, cv::NORM_INF), 0) << "channel " << channel.index;
    // Each entry took one flash and one frame, so both counters advance together.
    ++frame;
    ++entry;
  }

  // The board saw the move to the target and then the scan of a two-entry sequence.
  const auto actions = requests(instrument->mcu1(), McuFunctionCode::executeAction);
  std::vector<std::uint32_t> startedActions;
  // The action number is the low byte of each executeAction request.
  for (const auto& frameSent : actions) startedActions.push_back(frameSent.value & 0xFF);
  EXPECT_EQ(startedActions, (std::vector<std::uint32_t>{positioningAction, scanAction}));
  const auto writes = requests(instrument->mcu1(), McuFunctionCode::write);
  const auto written = [&](std::uint32_t address, std::uint32_t value) {
    return std::any_of(writes.begin(), writes.end(),
                       [&](const Sim::BoardFrame& w) { return w.address == address && w.value == value; });
  };
  EXPECT_TRUE(written(targetOptics, static_cast<std::uint32_t>(target.optics)));
  EXPECT_TRUE(written(targetTray, static_cast<std::uint32_t>(target.tray)));
  // The scan wrote the sequence length of 2 entries.
  EXPECT_TRUE(written(sequenceEntryCount, 2));
}

}  // namespace
}  // namespace Ondara::LibKelvoController
