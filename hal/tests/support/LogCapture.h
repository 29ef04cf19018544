#pragma once

#include "libutils/Log.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// Collects every log record written while it exists (logging is enabled meanwhile).
class LogCapture {
 public:
  struct Record {
    std::wstring message;
    LibUtils::Log::severity_level severity;
    LibUtils::Log::channel channel;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;
  /// The messages of one channel, in order.
  std::vector<std::wstring> messages(LibUtils::Log::channel channel) const;
  /// True when some record's message contains the text.
  bool contains(const std::wstring& text) const;
  /// Waits (bounded) until some record's message contains the text.
  bool waitFor(const std::wstring& text, std::chrono::milliseconds timeout) const;

  void add(Record record);

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Record> collected;
  boost::shared_ptr<void> sink;
};

}  // namespace Ondara::TestSupport
