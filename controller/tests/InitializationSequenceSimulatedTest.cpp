// The initialisation sequence on the simulated instrument: the real MCU1 and MCU2 drivers on
// pseudo-terminals, the real camera driver over the simulated camera, and the "calib" folder that
// matches the instrument served by the MCU2 control's file side.

#include "ExpectedText.h"
#include "FakeImageAcquisition.h"
#include "LogCapture.h"
#include "SimulatedReplyTimeout.h"
#include "TempFolder.h"
#include "controller/InitializationSequence.h"
#include "controller/VolpiControl.h"

#include <config/LedCalibrationImages.h>
#include <hal/CameraControl.h>
#include <hal/HybridMcu2Control.h>
#include <hal/Mcu1Control.h>
#include <hal/SerialPort.h>
#include <libutils/Text.h>
#include <sim/SimulatedInstrument.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <chrono>

namespace Ondara::LibKelvoController {
namespace {

using TestSupport::TempFolder;
namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using TestSupport::errorOf;
using TestSupport::simulatedReplyTimeout;
using TestSupport::succeededText;

std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

// The board protocol's function codes, written down here for reading the boards' records.
constexpr std::uint8_t writeFunction = 7;
constexpr std::uint8_t resetFunction = 15;

class InitializationSequenceSimulatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Sim::SimulatedInstrument::create();
    ASSERT_TRUE(created) << text(created.error());
    instrument = std::move(*created);
    ASSERT_TRUE(instrument->writeCalibFolder(calib.path));

    auto mcu1Port = SerialPort::create("COM2", LibUtils::Log::mcu1Frame, simulatedReplyTimeout, 115200, 0, 0, 0, 8);
    ASSERT_TRUE(mcu1Port) << text(mcu1Port.error());
    mcu1 = std::make_unique<Mcu1Control>(std::move(*mcu1Port));
    auto mcu2Port = SerialPort::create("COM1", LibUtils::Log::mcu2Frame, simulatedReplyTimeout, 115200, 0, 0, 0, 8);
    ASSERT_TRUE(mcu2Port) << text(mcu2Port.error());
    auto hybrid = HybridMcu2Control::create(std::move(*mcu2Port), calib.path);
    ASSERT_TRUE(hybrid) << text(hybrid.error());
    mcu2 = std::move(*hybrid);
    camera = std::make_unique<LibHal::CameraControl>(instrument->cameras().create());
    device = std::make_unique<VolpiControl>(*mcu1, *camera);
    sequence = std::make_unique<InitializationSequence>(*device, *mcu2, workflow);
  }

  void TearDown() override {
    sequence.reset();
    device.reset();
    camera.reset();
    mcu2.reset();
    mcu1.reset();
  }

  TestSupport::LogCapture log;
  TempFolder calib;
  std::unique_ptr<Sim::SimulatedInstrument> instrument;
  TestSupport::FakeImageAcquisition workflow;
  std::unique_ptr<Mcu1Control> mcu1;
  std::unique_ptr<HybridMcu2Control> mcu2;
  std::unique_ptr<LibHal::CameraControl> camera;
  std::unique_ptr<VolpiControl> device;
  std::unique_ptr<InitializationSequence> sequence;
};

TEST_F(InitializationSequenceSimulatedTest, OneRunInitialisesBothBoardsAndTheCameraFromTheGeneratedFiles) {
  ASSERT_EQ(errorOf(sequence->run()), succeededText);

  EXPECT_EQ(sequence->getSerialNumber(), LibUtils::toWString(instrument->model().stage.serialNumber));
  EXPECT_EQ(instrument->mcu2().resets(), 1u);
  EXPECT_EQ(instrument->mcu2().leds()[2], 0xBB);
  // MCU1: reset first, then its configuration written.
  auto& mcu1Traffic = instrument->mcu1().recorder();
  const auto resets = mcu1Traffic.requests(resetFunction);
  const auto writes = mcu1Traffic.requests(writeFunction);
  ASSERT_EQ(resets.size(), 1u);
  ASSERT_FALSE(writes.empty());
  EXPECT_LT(resets[0].time, writes.front().time);
  // The camera runs: a picture can be taken.
  EXPECT_TRUE(device->acquireImage().has_value());

  EXPECT_TRUE(workflow.stitchingSettings().has_value());
  const auto images = workflow.ledCalibrationImages();
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 6u);
  const auto led6 = mcu2->readFile(ledCalibrationFileNames[5]);
  ASSERT_TRUE(led6.has_value());
  EXPECT_EQ(images->at(ChannelVolpiIndex{5}), *led6);
  EXPECT_TRUE(workflow.hotPixels().has_value());
}

TEST_F(InitializationSequenceSimulatedTest, MissingLedPictureFailsTheRunWithTheFileSidesText) {
  const std::string led3 = ledCalibrationFileNames[2];
  fs::remove(calib.path / led3);
  const auto fileSide = mcu2->readFile(led3);
  ASSERT_FALSE(fileSide.has_value());

  EXPECT_EQ(errorOf(sequence->run()), fileSide.error());
  EXPECT_EQ(workflow.calls.count("configureFlatFieldCorrection"), 0u);
  EXPECT_EQ(sequence->getSerialNumber(), L"");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
