#include "sim/SimulatedCamera.h"

#include "OneWayGate.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace Ondara::Sim {
namespace {

using Defines = LibHal::CameraSdkDefines;
using LibHal::CameraHandle;

/// A small sensor keeps these tests quick; the pictures' content is FrameRendererTest's business.
SimulatedInstrumentModel smallModel() {
  SimulatedInstrumentModel model;
  model.camera.sensorWidth = 160;
  model.camera.sensorHeight = 128;
  return model;
}

class SimulatedCameraTest : public ::testing::Test {
 protected:
  explicit SimulatedCameraTest(SimulatedCameraSettings settings = shortWaits())
      : camera(FrameRenderer(smallModel(), SyntheticChip()), std::move(settings)) {}

  static SimulatedCameraSettings shortWaits() {
    SimulatedCameraSettings settings;
    settings.longestImageWait = std::chrono::milliseconds(20);
    return settings;
  }

  void open() {
    handle = 1 | Defines::deviceIdFlag;
    ASSERT_EQ(camera.openCamera(handle), Defines::success);
  }

  void configureTrigger() {
    ASSERT_EQ(camera.triggerMode(handle, Defines::hardwareTriggerMode), Defines::success);
    std::array<std::uint8_t, Defines::gpioRecordSize> gpio{};
    Defines::writeUint32(gpio.data(), Defines::gpioNumberOffset, Defines::triggerGpio);
    Defines::writeUint32(gpio.data(), Defines::gpioConfigurationOffset, Defines::gpioTriggerInput);
    ASSERT_EQ(camera.io(handle, Defines::ioConfigureGpio, gpio.data(), Defines::gpioRecordSize), Defines::success);
  }

  /// Hands over count buffers, activates the queue and starts the capture, as the driver does.
  void arm(std::size_t count) {
    buffers.assign(count, std::vector<std::uint8_t>(160 * 128 * 19 / 8, 0x7F));
    for (std::size_t i = 0; i < count; ++i) {
      std::int32_t id = 0;
      ASSERT_EQ(camera.setUserBuffer(handle, 160, 128, 16, buffers[i].data(), id), Defines::success);
      ASSERT_EQ(id, static_cast<std::int32_t>(i + 1));
      ASSERT_EQ(camera.addToSequence(handle, buffers[i].data(), id), Defines::success);
    }
    ASSERT_EQ(camera.initImageQueue(handle, 0), Defines::success);
    ASSERT_EQ(camera.startCapture(handle, Defines::doNotWait), Defines::success);
  }

  std::uint8_t* lastFilled() {
    std::int32_t number = 0;
    std::uint8_t* current = nullptr;
    std::uint8_t* last = nullptr;
    EXPECT_EQ(camera.currentBuffer(handle, number, current, last), Defines::success);
    return last;
  }

  FlashEvent flash(std::uint32_t channel) const {
    const auto& model = camera.renderer().model();
    return FlashEvent{model.opticsTargetUm(21.5), model.trayTargetUm(12.0), 1000, channel, 50};
  }

  SimulatedCamera camera;
  CameraHandle handle = 0;
  std::vector<std::vector<std::uint8_t>> buffers;
};

TEST_F(SimulatedCameraTest, FlashesFillTheSequenceInOrderWithTheirPictures) {
  open();
  configureTrigger();
  arm(3);
  for (std::uint32_t channel = 0; channel < 3; ++channel) camera.onFlash(flash(channel));
  EXPECT_EQ(lastFilled(), buffers[2].data());
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    const cv::Mat expected = camera.renderer().renderFlash(flash(channel), camera.sensorSettings(), channel);
    EXPECT_EQ(std::memcmp(buffers[channel].data(), expected.data, expected.total() * 2), 0) << "buffer " << channel;
    // Nothing is written beyond the picture's 16-bit words.
    EXPECT_EQ(buffers[channel][expected.total() * 2], 0x7F);
  }
  EXPECT_EQ(camera.statusCounter(0), 0u);
}

// The board's flashes are read out on the camera's own thread, so the board goes on answering its
// line while pictures render; each flash still takes its buffer at once, and a waiting stop returns
// once every picture is stored.
TEST_F(SimulatedCameraTest, BoardFlashesTakeTheirBuffersAtOnceAndAWaitingStopWaitsForTheReadOut) {
  open();
  configureTrigger();
  arm(3);
  const FlashListener listener = camera.flashListener();
  for (std::uint32_t channel = 0; channel < 3; ++channel) listener(flash(channel));
  EXPECT_EQ(camera.framesTaken(), 3u);
  ASSERT_EQ(camera.stopCapture(handle, Defines::waitForEnd), Defines::success);
  EXPECT_EQ(lastFilled(), buffers[2].data());
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    const cv::Mat expected = camera.renderer().renderFlash(flash(channel), camera.sensorSettings(), channel);
    EXPECT_EQ(std::memcmp(buffers[channel].data(), expected.data, expected.total() * 2), 0) << "buffer " << channel;
  }
  // A flash the camera does not wait for is counted as it comes.
  listener(flash(0));
  EXPECT_EQ(camera.statusCounter(0), 1u);
}

/// A camera whose read-out runs what the test puts in beforeEachReadOut before each picture, and
/// whose waiting stop leaves the pictures to the read-out, giving up on one that has stalled.
class SimulatedCameraReadOutTest : public SimulatedCameraTest {
 protected:
  SimulatedCameraReadOutTest() : SimulatedCameraTest(heldReadOut(this)) {}

  static SimulatedCameraSettings heldReadOut(SimulatedCameraReadOutTest* test) {
    SimulatedCameraSettings settings = shortWaits();
    settings.stalledReadoutWait = std::chrono::milliseconds(1000);
    settings.beforeReadOut = [test] { test->beforeEachReadOut(); };
    return settings;
  }

  /// Set before the first flash; the read-out thread reads it only after a flash.
  std::function<void()> beforeEachReadOut = [] {};
};

// A read-out slower in all than the longest read-out wait, but storing a picture well within it
// each time (rendering under a sanitizer on a loaded machine): the stop waits for the last one.
TEST_F(SimulatedCameraReadOutTest, AWaitingStopWaitsForASlowReadOutWhileItKeepsStoringPictures) {
  beforeEachReadOut = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  open();
  configureTrigger();
  arm(6);
  const FlashListener listener = camera.flashListener();
  for (std::uint32_t channel = 0; channel < 6; ++channel) listener(flash(channel));
  ASSERT_EQ(camera.stopCapture(handle, Defines::waitForEnd), Defines::success);
  EXPECT_EQ(lastFilled(), buffers[5].data());
}

// A read-out that stores nothing has stalled: the stop gives up after the longest read-out wait,
// and the driver then finds the sequence short.
TEST_F(SimulatedCameraReadOutTest, AWaitingStopGivesUpOnAStalledReadOut) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  beforeEachReadOut = [released] { released.wait(); };
  open();
  configureTrigger();
  arm(2);
  const FlashListener listener = camera.flashListener();
  listener(flash(0));
  EXPECT_EQ(camera.stopCapture(handle, Defines::waitForEnd), Defines::success);
  EXPECT_EQ(lastFilled(), nullptr);
  release.set_value();
  // The late picture is still stored, before the buffers go.
  EXPECT_EQ(camera.stopCapture(handle, Defines::waitForEnd), Defines::success);
  EXPECT_EQ(lastFilled(), buffers[0].data());
}

/// A camera whose read-out is held before its first picture until the test lets it go: a read-out
/// slower than any wall-clock wait, as rendering a full picture under a sanitizer on a loaded
/// machine can be. The hold is bounded so that a camera which waits for it fails the test instead
/// of hanging it.
class SimulatedCameraHeldReadOutTest : public SimulatedCameraTest {
 protected:
  SimulatedCameraHeldReadOutTest() : SimulatedCameraHeldReadOutTest(std::make_shared<TestSupport::OneWayGate>()) {}
  ~SimulatedCameraHeldReadOutTest() override {
    // The buffers go before the camera: closed, it writes no late picture into them.
    (void)camera.closeCamera(handle);
    readOutGate->open();
  }

  /// Stops the capture with a waiting stop on another thread and waits for it to return; false
  /// when it has not returned while the read-out is still held.
  bool waitingStopReturns() {
    auto stop = std::async(std::launch::async, [this] { return camera.stopCapture(handle, Defines::waitForEnd); });
    const bool returned = stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) readOutGate->open();
    EXPECT_EQ(stop.get(), Defines::success);
    return returned;
  }

 private:
  explicit SimulatedCameraHeldReadOutTest(std::shared_ptr<TestSupport::OneWayGate> gate)
      : SimulatedCameraTest(heldReadOut(gate)), readOutGate(std::move(gate)) {}

  static SimulatedCameraSettings heldReadOut(std::shared_ptr<TestSupport::OneWayGate> gate) {
    SimulatedCameraSettings settings = shortWaits();
    settings.beforeReadOut = [gate = std::move(gate)] { (void)gate->waitOpen(std::chrono::minutes(2)); };
    return settings;
  }

  std::shared_ptr<TestSupport::OneWayGate> readOutGate;
};

// Every flash took its buffer; however long the read-out of their pictures takes, the waiting stop
// returns with each of them stored, in flash order, and queued once.
TEST_F(SimulatedCameraHeldReadOutTest, AWaitingStopStoresEveryFlashedPictureHoweverLongTheReadOutTakes) {
  open();
  configureTrigger();
  arm(3);
  const FlashListener listener = camera.flashListener();
  for (std::uint32_t channel = 0; channel < 3; ++channel) listener(flash(channel));
  ASSERT_TRUE(waitingStopReturns());
  EXPECT_EQ(lastFilled(), buffers[2].data());
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    const cv::Mat expected = camera.renderer().renderFlash(flash(channel), camera.sensorSettings(), channel);
    EXPECT_EQ(std::memcmp(buffers[channel].data(), expected.data, expected.total() * 2), 0) << "buffer " << channel;
    std::uint8_t* picture = nullptr;
    std::int32_t id = 0;
    ASSERT_EQ(camera.waitForImage(handle, 0, picture, id), Defines::success);
    EXPECT_EQ(id, static_cast<std::int32_t>(channel + 1));
  }
  EXPECT_EQ(camera.statusCounter(1), 0u);
}

TEST_F(SimulatedCameraTest, AFlashWithoutARunningCaptureOrHardwareTriggerIsDropped) {
  open();
  arm(2);
  camera.onFlash(flash(0));  // trigger mode and trigger input not yet configured
  EXPECT_EQ(lastFilled(), nullptr);
  configureTrigger();
  ASSERT_EQ(camera.stopCapture(handle, Defines::waitForEnd), Defines::success);
  camera.onFlash(flash(0));
  EXPECT_EQ(lastFilled(), nullptr);
  EXPECT_EQ(camera.statusCounter(0), 2u);
  EXPECT_EQ(camera.framesTaken(), 0u);

  ASSERT_EQ(camera.startCapture(handle, Defines::doNotWait), Defines::success);
  camera.onFlash(flash(0));
  EXPECT_EQ(lastFilled(), buffers[0].data());
}

TEST_F(SimulatedCameraTest, ASequenceWrapsAndCountsThePictureItWritesOver) {
  open();
  configureTrigger();
  arm(2);
  for (int i = 0; i < 3; ++i) camera.onFlash(flash(1));
  EXPECT_EQ(lastFilled(), buffers[0].data());
  EXPECT_EQ(camera.statusCounter(1), 1u);
}

TEST_F(SimulatedCameraTest, ASoftwareTriggerQueuesADarkPicture) {
  open();
  arm(1);
  ASSERT_EQ(camera.softwareTrigger(handle), Defines::success);
  std::uint8_t* picture = nullptr;
  std::int32_t id = 0;
  ASSERT_EQ(camera.waitForImage(handle, 10000, picture, id), Defines::success);
  EXPECT_EQ(picture, buffers[0].data());
  EXPECT_EQ(id, 1);
  const cv::Mat expected = camera.renderer().renderDark(camera.sensorSettings(), 0);
  EXPECT_EQ(std::memcmp(picture, expected.data, expected.total() * 2), 0);
  // Only one picture was taken: the next wait runs out.
  EXPECT_EQ(camera.waitForImage(handle, 10000, picture, id), Defines::timedOut);
}

TEST_F(SimulatedCameraTest, AWaitForAPictureThatNeverComesTimesOut) {
  open();
  arm(1);
  std::uint8_t* picture = buffers[0].data();
  std::int32_t id = 0;
  EXPECT_EQ(camera.waitForImage(handle, 10000, picture, id), Defines::timedOut);
  ASSERT_EQ(camera.exitImageQueue(handle), Defines::success);
  EXPECT_EQ(camera.waitForImage(handle, 10000, picture, id), Defines::notReady);
}

TEST_F(SimulatedCameraTest, ExposuresAboveOneSecondNeedLongExposure) {
  open();
  double milliseconds = 1013.0;
  EXPECT_EQ(camera.exposure(handle, Defines::exposureSet, &milliseconds, sizeof milliseconds),
            Defines::invalidParameter);
  std::int32_t on = 1;
  ASSERT_EQ(camera.exposure(handle, Defines::exposureLongMode, &on, sizeof on), Defines::success);
  EXPECT_EQ(camera.exposure(handle, Defines::exposureSet, &milliseconds, sizeof milliseconds), Defines::success);
  EXPECT_EQ(camera.sensorSettings().exposureMs, 1013.0);
}

TEST_F(SimulatedCameraTest, OnlyTheOpenedCameraAnswers) {
  std::int32_t count = 0;
  ASSERT_EQ(camera.numberOfCameras(count), Defines::success);
  EXPECT_EQ(count, 1);
  std::array<std::uint8_t, 64> record{};
  EXPECT_EQ(camera.cameraInformation(1, record.data(), 64), Defines::invalidHandle);
  CameraHandle wrongDevice = 2 | Defines::deviceIdFlag;
  EXPECT_EQ(camera.openCamera(wrongDevice), Defines::noCamera);
  open();
  EXPECT_EQ(handle, 1u);
  CameraHandle again = 1 | Defines::deviceIdFlag;
  EXPECT_EQ(camera.openCamera(again), Defines::alreadyOpen);
  EXPECT_EQ(camera.cameraInformation(handle + 1, record.data(), 64), Defines::invalidHandle);
  EXPECT_EQ(camera.cameraInformation(handle, record.data(), 64), Defines::success);
  EXPECT_EQ(record[Defines::cameraTypeOffset], 'b');
  ASSERT_EQ(camera.closeCamera(handle), Defines::success);
  EXPECT_EQ(camera.cameraInformation(handle, record.data(), 64), Defines::invalidHandle);
}

TEST_F(SimulatedCameraTest, AWaitingStopReturnsOnceAFlashInProgressIsStored) {
  open();
  configureTrigger();
  arm(4);
  // The board fires on its own thread while the driver stops the capture.
  std::thread board([this] {
    for (std::uint32_t channel = 0; channel < 4; ++channel) camera.onFlash(flash(channel));
  });
  ASSERT_EQ(camera.stopCapture(handle, Defines::waitForEnd), Defines::success);
  const std::uint64_t taken = camera.framesTaken();
  std::uint8_t* const last = lastFilled();
  board.join();
  // Whatever was taken before the stop is complete when the stop returns; nothing after it.
  EXPECT_EQ(camera.framesTaken(), taken);
  EXPECT_EQ(last, taken == 0 ? nullptr : buffers[taken - 1].data());
  EXPECT_EQ(camera.statusCounter(0), 4u - taken);
}

}  // namespace
}  // namespace Ondara::Sim
