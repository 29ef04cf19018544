/*
 * Captures log records for tests by adding a sink to the global log core for as long as a
 * LogCapture exists. The backend copies the message, severity and channel of each record into the
 * capture through add, which appends under the mutex and wakes waitFor. Readers take copies under
 * the same mutex, and waitFor blocks on the condition variable until a message contains the text.
 */
#include "LogCapture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

namespace Ondara::TestSupport {

namespace logging = boost::log;
namespace Log = LibUtils::Log;

namespace {

class CaptureBackend : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
 public:
  explicit CaptureBackend(LogCapture& capture) : capture(capture) {}

  void consume(const logging::record_view& record) {
    LogCapture::Record captured{};
    // An attribute that is missing or of another type leaves that field value-initialised.
    if (auto message = logging::extract<std::wstring>("Message", record)) captured.message = *message;
    if (auto severity = logging::extract<Log::severity_level>("Severity", record)) captured.severity = *severity;
    if (auto channel = logging::extract<Log::channel>("Channel", record)) captured.channel = *channel;
    capture.add(std::move(captured));
  }

 private:
  LogCapture& capture;
};

using CaptureSink = logging::sinks::synchronous_sink<CaptureBackend>;

}  // namespace

LogCapture::LogCapture() {
  auto captureSink = boost::make_shared<CaptureSink>(boost::make_shared<CaptureBackend>(*this));
  logging::core::get()->add_sink(captureSink);
  // Enabling and later disabling logging acts on the global core, so it also affects loggers
  // outside the capture.
  logging::core::get()->set_logging_enabled(true);
  sink = captureSink;
}

LogCapture::~LogCapture() {
  const auto captureSink = boost::static_pointer_cast<CaptureSink>(sink);
  logging::core::get()->remove_sink(captureSink);
  logging::core::get()->set_logging_enabled(false);
  // Another thread may still be inside consume(); taking the backend waits for it to leave.
  { auto backend = captureSink->locked_backend(); }
}

void LogCapture::add(Record record) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    collected.push_back(std::move(record));
  }
  // Notified after the lock is released, so woken waiters do not block on it at once.
  changed.notify_all();
}

std::vector<LogCapture::Record> LogCapture::records() const {
  std::lock_guard<std::mutex> guard(mutex);
  // Returns a copy, so callers iterate without holding the lock while new records arrive.
  return collected;
}

std::vector<std::wstring> LogCapture::messages(Log::channel channel) const {
  std::vector<std::wstring> selected;
  for (const Record& record : records()) {
    if (record.channel == channel) selected.push_back(record.message);
  }
  return selected;
}

bool LogCapture::contains(const std::wstring& text) const {
  for (const Record& record : records()) {
    if (record.message.find(text) != std::wstring::npos) return true;
  }
  return false;
}

bool LogCapture::waitFor(const std::wstring& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(mutex);
  // The predicate runs before the first wait, so text that has already arrived returns true at
  // once; the result is false when the timeout passes first.
  return changed.wait_for(guard, timeout, [&] {
    for (const Record& record : collected) {
      if (record.message.find(text) != std::wstring::npos) return true;
    }
    return false;
  });
}

}  // namespace Ondara::TestSupport
