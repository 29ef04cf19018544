/*
 * Captures log records in tests through a synchronous sink added to the Boost.Log core. The
 * backend writes each record into a Lines object it shares with the LogCapture, so the
 * mutex-guarded vector outlives the capture for records still in flight. Readers copy the vector
 * under that mutex and filter the copy, and waitFor sleeps on the condition variable that each add
 * notifies.
 */
#include "LogCapture.h"

#include "libutils/Text.h"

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
  explicit CaptureBackend(std::shared_ptr<LogCapture::Lines> lines) : lines(std::move(lines)) {}

  void consume(const logging::record_view& record) {
    LoggedLine line;
    // A record that lacks an attribute still becomes a line: missing severity reads as fatal,
    // channel as general and message as a question mark.
    line.severity = logging::extract_or_default<Log::severity_level>("Severity", record, Log::fatal);
    line.channel = logging::extract_or_default<Log::channel>("Channel", record, Log::general);
    line.message = logging::extract_or_default<std::wstring>("Message", record, std::wstring(L"?"));
    lines->add(std::move(line));
  }

 private:
  const std::shared_ptr<LogCapture::Lines> lines;
};

using CaptureSink = logging::sinks::synchronous_sink<CaptureBackend>;

/// Whichever thread drops the sink last frees it. A thread that fed it holds it through a reference
/// count inside the Boost.Log library, which ThreadSanitizer does not see; taking the backend's lock
/// first, which every feed takes, shows that the feeds are over.
void freeSink(CaptureSink* sink) {
  { auto backend = sink->locked_backend(); }
  delete sink;
}

// Substring match: an empty text matches any line, but an empty list still gives false.
bool holds(const std::vector<LoggedLine>& lines, const std::wstring& text) {
  for (const LoggedLine& line : lines) {
    if (line.message.find(text) != std::wstring::npos) return true;
  }
  return false;
}

}  // namespace

void PrintTo(const LoggedLine& line, std::ostream* stream) {
  *stream << "{severity " << static_cast<int>(line.severity) << ", channel " << static_cast<int>(line.channel) << ", \""
          << LibUtils::toString(line.message) << "\"}";
}

LogCapture::LogCapture() {
  const auto core = logging::core::get();
  // sink holds it typeless; the destructor's static_pointer_cast back to CaptureSink is valid only
  // because this constructor stores nothing else there.
  const boost::shared_ptr<CaptureSink> captureSink(new CaptureSink(boost::make_shared<CaptureBackend>(state)),
                                                   &freeSink);
  core->add_sink(captureSink);
  sink = captureSink;
  // The previous enabled flag is kept so the destructor restores it rather than leaving logging
  // on.
  wasEnabled = core->get_logging_enabled();
  core->set_logging_enabled(true);
}

LogCapture::~LogCapture() {
  const auto core = logging::core::get();
  const auto captureSink = boost::static_pointer_cast<CaptureSink>(sink);
  core->remove_sink(captureSink);
  core->set_logging_enabled(wasEnabled);
  // A record opened before the sink was removed may still reach it; it goes to the shared lines.
}

void LogCapture::add(LoggedLine line) { state->add(std::move(line)); }

void LogCapture::Lines::add(LoggedLine line) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    collected.push_back(std::move(line));
  }
  // Notifying after the guard is released lets woken waitFor calls take the mutex at once.
  changed.notify_all();
}

std::vector<LoggedLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  // A copy under the lock, so callers filter a snapshot while other threads keep adding.
  return state->collected;
}

std::vector<std::wstring> LogCapture::messages(Log::channel channel) const {
  std::vector<std::wstring> selected;
  for (const LoggedLine& line : lines()) {
    if (line.channel == channel) selected.push_back(line.message);
  }
  return selected;
}

std::vector<std::wstring> LogCapture::messagesStartingWith(const std::wstring& prefix) const {
  std::vector<std::wstring> selected;
  for (const LoggedLine& line : lines()) {
    if (LibUtils::startsWith(line.message, prefix)) selected.push_back(line.message);
  }
  return selected;
}

bool LogCapture::contains(const std::wstring& text) const { return holds(lines(), text); }

bool LogCapture::waitFor(const std::wstring& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(state->mutex);
  // The predicate runs first under the lock, so text already captured returns true at once; at the
  // timeout the predicate's last result is returned.
  return state->changed.wait_for(guard, timeout, [&] { return holds(state->collected, text); });
}

}  // namespace Ondara::TestSupport
