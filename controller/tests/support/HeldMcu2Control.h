#pragma once

#include "FakeMcu2Control.h"
#include "Hold.h"

#include <mutex>
#include <thread>
#include <vector>

namespace Ondara::TestSupport {

/// The MCU2 fake whose LED and fan commands can be held (to keep a transition or an action running
/// while a test acts) and which records the thread of every LED command.
class HeldMcu2Control : public FakeMcu2Control {
 public:
  Hold ledHold;
  Hold fanHold;

  ~HeldMcu2Control() override {
    ledHold.release();
    fanHold.release();
  }

  /// From now on every LED command throws std::runtime_error (a failure no result reports).
  void throwOnLed(bool doThrow);

  Result setLed(LibKelvoController::LedCommand command) override;
  Result setFanSpeed(std::uint8_t percent, std::int32_t fan) override;
  std::vector<std::thread::id> ledThreads() const;

 private:
  mutable std::mutex threadsMutex;
  std::vector<std::thread::id> threads;
  bool throwing = false;
};

}  // namespace Ondara::TestSupport
