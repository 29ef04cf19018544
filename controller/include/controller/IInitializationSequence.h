#pragma once

#include <libutils/StopToken.h>

#include <tl/expected.hpp>

#include <string>

namespace Ondara::LibKelvoController {

/// What the state machine needs of the initialisation sequence: one run that brings the boards, the
/// camera and the image processing up from the setting files, and the serial number it read. The
/// state machine owns one and runs it on its initialisation thread; tests put a scripted one in.
class IInitializationSequence {
 public:
  IInitializationSequence() = default;
  IInitializationSequence(const IInitializationSequence&) = delete;
  IInitializationSequence& operator=(const IInitializationSequence&) = delete;
  virtual ~IInitializationSequence() = default;

  /// Runs every step in order; the first failing step's text unchanged. The stop ends the run at
  /// whichever step it is in (the board steps end first, each within its own reply deadline).
  [[nodiscard]] virtual tl::expected<void, std::wstring> run(const LibUtils::StopToken& stop) = 0;
  /// The serial number the last successful run read; empty before one.
  virtual std::wstring getSerialNumber() const = 0;
};

}  // namespace Ondara::LibKelvoController
