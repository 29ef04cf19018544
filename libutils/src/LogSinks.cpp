/*
 * Builds the three Boost.Log sinks that init installs. A plain file sink under logs keeps info and
 * above, an enciphered file sink under .logs keeps every severity, and a console sink on std::cout
 * shows info and above for the general channel. Both file sinks share the file line layout, rotate
 * by the given rule, and hand closed files to a collector that caps the folder size. Every sink
 * drops records it fails to write and reports its first failure on stderr.
 */
#include "LogSinks.h"

#include "LogCiphererSink.h"
#include "libutils/Text.h"

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/locale/generator.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/keywords/auto_flush.hpp>
#include <boost/log/keywords/auto_newline_mode.hpp>
#include <boost/log/keywords/enable_final_rotation.hpp>
#include <boost/log/keywords/file_name.hpp>
#include <boost/log/keywords/max_files.hpp>
#include <boost/log/keywords/max_size.hpp>
#include <boost/log/keywords/min_free_space.hpp>
#include <boost/log/keywords/open_mode.hpp>
#include <boost/log/keywords/target.hpp>
#include <boost/log/keywords/time_based_rotation.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

namespace Ondara::LibUtils::Log {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;
namespace fs = boost::filesystem;

namespace {

std::string padded(const std::wstring& text, std::size_t width) {
  std::string utf8 = toString(text);
  // Pads by wide characters, not UTF-8 bytes, so the columns line up for non-ASCII text: "[INFO]"
  // has 6 and gets one space to reach width 7.
  if (text.size() < width) utf8.append(width - text.size(), ' ');
  return utf8;
}

// Log text must never make a record fail: characters that have no UTF-8 form become U+FFFD.
std::string toUtf8Lenient(std::wstring text) {
  for (wchar_t& character : text) {
    const auto value = static_cast<std::uint32_t>(character);
    // Values above U+10FFFF and surrogate code points have no UTF-8 encoding.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) character = L'\xFFFD';
  }
  return toString(std::move(text));
}

std::wstring messageOf(const logging::record_view& record) {
  // A record missing an attribute gives an empty message, trace severity or the general channel
  // instead of throwing.
  return logging::extract_or_default<std::wstring>("Message", record, std::wstring());
}

severity_level severityOf(const logging::record_view& record) {
  return logging::extract_or_default<severity_level>("Severity", record, trace);
}

channel channelOf(const logging::record_view& record) {
  return logging::extract_or_default<channel>("Channel", record, general);
}

std::string formatTimeStamp(const boost::posix_time::ptime& time) {
  const auto date = time.date();
  const auto clock = time.time_of_day();
  char text[40];
  // The modulo keeps only the fraction of the second: 14:03:07.123456 is 50587123456 microseconds
  // into the day, which leaves 123456.
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d, %02d:%02d:%02d.%06d", static_cast<int>(date.year()),
                static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(clock.hours()),
                static_cast<int>(clock.minutes()), static_cast<int>(clock.seconds()),
                static_cast<int>(clock.total_microseconds() % 1000000));
  return text;
}

// A sink that cannot write (disk full, folder not writable, enciphering failure) drops the
// record: logging runs in destructors, slots and detached threads, where a throw would end the
// process. The first failure of each sink is reported on stderr.
class SinkFailureReporter {
 public:
  explicit SinkFailureReporter(std::string sinkName)
      : sinkName(std::move(sinkName)), reported(std::make_shared<std::atomic_bool>(false)) {}

  void operator()() const noexcept {
    std::string cause = "unknown error";
    try {
      // Runs inside Boost.Log's catch block, so the bare throw rethrows the exception in flight to
      // read its text.
      throw;
    } catch (const std::exception& exception) {
      cause = exception.what();
    } catch (...) {
    }
    // exchange sets the flag and returns the old value atomically, so concurrent failures print at
    // most one line per sink; copies of the reporter share the flag through the shared_ptr.
    if (!reported->exchange(true)) {
      std::fprintf(stderr, "Logging to the %s failed, its records are dropped: %s\n", sinkName.c_str(), cause.c_str());
    }
  }

 private:
  std::string sinkName;
  std::shared_ptr<std::atomic_bool> reported;
};

// Joined as paths, never through wide text: a folder name that is not valid UTF-8 must not throw.
fs::path fileNamePattern(const fs::path& directory, const char* folder, const std::wstring& baseName,
                         const wchar_t* suffix) {
  return directory / folder / fs::path(baseName + suffix);
}

template <typename Backend>
void attachCollector(Backend& backend, const fs::path& folder, const FileSinkOptions& options) {
  // Limited by folder size alone: no free-space minimum and an effectively unlimited file count,
  // so the collector deletes the oldest files once the folder grows beyond maximumFolderSize,
  // which is 3 GiB by default.
  backend.set_file_collector(sinks::file::make_collector(
      keywords::target = folder, keywords::max_size = options.maximumFolderSize, keywords::min_free_space = 0,
      keywords::max_files = std::numeric_limits<std::uintmax_t>::max()));
  // Registers existing files that match the name pattern, so they count toward the limit and the
  // %N counter continues after the highest one found.
  backend.scan_for_files(sinks::file::scan_matching, true);
}

template <typename Backend>
SinkPointer finishFileSink(const boost::shared_ptr<Backend>& backend, const std::string& name, bool everySeverity) {
  auto sink = boost::make_shared<sinks::synchronous_sink<Backend>>(backend);
  sink->imbue(boost::locale::generator()("en_US.UTF-8"));
  sink->set_formatter([](const logging::record_view& record, logging::formatting_ostream& stream) {
    stream << formatFileLine(record);
  });
  // Without everySeverity, records below info are dropped; a record with no severity counts as
  // trace.
  const severity_level lowest = everySeverity ? trace : info;
  sink->set_filter([lowest](const logging::attribute_value_set& attributes) {
    return logging::extract_or_default<severity_level>("Severity", attributes, trace) >= lowest;
  });
  sink->set_exception_handler(SinkFailureReporter(name));
  return sink;
}

}  // namespace

RotationRule dailyRotation() { return sinks::file::rotation_at_time_point(0, 0, 0); }

std::string formatFileLine(const logging::record_view& record) {
  const auto time =
      logging::extract_or_default<boost::posix_time::ptime>("TimeStamp", record, boost::posix_time::ptime());
  // A missing or special time stamp leaves the field empty, so the line then begins with a space.
  std::string line = time.is_special() ? std::string() : formatTimeStamp(time);
  line += ' ';
  line += padded(toText(severityOf(record)), 7);
  line += ' ';
  line += padded(toText(channelOf(record)), 9);
  line += " | ";
  line += toUtf8Lenient(messageOf(record));
  return line;
}

std::string formatConsoleLine(const logging::record_view& record) {
  return padded(toText(severityOf(record)), 7) + ' ' + toUtf8Lenient(messageOf(record));
}

SinkPointer makePlainFileSink(const fs::path& directory, const std::wstring& baseName, const FileSinkOptions& options) {
  // Opened in append mode, unlike the enciphered backend, which truncates so that its key header
  // comes first.
  auto backend = boost::make_shared<sinks::text_file_backend>(
      keywords::file_name = fileNamePattern(directory, "logs", baseName, L"_%Y%m%d_%N.log"),
      keywords::open_mode = std::ios::out | std::ios::app | std::ios::binary,
      keywords::time_based_rotation = options.rotation, keywords::auto_flush = true,
      keywords::auto_newline_mode = sinks::insert_if_missing, keywords::enable_final_rotation = true);
  // The collector's folder is the one in the name pattern, so rotated files stay beside the active
  // file.
  attachCollector(*backend, directory / "logs", options);
  return finishFileSink(backend, "plain log file", false);
}

SinkPointer makeCipheredFileSink(const fs::path& directory, const std::wstring& baseName,
                                 const std::string& publicKeyPem, const FileSinkOptions& options) {
  auto backend = boost::make_shared<LogCiphererSink>(
      fileNamePattern(directory, ".logs", baseName, L"_%Y%m%d_%N.ondalog"), options.rotation, publicKeyPem);
  attachCollector(*backend, directory / ".logs", options);
  return finishFileSink(backend, "enciphered log file", true);
}

SinkPointer makeConsoleSink() {
  auto backend =
      boost::make_shared<sinks::text_ostream_backend>(keywords::auto_newline_mode = sinks::insert_if_missing);
  // null_deleter stops the shared_ptr from deleting std::cout.
  backend->add_stream(boost::shared_ptr<std::ostream>(&std::cout, boost::null_deleter()));
  // Records are not flushed one by one; they reach the console when std::cout flushes.
  backend->auto_flush(false);
  auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
  sink->set_formatter([](const logging::record_view& record, logging::formatting_ostream& stream) {
    stream << formatConsoleLine(record);
  });
  // Channel values above general and severities below info stay off the console; missing
  // attributes count as general and trace.
  sink->set_filter([](const logging::attribute_value_set& attributes) {
    return logging::extract_or_default<channel>("Channel", attributes, general) <= general &&
           logging::extract_or_default<severity_level>("Severity", attributes, trace) >= info;
  });
  sink->set_exception_handler(SinkFailureReporter("console"));
  return sink;
}

}  // namespace Ondara::LibUtils::Log
