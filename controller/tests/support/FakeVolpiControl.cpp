#include "FakeVolpiControl.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;
using Result = FakeVolpiControl::Result;

FakeVolpiControl::FakeVolpiControl()
    : pictures([](const StartScanCall& call) {
        return constantPictures(call.sequence, ImageProcessing::Size{32, 24}, 0.25);
      }) {
  settings.maximumAngles.roll = 2.0 / 57.29577951307855;
  settings.maximumAngles.pitch = 2.0 / 57.29577951307855;
}

FakeVolpiControl::~FakeVolpiControl() { emitter.joinAll(); }

ImageStack FakeVolpiControl::constantPictures(const AcquisitionSequence& plan, ImageProcessing::Size size,
                                              double value) {
  ImageStack stack;
  for (const auto& channel : plan.channels) {
    std::vector<ImageProcessing::Image> images;
    for (std::size_t i = 0; i < channel.exposuresMs.size(); ++i) images.emplace_back(size, value);
    stack.emplace_back(channel.channel, std::move(images));
  }
  return stack;
}

std::vector<FakeVolpiControl::StartScanCall> FakeVolpiControl::startScans() const {
  std::lock_guard<std::mutex> guard(mutex);
  return scans;
}

Result FakeVolpiControl::initialize(const Mcu1Configuration&, bool) {
  calls.record("initialize");
  return script.initialize.next();
}

Result FakeVolpiControl::moveTo(AxisValues<std::int32_t>, bool) {
  calls.record("moveTo");
  return script.moveTo.next();
}

Result FakeVolpiControl::prepareScan(const AcquisitionSequence&) {
  calls.record("prepareScan");
  return script.prepareScan.next();
}

Result FakeVolpiControl::startScan(ScanPosition position, AcquisitionSequence sequence) {
  const StartScanCall call{position, std::move(sequence)};
  {
    std::lock_guard<std::mutex> guard(mutex);
    scans.push_back(call);
  }
  calls.record("startScan");
  auto result = script.startScan.next();
  if (!result) return result;
  endScan(script.scanEnding.next(), call);
  return result;
}

void FakeVolpiControl::endScan(const ActionEnding& ending, const StartScanCall& call) {
  if (ending.outcome == ActionEnding::Outcome::never) return;
  auto emission = [this, ending, call] {
    if (ending.outcome == ActionEnding::Outcome::succeed) {
      imagesAcquired(pictures(call));
    } else {
      errorOccurred(ending.errorText);
    }
  };
  switch (ending.timing) {
    case ActionEnding::Timing::anotherThread: emitter.post(emission); break;
    case ActionEnding::Timing::beforeReturn: emitter.postAndWait(emission); break;
    case ActionEnding::Timing::callerThread: emission(); break;
  }
}

tl::expected<std::wstring, std::wstring> FakeVolpiControl::getSerialNumber() {
  calls.record("getSerialNumber");
  return std::wstring(L"1234");
}

tl::expected<ImageProcessing::Image, std::wstring> FakeVolpiControl::acquireImage() {
  calls.record("acquireImage");
  return script.acquireImage.next();
}

tl::expected<std::vector<ImageProcessing::Point>, std::wstring> FakeVolpiControl::getHotPixels() {
  calls.record("getHotPixels");
  return script.getHotPixels.next();
}

ScanSettings FakeVolpiControl::getSettings() {
  calls.record("getSettings");
  return settings;
}

tl::expected<LifetimeTotals, std::wstring> FakeVolpiControl::getLifetimeTotals() {
  calls.record("getLifetimeTotals");
  return LifetimeTotals{};
}

Result FakeVolpiControl::updateLifetimeValues() {
  calls.record("updateLifetimeValues");
  return script.updateLifetimeValues.next();
}

tl::expected<InclinometerData, std::wstring> FakeVolpiControl::measureInclination() {
  calls.record("measureInclination");
  return script.measureInclination.next();
}

tl::expected<LedMeasurements, std::wstring> FakeVolpiControl::measureLeds() {
  calls.record("measureLeds");
  return LedMeasurements{};
}

Result FakeVolpiControl::abort() {
  calls.record("abort");
  return script.abort.next();
}

tl::expected<float, std::wstring> FakeVolpiControl::getHeatsinkTemperature() {
  calls.record("getHeatsinkTemperature");
  return script.getHeatsinkTemperature.next();
}

tl::expected<void, HeatfoilCheckError> FakeVolpiControl::checkHeatfoilTemperature() {
  calls.record("checkHeatfoilTemperature");
  return script.checkHeatfoilTemperature.next();
}

}  // namespace Ondara::TestSupport
