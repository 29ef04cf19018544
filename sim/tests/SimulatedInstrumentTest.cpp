// The simulated instrument as a program sees it: the serial port names lead to the boards, and a
// scan programmed through the real MCU1 driver makes the simulated camera take its pictures.

#include "TempFolder.h"
#include "sim/SimulatedInstrument.h"

#include "LogCapture.h"
#include "OneWayGate.h"

#include <config/InstrumentSettingsReader.h>
#include <hal/BoardLines.h>
#include <hal/CameraControl.h>
#include <hal/Mcu1Control.h>
#include <hal/SerialPortName.h>
#include <libutils/Files.h>
#include <libutils/Text.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

namespace Ondara::Sim {
namespace {

using TestSupport::TempFolder;
namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using LibKelvoController::AcquisitionSequence;
using LibKelvoController::ChannelVolpiIndex;
using LibKelvoController::InstrumentSettings;
using LibKelvoController::Mcu1Control;
using LibKelvoController::ScanPosition;

std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

InstrumentSettings readSettings(const fs::path& calib) {
  auto config = LibUtils::readAllBytes(LibUtils::openFileForReading(calib / "Config.xml"));
  auto calibration = LibUtils::readAllBytes(LibUtils::openFileForReading(calib / "Calib.xml"));
  EXPECT_TRUE(config && calibration);
  auto settings = LibKelvoController::readInstrumentSettings(*config, *calibration);
  EXPECT_TRUE(settings) << text(settings.error());
  return settings.value_or(InstrumentSettings{});
}

std::unique_ptr<Mcu1Control> openMcu1() {
  // The keep-alive task goes on during a scan, and the simulated board answers its frame only
  // once the pictures of the flashes are rendered: seconds under a sanitizer on a loaded machine.
  // A keep-alive that timed out then has its late reply taken for the scan's end (the port matches
  // replies by function code). The reply ends the wait at once, so the time-out can be far from it.
  auto port = LibKelvoController::openMcu1Line(30s);
  EXPECT_TRUE(port) << text(port.error());
  return port ? std::make_unique<Mcu1Control>(std::move(*port)) : nullptr;
}

TEST(SimulatedInstrumentTest, PortNamesLeadToTheBoardsWhileTheInstrumentLives) {
  ::unsetenv("KELVO_COM1");
  ::setenv("KELVO_COM2", "/dev/previous", 1);
  {
    auto instrument = SimulatedInstrument::create();
    ASSERT_TRUE(instrument) << text(instrument.error());
    EXPECT_EQ(LibKelvoController::resolveSerialPortName("COM2"), (*instrument)->mcu1().devicePath());
    EXPECT_EQ(LibKelvoController::resolveSerialPortName("COM1"), (*instrument)->mcu2().devicePath());
  }
  EXPECT_EQ(std::getenv("KELVO_COM1"), nullptr);
  EXPECT_STREQ(std::getenv("KELVO_COM2"), "/dev/previous");
  ::unsetenv("KELVO_COM2");
}

class SimulatedScanTest : public ::testing::Test {
 protected:
  explicit SimulatedScanTest(SimulatedCameraSettings cameraSettings = {}) : cameraSettings(std::move(cameraSettings)) {}

  void SetUp() override {
    SimulatedInstrumentSettings instrumentSettings;
    instrumentSettings.camera = cameraSettings;
    auto created = SimulatedInstrument::create(std::move(instrumentSettings));
    ASSERT_TRUE(created) << text(created.error());
    instrument = std::move(*created);
    ASSERT_TRUE(instrument->writeCalibFolder(calib.path));
    settings = readSettings(calib.path);

    mcu1 = openMcu1();
    ASSERT_TRUE(mcu1);
    const auto initialised = mcu1->initialize(settings.mcu1, true);
    ASSERT_TRUE(initialised) << text(initialised.error());
    camera = std::make_unique<LibHal::CameraControl>(instrument->cameras().create());
    const auto cameraReady = camera->init(settings.mcu1.board.cameraTimings);
    ASSERT_TRUE(cameraReady) << text(cameraReady.error());
  }

  /// Runs one scan action and waits for its end; the error text when it fails.
  std::wstring scanAndWait(ScanPosition position, AcquisitionSequence sequence) {
    auto done = std::make_shared<std::promise<std::wstring>>();
    auto finished = mcu1->scanFinished.connect([done] { done->set_value(L""); });
    auto failed = mcu1->errorOccurred.connect([done](std::wstring error) { done->set_value(error); });
    const auto started = mcu1->scan(position, std::move(sequence));
    if (!started) return started.error();
    auto result = done->get_future();
    if (result.wait_for(30s) != std::future_status::ready) return L"the scan did not end";
    return result.get();
  }

  /// The flash the board fired for entry n of the programmed sequence.
  FlashEvent programmedFlash(std::uint32_t entry) const {
    const auto value = [&](std::uint32_t address) { return instrument->mcu1().objectValue(address).value_or(0); };
    const std::uint32_t base = 0x114011 + (entry << 4);
    FlashEvent flash{static_cast<std::int32_t>(value(base)), static_cast<std::int32_t>(value(base + 1)),
                     static_cast<std::int32_t>(value(base + 2)), value(base + 3) - 1, 0};
    flash.exposureMs = value(0x212041 + flash.channel);
    return flash;
  }

  SimulatedCameraSettings cameraSettings;
  TestSupport::LogCapture log;
  TempFolder calib;
  std::unique_ptr<SimulatedInstrument> instrument;
  InstrumentSettings settings;
  std::unique_ptr<Mcu1Control> mcu1;
  std::unique_ptr<LibHal::CameraControl> camera;
};

const AcquisitionSequence twoChannels{100, {{ChannelVolpiIndex{1}, {100}}, {ChannelVolpiIndex{3}, {50}}}};

TEST_F(SimulatedScanTest, AScanActionFillsTheCamerasSequenceWithTheRenderedPictures) {
  const std::uint64_t firstFrame = instrument->camera().framesTaken();
  ASSERT_TRUE(camera->expectImages(2));
  const ScanPosition position{60000, 20000, instrument->model().stage.chipFocusUm};
  ASSERT_EQ(scanAndWait(position, twoChannels), L"");
  const auto images = camera->collectImages();
  ASSERT_TRUE(images) << text(images.error());
  ASSERT_EQ(images->size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const FlashEvent flash = programmedFlash(i);
    cv::Mat expected;
    instrument->camera()
        .renderer()
        .renderFlash(flash, instrument->camera().sensorSettings(), firstFrame + i)
        .convertTo(expected, CV_32FC1, 1.0 / 4095);
    EXPECT_EQ(cv::norm((*images)[i].mat(), expected, cv::NORM_INF), 0) << "picture " << i;
  }
  EXPECT_EQ(programmedFlash(0).channel, 1u);
  EXPECT_EQ(programmedFlash(1).channel, 3u);
}

/// A simulated instrument whose camera holds its read-out until the test lets it go: a machine so
/// slow that no picture is rendered before the driver stops the capture. The hold is bounded so
/// that a camera which waits for it fails the test instead of hanging it.
class SimulatedScanHeldReadOutTest : public SimulatedScanTest {
 protected:
  SimulatedScanHeldReadOutTest() : SimulatedScanHeldReadOutTest(std::make_shared<TestSupport::OneWayGate>()) {}
  ~SimulatedScanHeldReadOutTest() override { letReadOutGo(); }

  void letReadOutGo() { readOutGate->open(); }

 private:
  explicit SimulatedScanHeldReadOutTest(std::shared_ptr<TestSupport::OneWayGate> gate)
      : SimulatedScanTest(heldReadOut(gate)), readOutGate(std::move(gate)) {}

  static SimulatedCameraSettings heldReadOut(std::shared_ptr<TestSupport::OneWayGate> gate) {
    SimulatedCameraSettings settings;
    settings.beforeReadOut = [gate = std::move(gate)] { (void)gate->waitOpen(std::chrono::minutes(2)); };
    return settings;
  }

  std::shared_ptr<TestSupport::OneWayGate> readOutGate;
};

TEST_F(SimulatedScanHeldReadOutTest, TheDriverCollectsEveryFlashedPictureHoweverSlowTheReadOut) {
  const std::uint64_t firstFrame = instrument->camera().framesTaken();
  ASSERT_TRUE(camera->expectImages(2));
  ASSERT_EQ(scanAndWait({60000, 20000, instrument->model().stage.chipFocusUm}, twoChannels), L"");
  auto collected = std::async(std::launch::async, [this] { return camera->collectImages(); });
  const bool returned = collected.wait_for(60s) == std::future_status::ready;
  letReadOutGo();
  ASSERT_TRUE(returned) << "the driver's stop waits for the held read-out";
  const auto images = collected.get();
  ASSERT_TRUE(images) << text(images.error());
  ASSERT_EQ(images->size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    cv::Mat expected;
    instrument->camera()
        .renderer()
        .renderFlash(programmedFlash(i), instrument->camera().sensorSettings(), firstFrame + i)
        .convertTo(expected, CV_32FC1, 1.0 / 4095);
    EXPECT_EQ(cv::norm((*images)[i].mat(), expected, cv::NORM_INF), 0) << "picture " << i;
  }
}

TEST_F(SimulatedScanTest, OneFlashShortGivesWrongNumberOfImagesAcquired) {
  ASSERT_TRUE(camera->expectImages(3));
  ASSERT_EQ(scanAndWait({60000, 20000, 600}, twoChannels), L"");
  EXPECT_EQ(camera->collectImages().error(), L"Wrong number of images acquired");
}

}  // namespace
}  // namespace Ondara::Sim
