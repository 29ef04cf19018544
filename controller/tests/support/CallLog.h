#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// The names of the operations called on a fake, in call order; safe to use from several threads.
class CallLog {
 public:
  void record(const char* operation);
  std::vector<std::string> names() const;
  std::size_t count(const std::string& operation) const;
  /// Waits at most the timeout until the operation has been called count times; true when it has.
  bool waitFor(const std::string& operation, std::size_t count,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::size_t countLocked(const std::string& operation) const;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> recorded;
};

}  // namespace Ondara::TestSupport
