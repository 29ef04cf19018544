/*
 * Unit tests of CameraControl against FakeCameraSdk, a scripted SDK that records each call as a
 * text line, can fail a named role on its nth call, and supplies the sensor size, hot pixels,
 * capture counters and pixel values. The fixture keeps a reference to the fake and hands ownership
 * to a driver created on first use, so a test can configure the fake before the driver exists and
 * read its calls afterwards. initialise() runs init and then forgets its calls and log lines, so
 * expectations cover only the operation under test. expectFailures builds a fresh fake and driver
 * for each failure case, so one armed failure never leaks into the next case.
 */
#include "hal/CameraControl.h"

#include "ExpectedText.h"
#include "FakeCameraSdk.h"
#include "LogCapture.h"

#include <libutils/Text.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::LibHal {
namespace {

using ImageProcessing::Image;
using ImageProcessing::Point;
using LibKelvoController::CameraTimings;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Testing::FakeCameraSdk;
using ::testing::IsEmpty;
using TestSupport::errorOf;
namespace Log = LibUtils::Log;

// The third value is the pixel clock that init passes on, as the expected "pixelClock(6, 30, 4)"
// call and the "Setting pixel clock to 30 Mhz" log line show.
constexpr CameraTimings timings{3, 2, 30};
// Status the fake returns from a call armed to fail; it reappears verbatim in the driver's error
// texts, e.g. "error code: 9".
constexpr SdkStatus code = 9;

// Exact call texts init makes on the fake's default model (LE): the pixel clock right after device
// information, the trigger and flash GPIO lines, then left-right mirroring (0x40).
const std::vector<std::string> leInitCalls{
    "numberOfCameras",
    "cameraList(116, zeroed)",
    "openCamera(0x8007)",
    "cameraInformation(64)",
    "deviceInformation(0x2010001, 640)",
    "pixelClock(6, 30, 4)",
    "displayMode(1)",
    "colourMode(27)",
    "colourConverter(27, 8)",
    "triggerMode(0x1001)",
    "io(30, gpio 1, configuration 0x80, parameter 0, 64)",
    "io(30, gpio 2, configuration 0x4, parameter 0, 64)",
    "mirroring(0x40, 1, 0)",
    "blackLevel(4, 0, 4)",
    "gamma(0)",
    "hotPixels(0x0, null, 0)",
    "sensorInformation(64)",
};

// ACP model: no GPIO io calls, the pixel clock moves after the trigger mode, and the mirroring
// flag is 0x8 instead of 0x40.
const std::vector<std::string> acpInitCalls{
    "numberOfCameras",
    "cameraList(116, zeroed)",
    "openCamera(0x8007)",
    "cameraInformation(64)",
    "deviceInformation(0x2010001, 640)",
    "displayMode(1)",
    "colourMode(27)",
    "colourConverter(27, 8)",
    "triggerMode(0x1001)",
    "pixelClock(6, 30, 4)",
    "mirroring(0x8, 1, 0)",
    "blackLevel(4, 0, 4)",
    "gamma(0)",
    "hotPixels(0x0, null, 0)",
    "sensorInformation(64)",
};

// Fixture: `owned` and `fake` are declared before `control`, so the fake is built and referenced
// before any driver can take it.
class CameraControlTest : public ::testing::Test {
 protected:
  // The reference stays valid after camera() moves the unique_ptr, because the heap object itself
  // does not move; it dies only when the driver does.
  CameraControlTest() : owned(std::make_unique<FakeCameraSdk>()), fake(*owned) {}

  CameraControl& camera() {
    // The driver is created lazily, so tests can set typeCharacter, sensor size or failCall on the
    // fake before the driver's constructor runs.
    if (!control) control = std::make_unique<CameraControl>(std::move(owned));
    return *control;
  }

  /// Initialises the driver and forgets the calls and log lines of the initialisation.
  void initialise() {
    ASSERT_TRUE(camera().init(timings).has_value());
    fake.clearCalls();
    // Remembering the record count lets cameraLines() skip the init messages, e.g. the firmware
    // version and mirroring lines.
    logMark = log.records().size();
  }

  /// Camera-channel messages logged since initialise().
  std::vector<std::wstring> cameraLines() const {
    std::vector<std::wstring> lines;
    const auto records = log.records();
    // Starts at logMark and keeps only the camera channel, preserving the order in which messages
    // were logged.
    for (std::size_t i = logMark; i < records.size(); ++i) {
      if (records[i].channel == Log::camera) lines.push_back(records[i].message);
    }
    return lines;
  }

  TestSupport::LogCapture log;
  std::unique_ptr<FakeCameraSdk> owned;
  // Valid only while the driver lives; tests that destroy the driver take fake.journal() first and
  // read that instead of the fake.
  FakeCameraSdk& fake;
  std::unique_ptr<CameraControl> control;
  // Index into log.records() where cameraLines() starts; tests may move it forward themselves, as
  // the setGain test does.
  std::size_t logMark = 0;
};

// ---------------------------------------------------------------------------------------------
// init

TEST_F(CameraControlTest, InitOnTheLeModelConfiguresTheCameraInOrder) {
  ASSERT_TRUE(camera().init(timings).has_value());
  // ElementsAreArray checks both the order and the count, so an extra or reordered SDK call fails
  // the test.
  EXPECT_THAT(fake.texts(), ElementsAreArray(leInitCalls));
  // The log texts are compared verbatim, spelling included, so any change to the driver's messages
  // must be mirrored here.
  EXPECT_THAT(
      log.messages(Log::camera),
      ElementsAre(L"Creating the cameraControl", L"Initilizing camera", L"camera runtime firmware version: 4.3.12",
                  L"Initializing LE camera", L"Setting pixel clock to 30 Mhz", L"Setting left right mirroring"));
}

TEST_F(CameraControlTest, InitOnTheAcpModelSetsThePixelClockLastAndMirrorsUpDown) {
  // 'a' makes the fake report the ACP model; the failure table uses 'b' for the LE path.
  fake.typeCharacter = 'a';
  ASSERT_TRUE(camera().init(timings).has_value());
  EXPECT_THAT(fake.texts(), ElementsAreArray(acpInitCalls));
  EXPECT_THAT(
      log.messages(Log::camera),
      ElementsAre(L"Creating the cameraControl", L"Initilizing camera", L"camera runtime firmware version: 4.3.12",
                  L"Initializing ACP camera", L"Setting pixel clock to 30 Mhz", L"Setting up down mirroring"));
}

TEST_F(CameraControlTest, InitRefusesAnyNumberOfCamerasButOne) {
  // Both zero and two cameras are refused; each count gets its own fake and driver because the
  // fixture's fake can be handed over only once.
  for (const std::int32_t count : {0, 2}) {
    FakeCameraSdk* sdk = nullptr;
    auto owning = std::make_unique<FakeCameraSdk>();
    sdk = owning.get();
    sdk->cameraCount = count;
    CameraControl driver(std::move(owning));
    // The error text starts with the detected count, e.g. "2 camera detected there should be just
    // one".
    EXPECT_EQ(errorOf(driver.init(timings)), std::to_wstring(count) + L" camera detected there should be just one");
    // Init stops right after counting, before the camera list or open call.
    EXPECT_THAT(sdk->roles(), ElementsAre("numberOfCameras"));
  }
}

// One init failure case: the SDK role to fail, which occurrence of that role (1-based), the model
// character, and the expected error text.
struct InitFailure {
  std::string role;
  std::size_t nth;
  char model;
  std::wstring error;
};

// The two io rows distinguish the trigger GPIO (first io call, gpio 1) from the flash GPIO
// (second, gpio 2); pixelClock appears for both models because its position differs between them.
TEST_F(CameraControlTest, EachFailingRoleOfInitGivesItsText) {
  const std::vector<InitFailure> cases{
      {"numberOfCameras", 1, 'b', L"Failed to get the number of cameras"},
      {"cameraList", 1, 'b', L"Failed to get the camera list"},
      {"openCamera", 1, 'b', L"Failed to init the camera"},
      {"cameraInformation", 1, 'b', L"Failed to get camera info"},
      {"deviceInformation", 1, 'b', L"Failed to get device info"},
      {"pixelClock", 1, 'b', L"Failed to set pixel clock"},
      {"pixelClock", 1, 'a', L"Failed to set pixel clock"},
      {"displayMode", 1, 'b', L"Failed to set display mode"},
      {"colourMode", 1, 'a', L"Failed to set color mode"},
      {"colourConverter", 1, 'b', L"Failed to set the 3X3 thingy"},
      {"triggerMode", 1, 'a', L"Failed to set the trigger"},
      {"io", 1, 'b', L"Failed to configure trigger GPIO"},
      {"io", 2, 'b', L"Failed to configure flash GPIO"},
      {"mirroring", 1, 'b', L"Failed to activate the left right mirroring"},
      {"mirroring", 1, 'a', L"Failed to activate the left right mirroring"},
      {"blackLevel", 1, 'b', L"Failed to disable blacklevel"},
      {"gamma", 1, 'b', L"Failed to disable gamma correction"},
      {"hotPixels", 1, 'b', L"Failed to disable hotpixel correction"},
      {"sensorInformation", 1, 'a', L"Failed to get sensor info"},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.role + " #" + std::to_string(failure.nth) + " on model " + failure.model);
    // A fresh fake per case, so the nth count starts from zero and the model setting applies
    // before init.
    auto owning = std::make_unique<FakeCameraSdk>();
    FakeCameraSdk& sdk = *owning;
    sdk.typeCharacter = failure.model;
    sdk.failCall(failure.role, code, failure.nth);
    CameraControl driver(std::move(owning));
    EXPECT_EQ(errorOf(driver.init(timings)), failure.error);
    // No step runs after the failing one.
    EXPECT_EQ(sdk.roles().back(), failure.role);
  }
}

// A successful init is remembered: the second call makes no SDK call and only logs that it is
// already initialised.
TEST_F(CameraControlTest, ASecondInitSucceedsWithoutCallingTheCamera) {
  initialise();
  EXPECT_TRUE(camera().init(timings).has_value());
  EXPECT_THAT(fake.texts(), IsEmpty());
  EXPECT_THAT(cameraLines(), ElementsAre(L"Camera already initialized"));
}

// Regression: an init that failed after opening the camera used to count as done, so a later
// init reported "Camera already initialized" with the camera half configured.
TEST_F(CameraControlTest, InitFailingAfterOpeningConfiguresTheCameraAgainOnTheNextInit) {
  // triggerMode fails after openCamera has succeeded, leaving the camera open but not configured.
  fake.failCall("triggerMode", code);
  EXPECT_EQ(errorOf(camera().init(timings)), L"Failed to set the trigger");
  // The failed init leaves the driver not ready, so capture operations are refused.
  EXPECT_EQ(errorOf(camera().expectImages(1)), L"Camera not ready");
  fake.clearCalls();

  ASSERT_TRUE(camera().init(timings).has_value());
  // The camera stays open: it is configured again, not opened again.
  const std::vector<std::string> configuration(leInitCalls.begin() + 3, leInitCalls.end());
  EXPECT_THAT(fake.texts(), ElementsAreArray(configuration));
  EXPECT_FALSE(log.contains(L"Camera already initialized"));
  // After the repeated configuration the driver accepts a capture sequence again.
  EXPECT_TRUE(camera().expectImages(1).has_value());
}

TEST_F(CameraControlTest, DestroyingTheDriverReleasesTheBuffersAndClosesTheCamera) {
  initialise();
  // Two buffers get registered so that destruction has ids 1 and 2 to free.
  ASSERT_TRUE(camera().expectImages(2).has_value());
  fake.clearCalls();
  // Taken before reset() because destroying the driver also destroys the fake and its call list.
  const auto journal = fake.journal();
  control.reset();
  std::vector<std::string> texts;
  for (const auto& call : *journal) texts.push_back(call.text);
  // Teardown stops the capture and queue and clears the sequence before freeing each buffer id,
  // then closes the camera last.
  EXPECT_THAT(texts, ElementsAre("stopCapture(1)", "exitImageQueue", "clearSequence", "freeBuffer(1)", "freeBuffer(2)",
                                 "closeCamera"));
  EXPECT_EQ(log.messages(Log::camera).back(), L"killing cameraControl");
}

TEST_F(CameraControlTest, DestroyingADriverThatNeverOpenedTheCameraCallsNothing) {
  const auto journal = fake.journal();
  // Creates the driver without init, so it has nothing open to release.
  camera();
  control.reset();
  EXPECT_THAT(*journal, IsEmpty());
  EXPECT_THAT(log.messages(Log::camera), ElementsAre(L"Creating the cameraControl", L"killing cameraControl"));
}

// Regression: these operations used the camera handle before init (no handle was allocated).
TEST_F(CameraControlTest, EveryCameraOperationBeforeInitReportsCameraNotReady) {
  // setGain is not listed: it only checks its range and stores the value, as the gain test below
  // shows.
  const std::vector<std::pair<const char*, std::function<std::wstring()>>> operations{
      {"expectImages", [&] { return errorOf(camera().expectImages(2)); }},
      {"collectImages", [&] { return errorOf(camera().collectImages()); }},
      {"acquireImage", [&] { return errorOf(camera().acquireImage()); }},
      {"getHotPixels", [&] { return errorOf(camera().getHotPixels()); }},
      {"setExposure", [&] { return errorOf(camera().setExposure(100)); }},
      {"applyFlashConfiguration", [&] { return errorOf(camera().applyFlashConfiguration()); }},
      {"logTemperature", [&] { return errorOf(camera().logTemperature()); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(operation(), L"Camera not ready");
  }
  // Refusals happen before any SDK call, so the fake records nothing.
  EXPECT_THAT(fake.texts(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Capture sequences

TEST_F(CameraControlTest, ExpectImagesHandsOverOneBufferPerPictureAndStartsTheCapture) {
  initialise();
  // Even on a fresh driver, a previous sequence is released first (stop, exit queue, clear), then
  // each buffer is registered and added under the id it was given (1, 2, 3), and only then is the
  // queue set up and capture started.
  ASSERT_TRUE(camera().expectImages(3).has_value());
  EXPECT_THAT(fake.texts(),
              ElementsAre("stopCapture(1)", "exitImageQueue", "clearSequence", "setUserBuffer(8, 6, 16) -> 1",
                          "addToSequence(1)", "setUserBuffer(8, 6, 16) -> 2", "addToSequence(2)",
                          "setUserBuffer(8, 6, 16) -> 3", "addToSequence(3)", "initImageQueue(0)", "startCapture(0)"));
  EXPECT_THAT(cameraLines(), ElementsAre(L"Camera must expect 3 images"));
  // Each buffer handed over is first filled with 0x7F, which the fake checks byte by byte.
  for (const auto& buffer : fake.handedBuffers()) EXPECT_TRUE(buffer.filledWith7F);
}

TEST_F(CameraControlTest, BuffersOfALargeSensorHold19BitsPerPixel) {
  // The fake checks every byte of (width × height × 19) / 8 = 7,471,104 for 0x7F; under the
  // address sanitizer a shorter buffer fails there.
  fake.sensorWidth = 2048;
  // Larger than the default 8 × 6 sensor, so the buffer size computation is exercised at a
  // realistic scale.
  fake.sensorHeight = 1536;
  initialise();
  ASSERT_TRUE(camera().expectImages(1).has_value());
  ASSERT_EQ(fake.handedBuffers().size(), 1u);
  EXPECT_TRUE(fake.handedBuffers()[0].filledWith7F);
}

TEST_F(CameraControlTest, CollectImagesConvertsEveryBufferInSequenceOrder) {
  initialise();
  ASSERT_TRUE(camera().expectImages(3).has_value());
  fake.clearCalls();
  // Calls are cleared first so the expectation below covers only collectImages.
  const auto images = camera().collectImages();
  ASSERT_TRUE(images.has_value()) << LibUtils::toString(images.error());
  ASSERT_EQ(images->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*images)[i].width(), 8u);
    EXPECT_EQ((*images)[i].height(), 6u);
    // Type 5 is OpenCV's CV_32FC1: pixels become single-channel floats.
    EXPECT_EQ((*images)[i].type(), 5);
    // Counts are divided by 4095; the fake's second buffer, for instance, shows 200 counts at the
    // last pixel, giving 200 / 4095 ≈ 0.0488, and the order shows buffers come back in sequence
    // order.
    EXPECT_FLOAT_EQ((*images)[i].pixel(Point{7, 5}), static_cast<float>(100.0 * (i + 1) / 4095.0));
  }
  // Collecting stops the capture, asks for the current buffer, then exits the queue.
  EXPECT_THAT(fake.texts(), ElementsAre("stopCapture(1)", "currentBuffer", "exitImageQueue"));
  EXPECT_THAT(cameraLines(), ElementsAre(L"Camera must expect 3 images", L"Camera collecting images"));
}

TEST_F(CameraControlTest, AMissingPictureGivesWrongNumberOfImagesAndKeepsWaiting) {
  initialise();
  // Only two of the three expected pictures arrive.
  fake.imagesArriving = 2;
  ASSERT_TRUE(camera().expectImages(3).has_value());
  EXPECT_EQ(errorOf(camera().collectImages()), L"Wrong number of images acquired");
  // Still capturing: the next sequence discards the waiting one first.
  ASSERT_TRUE(camera().expectImages(3).has_value());
  // The failed collect left the capture running, so the next expectImages discards it before
  // starting over.
  EXPECT_TRUE(log.contains(L"Camera was already waiting for images, discarding them"));
}

TEST_F(CameraControlTest, ExpectingTheSameCountAgainDiscardsTheWaitingPicturesAndReusesTheBuffers) {
  initialise();
  // Repeating the same count takes the discard path, which itself logs "Camera collecting images"
  // before the new sequence starts.
  ASSERT_TRUE(camera().expectImages(4).has_value());
  ASSERT_TRUE(camera().expectImages(4).has_value());

  EXPECT_THAT(cameraLines(),
              ElementsAre(L"Camera must expect 4 images", L"Camera was already waiting for images, discarding them",
                          L"Camera collecting images", L"Camera must expect 4 images"));
  const auto& handed = fake.handedBuffers();
  ASSERT_EQ(handed.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The memory is kept between sequences and only registered again: the second batch of four
    // buffers points at the same memory as the first.
    EXPECT_EQ(handed[i + 4].memory, handed[i].memory) << "buffer " << i;
    // The discarded pictures were written into them; they were refilled before being handed over.
    EXPECT_TRUE(handed[i + 4].filledWith7F) << "buffer " << i;
  }
  // The SDK registrations are released even though the memory is reused.
  EXPECT_THAT(fake.texts(), ::testing::Contains("freeBuffer(4)"));
}

// Regression: an empty sequence compared the filled buffer with the last of no buffers.
TEST_F(CameraControlTest, CollectingAnEmptySequenceGivesNoImages) {
  initialise();
  // Zero pictures is accepted: no buffer is registered, yet capture still starts.
  ASSERT_TRUE(camera().expectImages(0).has_value());
  const auto images = camera().collectImages();
  ASSERT_TRUE(images.has_value()) << LibUtils::toString(images.error());
  EXPECT_THAT(*images, IsEmpty());
}

// One operation failure case: the role, its 1-based occurrence counted from when the failure is
// armed, and the expected error text.
struct OperationFailure {
  std::string role;
  std::size_t nth;
  std::wstring error;
};

void expectFailures(const std::vector<OperationFailure>& cases, const std::function<std::wstring(CameraControl&)>& run,
                    const std::function<void(CameraControl&)>& prepare = {}) {
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.role + " #" + std::to_string(failure.nth));
    auto owning = std::make_unique<FakeCameraSdk>();
    FakeCameraSdk& sdk = *owning;
    CameraControl driver(std::move(owning));
    // Init runs before failCall, so a role used by init (such as io) is counted only from the
    // operation onward.
    ASSERT_TRUE(driver.init(timings).has_value());
    if (prepare) prepare(driver);
    sdk.failCall(failure.role, code, failure.nth);
    EXPECT_EQ(run(driver), failure.error);
  }
}

TEST_F(CameraControlTest, EachFailingRoleOfExpectImagesGivesItsText) {
  // setUserBuffer #2 fails on the second of the two buffers; the release steps at the start of the
  // sequence ignore failures, so their rows expect success.
  expectFailures(
      {
          {"setUserBuffer", 2, L"Failed to pass allocated memory"},
          {"addToSequence", 1, L"Failed to add memory to sequence"},
          {"initImageQueue", 1, L"Failed to init image queue, error code: 9"},
          {"startCapture", 1, L"Failed to start video capture, IDS error: 9"},
          // Releasing the previous buffers ignores what the camera answers.
          {"stopCapture", 1, TestSupport::succeededText},
          {"exitImageQueue", 1, TestSupport::succeededText},
          {"clearSequence", 1, TestSupport::succeededText},
      },
      [](CameraControl& driver) { return errorOf(driver.expectImages(2)); });
}

TEST_F(CameraControlTest, ASequenceIdOutOfOrderIsRefused) {
  // The fake shifts the sequence ids it reports by one, so they no longer match the ids the driver
  // expects.
  fake.sequenceIdOffset = 1;
  initialise();
  EXPECT_EQ(errorOf(camera().expectImages(2)), L"The Sequence ID is not the expected one");
}

TEST_F(CameraControlTest, EachFailingRoleOfCollectImagesGivesItsText) {
  expectFailures(
      {
          {"stopCapture", 1, L"Cannot stop live video, error returned: 9"},
          {"currentBuffer", 1, L"Cannot get current sequence, error returned: 9"},
          {"exitImageQueue", 1, L"Failed to Stop, error code live video: 9"},
      },
      [](CameraControl& driver) { return errorOf(driver.collectImages()); },
      [](CameraControl& driver) { ASSERT_TRUE(driver.expectImages(2).has_value()); });
}

// ---------------------------------------------------------------------------------------------
// acquireImage

TEST_F(CameraControlTest, AcquireImageForcesOneSoftwareTriggeredPicture) {
  initialise();
  // Every pixel is the 12-bit maximum, so the converted pixel is exactly 4095 / 4095 = 1.0.
  fake.pixelValue = [](std::size_t) { return std::uint16_t{4095}; };
  const auto image = camera().acquireImage();
  ASSERT_TRUE(image.has_value()) << LibUtils::toString(image.error());
  EXPECT_EQ(image->pixel(Point{0, 0}), 1.0);
  // Builds a one-buffer sequence like expectImages(1), triggers it in software, waits up to 10000
  // for the picture, unlocks the buffer, then stops the capture and exits the queue.
  EXPECT_THAT(fake.texts(),
              ElementsAre("stopCapture(1)", "exitImageQueue", "clearSequence", "setUserBuffer(8, 6, 16) -> 1",
                          "addToSequence(1)", "initImageQueue(0)", "startCapture(0)", "softwareTrigger",
                          "waitForImage(10000)", "unlockBuffer(1, null)", "stopCapture(1)", "exitImageQueue"));
  EXPECT_THAT(cameraLines(), ElementsAre(L"Forcing camera to acquire an image"));
}

TEST_F(CameraControlTest, EachFailingRoleOfAcquireImageGivesItsText) {
  // The first stopCapture and exitImageQueue belong to the release at the start and are ignored,
  // so the failing rows are the second ones, after the picture; setup failures are prefixed
  // "Unable to allocate image: ".
  expectFailures(
      {
          {"setUserBuffer", 1, L"Unable to allocate image: Failed to pass allocated memory"},
          {"addToSequence", 1, L"Unable to allocate image: Failed to add memory to sequence"},
          {"initImageQueue", 1, L"Unable to allocate image: Failed to init image queue, error code: 9"},
          {"startCapture", 1, L"Failed start the capture, error code: 9"},
          {"softwareTrigger", 1, L"Failed to force trigger, error code: 9"},
          {"unlockBuffer", 1, L"Failed to unlock sequence buffer, error code: 9"},
          {"stopCapture", 2, L"Failed to Stop, error code live video: 9"},
          {"exitImageQueue", 2, L"Failed to exit image queue, error code: 9"},
      },
      [](CameraControl& driver) { return errorOf(driver.acquireImage()); });
}

TEST_F(CameraControlTest, AcquireImageLeavesAWaitingSequenceWaiting) {
  initialise();
  // The driver's waiting state survives a forced picture: the following expectImages still reports
  // discarding the earlier sequence.
  ASSERT_TRUE(camera().expectImages(2).has_value());
  ASSERT_TRUE(camera().acquireImage().has_value());
  ASSERT_TRUE(camera().expectImages(2).has_value());
  EXPECT_TRUE(log.contains(L"Camera was already waiting for images, discarding them"));
}

TEST_F(CameraControlTest, AFailedWaitReportsTheCapturesStatusCounters) {
  initialise();
  // One non-zero capture counter; its index and value are quoted in the error text.
  fake.captureCounters[162] = 3;
  fake.failCall("waitForImage", code);
  EXPECT_EQ(errorOf(camera().acquireImage()),
            L"Failed to wait for image, error code: 9 camera status error: error i: 162  val : 3 -- This is probably a "
            L"frame dropping");
}

TEST_F(CameraControlTest, AFailedWaitListsEveryNonZeroCounterWithoutSeparators) {
  initialise();
  fake.captureCounters[0] = 1;
  // A value of 70000 checks that the counter is printed in full.
  fake.captureCounters[255] = 70000;
  fake.failCall("waitForImage", code);
  EXPECT_EQ(errorOf(camera().acquireImage()),
            L"Failed to wait for image, error code: 9 camera status error: error i: 0  val : 1 -- This is probably a "
            L"frame droppingerror i: 255  val : 70000 -- This is probably a frame dropping");
  // After the failed wait: the status, then the capture is stopped; nothing else.
  const auto texts = fake.texts();
  ASSERT_GE(texts.size(), 3u);
  // A failed wait reads the capture status, then stops the capture; it does not exit the queue.
  EXPECT_THAT(std::vector<std::string>(texts.end() - 3, texts.end()),
              ElementsAre("waitForImage(10000)", "captureStatus(2, 1088)", "stopCapture(1)"));
}

TEST_F(CameraControlTest, AFailedWaitWithoutCaptureStatusLogsWhyTheStatusIsEmpty) {
  initialise();
  fake.failCall("waitForImage", code);
  // When the status cannot be read, the error ends in an empty status, and the status code (11)
  // goes only to the log.
  fake.failCall("captureStatus", 11);
  EXPECT_EQ(errorOf(camera().acquireImage()), L"Failed to wait for image, error code: 9 camera status error: ");
  EXPECT_THAT(cameraLines(),
              ElementsAre(L"Forcing camera to acquire an image", L"failed to get capture status. Error code: 11"));
}

TEST_F(CameraControlTest, AFailedWaitAndAFailedStopGiveTheStatusAndTheStopCode) {
  initialise();
  fake.captureCounters[4] = 2;
  fake.failCall("waitForImage", code);
  // Failing the second stopCapture hits the stop after the wait, since the first one belongs to
  // the initial release.
  fake.failCall("stopCapture", 12, 2);
  // With both failures, the error is the status entries, then " :", then the stop text with its
  // code 12; the "Failed to wait" prefix does not appear.
  EXPECT_EQ(errorOf(camera().acquireImage()),
            L"error i: 4  val : 2 -- This is probably a frame dropping :Failed to Stop, error code live video: 12");
}

// ---------------------------------------------------------------------------------------------
// Hot pixels, exposure, gain, flash, temperature

TEST_F(CameraControlTest, HotPixelsAreMappedIntoImageCoordinatesInTheCamerasOrder) {
  fake.sensorWidth = 2048;
  fake.sensorHeight = 1536;
  // One call asks how many hot pixels there are (0x8107) and a second fetches the list (0x8108).
  fake.cameraHotPixels = {{5, 7}, {2000, 3}};
  initialise();
  const auto le = camera().getHotPixels();
  ASSERT_TRUE(le.has_value()) << LibUtils::toString(le.error());
  // LE maps x to width - x + 2 and keeps y: 2048 - 5 + 2 = 2045, 2048 - 2000 + 2 = 50.
  EXPECT_THAT(*le, ElementsAre(Point{2045, 7}, Point{50, 3}));
  EXPECT_THAT(fake.texts(), ElementsAre("hotPixels(0x8107, 4)", "hotPixels(0x8108, 10)"));
  EXPECT_THAT(cameraLines(), ElementsAre(L"Getting camera hotpixels"));

  auto owning = std::make_unique<FakeCameraSdk>();
  owning->typeCharacter = 'a';
  owning->sensorWidth = 2048;
  owning->sensorHeight = 1536;
  owning->cameraHotPixels = {{5, 7}};
  CameraControl acp(std::move(owning));
  ASSERT_TRUE(acp.init(timings).has_value());
  const auto mapped = acp.getHotPixels();
  ASSERT_TRUE(mapped.has_value());
  // ACP keeps x and maps y to height - y: 1536 - 7 = 1529.
  EXPECT_THAT(*mapped, ElementsAre(Point{5, 1529}));
}

TEST_F(CameraControlTest, HotPixelFailuresGiveTheirTexts) {
  expectFailures(
      {
          {"hotPixels", 1, L"Failed to get the number of hotpixels, error code: 9"},
          {"hotPixels", 2, L"Failed to get hotpixel list, error code: 9"},
      },
      [](CameraControl& driver) { return errorOf(driver.getHotPixels()); });

  fake.cameraHotPixels = {{1, 1}, {2, 2}};
  // The fake reports one hot pixel in the count but lists two, and the driver refuses the
  // mismatch.
  fake.hotPixelListCount = 1;
  initialise();
  EXPECT_EQ(errorOf(camera().getHotPixels()), L"Non-matching sizes for hotpixel list");
}

TEST_F(CameraControlTest, SetExposureSwitchesLongExposureOnAndAppliesTheStoredGain) {
  initialise();
  ASSERT_TRUE(camera().setExposure(250).has_value());
  // Long exposure mode is switched on before the time is set, and the stored gain (100) and gain
  // boost (on) follow every exposure change.
  EXPECT_THAT(fake.texts(), ElementsAre("exposure(18, 1, 4)", "exposure(12, 250.000000, 8)",
                                        "hardwareGain(100, -1, -1, -1)", "gainBoost(1)"));
  EXPECT_THAT(cameraLines(), ElementsAre(L"Setting camera exposure time to 250.000000 ms",
                                         L"Setting camera hardware gain to 100", L"Setting gain boost to  1"));
}

TEST_F(CameraControlTest, SetGainIsAppliedByTheNextSetExposure) {
  initialise();
  // 101 is outside the accepted range: it is refused, nothing is stored and no SDK call is made.
  EXPECT_EQ(errorOf(camera().setGain(101, false)), L"Hardware Gain in the wrong range");
  EXPECT_THAT(fake.texts(), IsEmpty());
  ASSERT_TRUE(camera().setExposure(1013).has_value());
  // The refused 101 left the stored gain at 100.
  EXPECT_THAT(fake.texts(), ::testing::Contains("hardwareGain(100, -1, -1, -1)"));
  EXPECT_THAT(fake.texts(), ::testing::Contains("gainBoost(1)"));

  ASSERT_TRUE(camera().setGain(100, false).has_value());
  // setGain only stores its values; the last call wins, so 42 with boost off is what the next
  // setExposure applies.
  ASSERT_TRUE(camera().setGain(42, false).has_value());
  logMark = log.records().size();
  // Fractional exposures pass through as given (0.5 ms).
  ASSERT_TRUE(camera().setExposure(0.5).has_value());
  EXPECT_THAT(cameraLines(), ElementsAre(L"Setting camera exposure time to 0.500000 ms",
                                         L"Setting camera hardware gain to 42", L"Setting gain boost to  0"));
}

TEST_F(CameraControlTest, EachFailingRoleOfSetExposureGivesItsText) {
  // Roles are checked in call order: long-exposure mode, exposure time, hardware gain, gain boost.
  expectFailures(
      {
          {"exposure", 1, L"'successfully'Failed to set long exposure timemode"},
          {"exposure", 2, L"Couldn't set exposure time"},
          {"hardwareGain", 1, L"Couldn't set gain, error: 9"},
          {"gainBoost", 1, L"Couldn't set GainBoost, error: 9"},
      },
      [](CameraControl& driver) { return errorOf(driver.setExposure(10)); });
}

TEST_F(CameraControlTest, ApplyFlashConfigurationSetsLowActiveFlashAndReappliesTheGlobalParameters) {
  initialise();
  ASSERT_TRUE(camera().applyFlashConfiguration().has_value());
  // Five io calls in order, matching the failure texts below: set low-active flash mode, read the
  // mode back, set the flash parameters, read the global parameters, apply them.
  EXPECT_THAT(fake.texts(),
              ElementsAre("io(20, [1], 4)", "io(19, 4)", "io(18, [0, 0], 8)", "io(11, 8)", "io(12, [5, 100], 8)"));
  EXPECT_THAT(cameraLines(), ElementsAre(L"Applying flash configuration to camera"));
}

TEST_F(CameraControlTest, EachFailingRoleOfApplyFlashConfigurationGivesItsText) {
  // The nth io call after init identifies the step, since init's own io calls happen before the
  // failure is armed.
  expectFailures(
      {
          {"io", 1, L"Couldn't set flash mode to Low active"},
          {"io", 2, L"Failed to get Flash mode"},
          {"io", 3, L"Failed to set Flash param"},
          {"io", 4, L"Couldn't get flash global params"},
          {"io", 5, L"Failed to apply Flash global params"},
      },
      [](CameraControl& driver) { return errorOf(driver.applyFlashConfiguration()); });
}

TEST_F(CameraControlTest, LogTemperatureDecodesTheTemperatureWord) {
  initialise();
  ASSERT_TRUE(camera().logTemperature().has_value());
  // The temperature is read through deviceInformation and printed with a decimal comma, at info
  // severity.
  EXPECT_THAT(cameraLines(), ElementsAre(L"Camera temperature: 45,3"));
  EXPECT_EQ(log.records().back().severity, Log::info);

  // The same role failing on the temperature read yields only the generic text, without the code.
  fake.failCall("deviceInformation", code);
  EXPECT_EQ(errorOf(camera().logTemperature()), L"Failed to get temperature");
}

TEST_F(CameraControlTest, TheDefaultDriverFindsNoCameraOnThisPlatform) {
  // Default construction uses the driver's own SDK rather than a fake; here it reports zero
  // cameras, so init gives the count error.
  CameraControl driver;
  EXPECT_EQ(errorOf(driver.init(timings)), L"0 camera detected there should be just one");
}

}  // namespace
}  // namespace Ondara::LibHal
