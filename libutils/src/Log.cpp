#include "libutils/Log.h"

#include "DefaultLogPublicKey.h"
#include "GlobalLogger.h"
#include "LogSinks.h"

#include <boost/log/attributes/clock.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <array>
#include <cstdio>

namespace Ondara::LibUtils::Log {

namespace logging = boost::log;

namespace {

// Forces the logger (and the disabled core) into being before main runs.
[[maybe_unused]] const GlobalLogger& builtBeforeMain = globalLogger();

Logger makeLogger(channel logChannel) {
  Logger logger(logging::keywords::channel = logChannel);
  logger.add_attribute("TimeStamp", logging::attributes::local_clock());
  return logger;
}

void writeRecord(Logger& logger, const std::wstring& message, severity_level severity) {
  logging::record record = logger.open_record(logging::keywords::severity = severity);
  if (!record) return;
  logging::wrecord_ostream stream(record);
  stream << message;
  stream.flush();
  logger.push_record(std::move(record));
}

}  // namespace

GlobalLogger::GlobalLogger()
    : loggers{makeLogger(general),   makeLogger(camera),    makeLogger(mcu1), makeLogger(mcu2),
              makeLogger(mcu1Frame), makeLogger(mcu2Frame), makeLogger(impro)} {
  logging::core::get()->set_logging_enabled(false);
}

void GlobalLogger::write(const std::wstring& message, severity_level severity, channel logChannel) {
  const int index = static_cast<int>(logChannel);
  if (index >= 0 && index < channelCount) {
    writeRecord(loggers[static_cast<std::size_t>(index)], message, severity);
  } else {
    // Not a channel of the enumeration: a source of its own for this one record.
    Logger logger = makeLogger(logChannel);
    writeRecord(logger, message, severity);
  }
}

GlobalLogger& globalLogger() {
  static GlobalLogger logger;
  return logger;
}

std::wstring toText(severity_level severity) {
  static const std::array<const wchar_t*, 6> texts{L"[TRACE]", L"[DEBUG]", L"[INFO]",
                                                   L"[WARN]",  L"[ERROR]", L"[FATAL]"};
  const int value = static_cast<int>(severity);
  if (value >= 0 && value < static_cast<int>(texts.size())) return texts[static_cast<std::size_t>(value)];
  return std::to_wstring(value);
}

std::wstring toText(channel logChannel) {
  static const std::array<const wchar_t*, 7> texts{L"",          L"camera",    L"mcu1", L"mcu2",
                                                   L"mcu1Frame", L"mcu2Frame", L"impro"};
  const int value = static_cast<int>(logChannel);
  if (value >= 0 && value < static_cast<int>(texts.size())) return texts[static_cast<std::size_t>(value)];
  return std::to_wstring(value);
}

void log(const std::wstring& message, severity_level severity, channel logChannel) {
  try {
    globalLogger().write(message, severity, logChannel);
  } catch (...) {
    // Sinks swallow their own failures; this only guards against running out of memory and the
    // like, which must not leave a log call either.
  }
}

void init(const boost::filesystem::path& directory, const std::wstring& baseName,
          std::optional<std::reference_wrapper<const std::string>> key) {
  const std::string& publicKey = key ? key->get() : defaultLogPublicKey;
  // Build every sink before touching the core, so a failing init leaves logging as it was.
  const SinkPointer plain = makePlainFileSink(directory, baseName);
  const SinkPointer ciphered =
      makeCipheredFileSink(directory, baseName, publicKey.empty() ? defaultLogPublicKey : publicKey);
  const SinkPointer console = makeConsoleSink();

  const auto core = logging::core::get();
  core->flush();
  core->remove_all_sinks();
  core->add_sink(plain);
  core->add_sink(ciphered);
  core->add_sink(console);
  core->set_logging_enabled(true);
}

void shutdown() {
  const auto core = logging::core::get();
  core->set_logging_enabled(false);
  core->flush();
  core->remove_all_sinks();
}

}  // namespace Ondara::LibUtils::Log
