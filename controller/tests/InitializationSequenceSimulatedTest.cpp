// The initialisation sequence on the simulated instrument: the real MCU1 and MCU2 drivers on
// pseudo-terminals, the real camera driver over the simulated camera, and the "calib" folder that
// matches the instrument served by the MCU2 control's file side.

#include "ExpectedText.h"
#include "FakeImageAcquisition.h"
#include "LogCapture.h"
#include "SimulatedDriverBench.h"
#include "TempFolder.h"
#include "controller/InitializationSequence.h"
#include "controller/VolpiControl.h"

#include <config/LedCalibrationImages.h>
#include <hal/HybridMcu2Control.h>
#include <hal/McuFunctionCode.h>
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
using TestSupport::succeededText;

// Converts wide driver text to a narrow string, so gtest can compare and print it; an empty result
// from startError means every driver started.
std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

class InitializationSequenceSimulatedTest : public ::testing::Test {
 protected:
  // Stops the test before a sequence is built if the bench reported a start error; otherwise the
  // sequence runs over the bench's scan device and MCU2 control plus the fake workflow.
  void SetUp() override {
    ASSERT_EQ(text(drivers.startError()), "");
    sequence = std::make_unique<InitializationSequence>(drivers.scanDevice(), drivers.mcu2(), workflow);
  }

  // Destroys the sequence while the drivers, the workflow and the calib folder still exist.
  void TearDown() override { sequence.reset(); }

  Sim::SimulatedInstrument& instrument() { return drivers.instrument(); }

  TestSupport::LogCapture log;
  // Members are built in declaration order, so calib must come before drivers, which is built from
  // calib.path.
  TempFolder calib;
  TestSupport::FakeImageAcquisition workflow;
  TestSupport::SimulatedDriverBench drivers{calib.path};
  std::unique_ptr<InitializationSequence> sequence;
};

TEST_F(InitializationSequenceSimulatedTest, OneRunInitialisesBothBoardsAndTheCameraFromTheGeneratedFiles) {
  // An empty argument list must give the shared success text, meaning the whole sequence ran.
  ASSERT_EQ(errorOf(sequence->run({})), succeededText);

  // The serial number comes back from the simulated stage model through the real drivers.
  EXPECT_EQ(sequence->getSerialNumber(), LibUtils::toWString(instrument().model().stage.serialNumber));
  EXPECT_EQ(instrument().mcu2().resets(), 1u);
  EXPECT_EQ(instrument().mcu2().leds()[2], 0xBB);
  // MCU1: reset first, then its configuration written.
  auto& mcu1Traffic = instrument().mcu1().recorder();
  // Requests are filtered by numeric function code, and the single reset must be timed before the
  // first configuration write.
  const auto resets = mcu1Traffic.requests(functionCodeNumber(McuFunctionCode::reset));
  const auto writes = mcu1Traffic.requests(functionCodeNumber(McuFunctionCode::write));
  ASSERT_EQ(resets.size(), 1u);
  ASSERT_FALSE(writes.empty());
  EXPECT_LT(resets[0].time, writes.front().time);
  // The camera runs: a picture can be taken.
  EXPECT_TRUE(drivers.scanDevice().acquireImage().has_value());

  EXPECT_TRUE(workflow.stitchingSettings().has_value());
  const auto images = workflow.ledCalibrationImages();
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 6u);
  // Index 5 is the sixth LED file; the image stored under channel 5 must equal the bytes the MCU2
  // file side serves for it.
  const auto led6 = drivers.mcu2().readFile(ledCalibrationFileNames[5]);
  ASSERT_TRUE(led6.has_value());
  EXPECT_EQ(images->at(ChannelVolpiIndex{5}), *led6);
  EXPECT_TRUE(workflow.hotPixels().has_value());
}

TEST_F(InitializationSequenceSimulatedTest, MissingLedPictureFailsTheRunWithTheFileSidesText) {
  const std::string led3 = ledCalibrationFileNames[2];
  // Deletes the LED3 picture from disk, then reads it through the file side to learn the exact
  // error text the run should return.
  fs::remove(calib.path / led3);
  const auto fileSide = drivers.mcu2().readFile(led3);
  ASSERT_FALSE(fileSide.has_value());

  EXPECT_EQ(errorOf(sequence->run({})), fileSide.error());
  // The run stops before the flat-field correction is configured, and no serial number is kept.
  EXPECT_EQ(workflow.calls.count("configureFlatFieldCorrection"), 0u);
  EXPECT_EQ(sequence->getSerialNumber(), L"");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
