#pragma once

#include "FakeMcu2Control.h"
#include "Hold.h"

#include <mutex>
#include <thread>
#include <vector>

namespace Ondara::TestSupport {

/// The MCU2 fake whose LED commands can be held (to keep a transition running while a test acts)
/// and which records the thread of every LED command.
class HeldMcu2Control : public FakeMcu2Control {
 public:
  Hold ledHold;

  ~HeldMcu2Control() override { ledHold.release(); }

  Result setLed(LibKelvoController::LedCommand command) override;
  std::vector<std::thread::id> ledThreads() const;

 private:
  mutable std::mutex threadsMutex;
  std::vector<std::thread::id> threads;
};

}  // namespace Ondara::TestSupport
