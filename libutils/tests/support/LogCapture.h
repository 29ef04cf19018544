#pragma once

#include "libutils/Log.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

struct LoggedLine {
  LibUtils::Log::severity_level severity{};
  LibUtils::Log::channel channel{};
  std::wstring message;

  bool operator==(const LoggedLine& other) const {
    return severity == other.severity && channel == other.channel && message == other.message;
  }
};

void PrintTo(const LoggedLine& line, std::ostream* stream);

/// Collects every record that reaches the logging core while it lives, without files: it adds a
/// sink of its own and enables the core, and undoes both when it goes.
///
/// The lines live in a state that the sink shares: a record that another thread had already
/// opened when the capture went still reaches the sink afterwards, and lands there instead of in
/// a destroyed object. A capture may so be declared before or after the threads that log.
class LogCapture {
 public:
  using Record = LoggedLine;

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines() const;
  std::vector<LoggedLine> records() const { return lines(); }
  /// The messages of one channel, in order.
  std::vector<std::wstring> messages(LibUtils::Log::channel channel) const;
  std::vector<std::wstring> messagesStartingWith(const std::wstring& prefix) const;
  /// True when some record's message contains the text.
  bool contains(const std::wstring& text) const;
  /// Waits (bounded) until some record's message contains the text.
  bool waitFor(const std::wstring& text, std::chrono::milliseconds timeout) const;

  void add(LoggedLine line);

  struct Lines {
    void add(LoggedLine line);
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<LoggedLine> collected;
  };

 private:
  const std::shared_ptr<Lines> state = std::make_shared<Lines>();
  boost::shared_ptr<void> sink;
  bool wasEnabled = false;
};

}  // namespace Ondara::TestSupport
