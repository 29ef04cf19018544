#pragma once

#include <libutils/Log.h>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController::Testing {

struct LoggedLine {
  LibUtils::Log::severity_level severity;
  LibUtils::Log::channel channel;
  std::wstring message;

  bool operator==(const LoggedLine& other) const {
    return severity == other.severity && channel == other.channel && message == other.message;
  }
};

void PrintTo(const LoggedLine& line, std::ostream* stream);

/// Collects every record that reaches the logging core while it lives, without files: it adds a
/// sink of its own and enables the core, and undoes both when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines() const;

 private:
  std::shared_ptr<std::vector<LoggedLine>> collected;
  std::shared_ptr<std::mutex> lock;
  boost::shared_ptr<void> sink;
  bool wasEnabled = false;
};

}  // namespace Ondara::LibKelvoController::Testing
