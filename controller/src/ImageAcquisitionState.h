#pragma once

// The private records of ImageAcquisition, shared by its two source files.

#include "controller/ImageAcquisition.h"
#include "controller/StartScanParameters.h"

#include "controller/CapturePlanning.h"
#include "controller/Tile.h"
#include "controller/TilePlanning.h"
#include "controller/TilingLayout.h"

#include <hal/AcquisitionSequence.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Ondara::LibKelvoController {

/// One requested tile scan and, once they arrived, its pictures.
struct ImageAcquisition::ScannedTile {
  Tile tile;
  std::optional<ImageStack> images;
};

/// The tile loop of the current scan.
struct ImageAcquisition::ScanState {
  StartScanParameters request;
  /// The plate layout as the scan found it when it started: a layout sent meanwhile is the next
  /// scan's.
  RackLayout layout;
  AcquisitionSequence plan;
  std::deque<Tile> remaining;
  std::uint64_t tileCount = 0;
  std::vector<ScannedTile> scanned;
  bool expectingImages = false;
  bool retried = false;
  bool reverseOrder = false;
};

/// Counts the calls under way per thread, so the destructor can close the object to new calls and
/// wait until the calls of other threads have left; a call of the destroying thread itself (a slot
/// of one of this object's signals) cannot be waited for and must touch nothing after its emission.
class ImageAcquisition::CallGate {
 public:
  bool enter() {
    std::lock_guard<std::mutex> guard(mutex);
    if (closed) return false;
    callers.insert(std::this_thread::get_id());
    return true;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      const auto found = callers.find(std::this_thread::get_id());
      if (found != callers.end()) callers.erase(found);
    }
    changed.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
  }
  bool isClosed() const {
    std::lock_guard<std::mutex> guard(mutex);
    return closed;
  }
  void waitForOtherThreads() {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return callers.size() == callers.count(self); });
  }

 private:
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::multiset<std::thread::id> callers;
  bool closed = false;
};

/// Holds one call inside the gate for the length of a scope.
class CallGuard {
 public:
  template <typename Gate>
  explicit CallGuard(const std::shared_ptr<Gate>& gate)
      : leaveGate(gate->enter() ? [gate] { gate->leave(); } : std::function<void()>()) {}
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  ~CallGuard() {
    if (leaveGate) leaveGate();
  }
  explicit operator bool() const { return static_cast<bool>(leaveGate); }

 private:
  std::function<void()> leaveGate;
};

}  // namespace Ondara::LibKelvoController
