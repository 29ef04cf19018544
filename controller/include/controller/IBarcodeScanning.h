#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/signals2/signal.hpp>
#include <tl/expected.hpp>

#include <array>
#include <string>

namespace Ondara::LibKelvoController {

/// Reads the barcodes of what the tray carries: the chip holder and up to three chips.
///
/// A scan that startScanning accepted ends in exactly one of the two signals, emitted on a thread
/// of the component without any lock held, so a slot may start the next scan:
/// - barcodesRead with the four texts in the order holder, chip 1, chip 2, chip 3, empty where
///   nothing was read;
/// - errorOccurred when a tray move of the scan failed; the receiver treats it like four empty
///   barcodes.
class IBarcodeScanning : private boost::noncopyable {
 public:
  using Barcodes = std::array<std::wstring, 4>;

  boost::signals2::signal<void(Barcodes)> barcodesRead;
  boost::signals2::signal<void(std::wstring)> errorOccurred;

  virtual ~IBarcodeScanning() = default;

  /// Starts a scan and returns once its first tray move has been requested. An error means that
  /// the move was refused and that no signal follows.
  [[nodiscard]] virtual tl::expected<void, std::wstring> startScanning() = 0;
};

}  // namespace Ondara::LibKelvoController
