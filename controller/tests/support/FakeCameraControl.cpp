/*
 * Stands in for the camera. Each call logs its name and, where arguments matter, its argument; it
 * then returns its script's next result. expectImages arms a count only when its result succeeds.
 * collectImages returns a queued scripted result if there is one, otherwise pictures 0 through
 * count−1. Recorded arguments are read back as copies under the mutex.
 */
#include "FakeCameraControl.h"

#include <opencv2/core.hpp>

#include <algorithm>

namespace Ondara::TestSupport {

ImageProcessing::Image FakeCameraControl::picture(std::size_t k) {
  // A 2×2 image whose every pixel is (k+1)/4096; picture(0) is 1/4096, so each k gives distinct,
  // nonzero pixels.
  return ImageProcessing::Image(ImageProcessing::Size{2, 2}, static_cast<double>(k + 1) / 4096.0);
}

bool FakeCameraControl::samePixels(const ImageProcessing::Image& left, const ImageProcessing::Image& right) {
  if (left.size() != right.size() || left.type() != right.type()) return false;
  // Two images match only if size and type agree, and then if both are empty or their largest
  // pixel difference is 0.
  return left.mat().empty() || cv::norm(left.mat(), right.mat(), cv::NORM_INF) == 0.0;
}

FakeCameraControl::Result FakeCameraControl::init(const LibKelvoController::CameraTimings& timings) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    inits.push_back(timings);
  }
  calls.record("init");
  return script.init.next();
}

FakeCameraControl::Result FakeCameraControl::expectImages(std::size_t count) {
  // The count is always recorded, but it replaces armedCount only on success, so a refused arming
  // leaves the previous count.
  Result result = script.expectImages.next();
  {
    std::lock_guard<std::mutex> guard(mutex);
    expectedCounts.push_back(count);
    if (result) armedCount = count;
  }
  calls.record("expectImages");
  return result;
}

tl::expected<FakeCameraControl::Pictures, std::wstring> FakeCameraControl::collectImages() {
  calls.record("collectImages");
  // With nothing queued, it returns as many pictures as the last successful expectImages armed;
  // before any arming, that is none.
  if (auto scripted = script.collectImages.nextQueued()) return std::move(*scripted);
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    count = armedCount;
  }
  Pictures pictures;
  for (std::size_t k = 0; k < count; ++k) pictures.push_back(picture(k));
  return pictures;
}

tl::expected<std::vector<ImageProcessing::Point>, std::wstring> FakeCameraControl::getHotPixels() {
  calls.record("getHotPixels");
  return script.getHotPixels.next();
}

FakeCameraControl::Result FakeCameraControl::setExposure(double milliseconds) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    exposures.push_back(milliseconds);
  }
  calls.record("setExposure");
  return script.setExposure.next();
}

tl::expected<ImageProcessing::Image, std::wstring> FakeCameraControl::acquireImage() {
  calls.record("acquireImage");
  // With nothing queued, the forced picture is picture(0).
  if (auto scripted = script.acquireImage.nextQueued()) return std::move(*scripted);
  return picture(0);
}

FakeCameraControl::Result FakeCameraControl::setGain(unsigned hardwareGain, bool gainBoost) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    gains.push_back(GainCall{hardwareGain, gainBoost});
  }
  calls.record("setGain");
  return script.setGain.next();
}

FakeCameraControl::Result FakeCameraControl::applyFlashConfiguration() {
  calls.record("applyFlashConfiguration");
  return script.applyFlashConfiguration.next();
}

FakeCameraControl::Result FakeCameraControl::logTemperature() {
  calls.record("logTemperature");
  return script.logTemperature.next();
}

std::vector<LibKelvoController::CameraTimings> FakeCameraControl::initCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return inits;
}

std::vector<std::size_t> FakeCameraControl::expectImagesCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return expectedCounts;
}

std::vector<double> FakeCameraControl::setExposureCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return exposures;
}

std::vector<FakeCameraControl::GainCall> FakeCameraControl::setGainCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return gains;
}

}  // namespace Ondara::TestSupport
