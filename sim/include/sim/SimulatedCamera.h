#pragma once

#include "sim/FlashEvent.h"
#include "sim/FrameRenderer.h"

#include <hal/ICameraSdk.h>
#include <libutils/OwnedThread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Ondara::Sim {

struct SimulatedCameraSettings {
  /// What "number of cameras" reports (0 or 2 show the driver's refusals).
  std::int32_t cameraCount = 1;
  std::uint32_t deviceId = 1;
  /// The handle that opening hands back.
  LibHal::CameraHandle handle = 1;
  /// Runtime firmware 4.95.12.
  std::uint32_t firmwareVersion = (4u << 24) | (95u << 16) | 12u;
  /// 38.2 degrees Celsius as the camera encodes it.
  std::uint16_t temperatureWord = 0x0262;
  /// The longest a wait for a picture lasts, whatever the caller asks; tests shorten it.
  std::chrono::milliseconds longestImageWait{10000};
  /// Unset, as the camera is built: a waiting stop returns with every picture whose flash came
  /// before it stored, however slow the read-out (rendering under a sanitizer on a loaded machine
  /// takes seconds a picture); it draws those the read-out has not stored yet itself. Set: the stop
  /// leaves them to the read-out and gives up once that has stored nothing for this long, as a
  /// stalled read-out would make it; for tests of a driver that finds its sequence short.
  std::optional<std::chrono::milliseconds> stalledReadoutWait;
  /// Runs on the read-out thread before each flash's picture is rendered; tests slow or hold the
  /// read-out with it.
  std::function<void()> beforeReadOut;
};

/// The camera of the simulated instrument, seen through the camera SDK interface.
///
/// Armed with a sequence of buffers and a running capture, it fills the next buffer of the
/// sequence (a ring) each time the simulated MCU1 board fires a flash, with the picture
/// FrameRenderer renders for that flash; a software trigger fills it with a dark picture. A flash
/// that comes while no capture runs, or while the camera does not wait for its hardware trigger
/// (trigger mode, and on the LE model the trigger input), is dropped, and a missing flash leaves
/// the sequence short, as with the real camera. Pictures enter the image queue when it is active.
///
/// Capture status counters: 0 counts triggers that found no capture running, 1 pictures written
/// over an unread earlier one when the sequence wraps, 2 pictures that could not be rendered.
///
/// Thread safety: every operation may be called from any thread; flashes come on the board's
/// thread while the driver works on its own. A picture is rendered outside the camera's lock.
/// onFlash and a software trigger return once the picture is stored; a flash through
/// flashListener() takes its buffer at once and leaves the rendering to the camera's read-out
/// thread, as a real camera reads its sensor out while the board goes on with its work. A picture
/// depends only on its flash, the sensor settings it was taken with and its frame number, so a
/// waiting stop draws every picture still owed in its own thread rather than wait for another
/// one: whoever finishes a picture first stores it, and the other drawing is dropped. The owner
/// must stop the flashes before destroying the camera.
class SimulatedCamera : public LibHal::ICameraSdk {
 public:
  explicit SimulatedCamera(FrameRenderer renderer, SimulatedCameraSettings settings = {});

  /// One flash of the simulated MCU1 board's scan action.
  void onFlash(const FlashEvent& flash);
  /// A listener for the board: the flash takes the next buffer at once (as the sensor's exposure
  /// does) and the picture is rendered on the camera's read-out thread, in flash order, so the
  /// board answers its line meanwhile. The camera must outlive the listener.
  FlashListener flashListener();

  const FrameRenderer& renderer() const { return frames; }
  /// The settings the next picture is taken with.
  SensorSettings sensorSettings() const;
  /// Pictures rendered so far; the next one is rendered with this frame number.
  std::uint64_t framesTaken() const;
  std::uint32_t statusCounter(std::size_t index) const;

  using CameraHandle = LibHal::CameraHandle;
  using SdkStatus = LibHal::SdkStatus;

  SdkStatus numberOfCameras(std::int32_t& count) override;
  SdkStatus cameraList(std::uint8_t* list, std::uint32_t size) override;
  SdkStatus openCamera(CameraHandle& handle) override;
  SdkStatus closeCamera(CameraHandle handle) override;
  SdkStatus cameraInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) override;
  SdkStatus deviceInformation(CameraHandle handle, std::uint32_t command, std::uint8_t* record,
                              std::uint32_t size) override;
  SdkStatus sensorInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) override;
  SdkStatus pixelClock(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override;
  SdkStatus displayMode(CameraHandle handle, std::int32_t mode) override;
  SdkStatus colourMode(CameraHandle handle, std::int32_t mode) override;
  SdkStatus colourConverter(CameraHandle handle, std::int32_t colourMode, std::int32_t conversion) override;
  SdkStatus triggerMode(CameraHandle handle, std::int32_t mode) override;
  SdkStatus io(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) override;
  SdkStatus mirroring(CameraHandle handle, std::int32_t effect, std::int32_t enable, std::int32_t reserved) override;
  SdkStatus blackLevel(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override;
  SdkStatus gamma(CameraHandle handle, std::int32_t mode) override;
  SdkStatus hotPixels(CameraHandle handle, std::uint32_t mode, void* buffer, std::uint32_t size) override;
  SdkStatus setUserBuffer(CameraHandle handle, std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                          std::uint8_t* buffer, std::int32_t& id) override;
  SdkStatus addToSequence(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) override;
  SdkStatus clearSequence(CameraHandle handle) override;
  SdkStatus freeBuffer(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) override;
  SdkStatus initImageQueue(CameraHandle handle, std::int32_t mode) override;
  SdkStatus exitImageQueue(CameraHandle handle) override;
  SdkStatus startCapture(CameraHandle handle, std::int32_t wait) override;
  SdkStatus stopCapture(CameraHandle handle, std::int32_t wait) override;
  SdkStatus softwareTrigger(CameraHandle handle) override;
  SdkStatus waitForImage(CameraHandle handle, std::uint32_t timeoutMs, std::uint8_t*& buffer,
                         std::int32_t& imageId) override;
  SdkStatus unlockBuffer(CameraHandle handle, std::int32_t imageId, std::uint8_t* buffer) override;
  SdkStatus captureStatus(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) override;
  SdkStatus currentBuffer(CameraHandle handle, std::int32_t& number, std::uint8_t*& current,
                          std::uint8_t*& last) override;
  SdkStatus exposure(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override;
  SdkStatus hardwareGain(CameraHandle handle, std::int32_t master, std::int32_t red, std::int32_t green,
                         std::int32_t blue) override;
  SdkStatus gainBoost(CameraHandle handle, std::int32_t mode) override;

 private:
  /// A sensor hot pixel as the camera's hot-pixel list gives it.
  std::pair<std::uint16_t, std::uint16_t> reportedHotPixel(const FrameRenderer::HotPixel& pixel) const;
  struct Buffer {
    std::uint8_t* memory;
    std::int32_t width;
    std::int32_t height;
  };
  /// A picture whose buffer is taken: everything it is drawn from.
  struct Exposure {
    std::int32_t id;
    std::uint64_t frameNumber;
    SensorSettings sensor;
    /// Nothing for a dark picture.
    std::optional<FlashEvent> flash;
  };
  using Lock = std::unique_lock<std::mutex>;

  /// Takes a dark picture. It is rendered without the lock held.
  void takeDarkPicture();
  /// The exposure of a hardware-triggered flash, or nothing when the camera does not wait for one
  /// (counted); the picture is then owed.
  std::optional<Exposure> exposeToFlash(const Lock& lock, const FlashEvent& flash);
  /// The next buffer of the sequence exposed, the picture owed; nothing when no capture runs
  /// (counted).
  std::optional<Exposure> expose(const Lock& lock, const std::optional<FlashEvent>& flash);
  /// Renders the picture and stores it unless another thread stored it first.
  void draw(const Exposure& exposure);
  void queueReadOut(const FlashEvent& flash);
  void readOutPictures(const LibUtils::StopToken& token);
  /// The owed picture the read-out thread draws next; nothing when none is queued or the next one
  /// is no longer owed.
  std::optional<Exposure> nextReadOut();
  bool owes(std::uint64_t frameNumber) const;
  /// Waits for the read-out to store the pictures owed; gives up once it stored none for the wait.
  void waitForReadOut(Lock& lock, std::chrono::milliseconds stalledWait);
  void store(const Exposure& exposure, const cv::Mat& picture);
  bool waitsForHardwareTrigger(const Lock& lock) const;
  SdkStatus checkHandle(const Lock& lock, CameraHandle handle) const;
  void invalidatePictures(const Lock& lock);

  FrameRenderer frames;
  SimulatedCameraSettings settings;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  SensorSettings sensor;
  bool longExposure = false;
  std::int32_t trigger = 0;
  std::map<std::uint32_t, std::uint32_t> gpioConfiguration;
  std::uint32_t flashMode = 0;
  std::array<std::uint32_t, 2> flashParameters{};
  std::uint32_t pixelClockMhz = 20;

  std::map<std::int32_t, Buffer> buffers;
  std::vector<std::int32_t> sequence;
  std::size_t next = 0;
  std::optional<std::int32_t> lastFilled;
  /// Buffers filled since the sequence was armed.
  std::set<std::int32_t> filledSinceArmed;
  bool capturing = false;
  bool queueActive = false;
  std::deque<std::int32_t> queue;
  std::uint64_t frameCount = 0;
  std::array<std::uint32_t, LibHal::CameraSdkDefines::captureStatusCounterCount> counters{};
  /// The pictures whose buffers are taken and that nobody has stored yet, by frame number (flash
  /// order). Forgotten when their buffers may be gone.
  std::map<std::uint64_t, Exposure> owed;
  /// The frame numbers of the owed pictures the read-out thread is still to draw, in flash order.
  std::deque<std::uint64_t> readOuts;
  /// Last: stopped and joined before the members it renders into go.
  LibUtils::OwnedThread readOutThread;
};

}  // namespace Ondara::Sim
