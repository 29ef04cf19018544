#pragma once

#include <array>
#include <boost/core/noncopyable.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "config/RackLayout.h"
#include "controller/InstrumentState.h"
#include "controller/LedDescription.h"
#include "controller/ScanResult.h"
#include "controller/StartScanParameters.h"
#include "hal/InclinometerData.h"

namespace Ondara::LibKelvoController {

/// The one way the programs drive the instrument: requests go on to the state machine, scan
/// results are kept per chamber until a client fetches them.
class IKelvoController : private boost::noncopyable {
 public:
  virtual ~IKelvoController() = default;

  [[nodiscard]] virtual tl::expected<void, std::wstring> startInitialization() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> startScan(StartScanParameters parameters) = 0;
  [[nodiscard]] virtual tl::expected<InstrumentState, std::wstring> getState() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> setLayout(RackLayout layout) = 0;
  [[nodiscard]] virtual tl::expected<std::wstring, std::wstring> getSerialNumber() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> openTray() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> closeTray() = 0;
  [[nodiscard]] virtual tl::expected<std::vector<LedDescription>, std::wstring> getLeds() = 0;
  /// The outer result says whether the chamber has a result; the inner one is the scan's own
  /// images or the error that ended it.
  [[nodiscard]] virtual tl::expected<ScanResult, std::wstring> getImages(std::wstring chamber) = 0;
  [[nodiscard]] virtual tl::expected<std::array<std::wstring, 4>, std::wstring> getChipIds() = 0;
  /// A copy of the last error that took the instrument offline, empty when there was none. A copy,
  /// not a reference, because the state machine may replace the text while a caller reads it.
  virtual std::optional<std::wstring> error() = 0;
  /// Waits (bounded) for the reading of the tilt measurement that this call starts.
  [[nodiscard]] virtual tl::expected<InclinometerData, std::wstring> measureTilt() = 0;
};

}  // namespace Ondara::LibKelvoController
