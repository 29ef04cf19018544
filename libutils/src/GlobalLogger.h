#pragma once

#include "libutils/Log.h"

#include <boost/log/sources/severity_channel_logger.hpp>

#include <array>
#include <string>

namespace Ondara::LibUtils::Log {

using Logger = boost::log::sources::wseverity_channel_logger_mt<severity_level, channel>;

/// The process-wide logger, one source per channel so that a channel value is never replaced
/// while another thread's record still reads it. Built during static initialisation; logging in
/// the core stays disabled until `init`, so nothing reaches Boost.Log's default console output.
class GlobalLogger {
 public:
  GlobalLogger();

  /// Writes one record with the severity and channel of this call.
  void write(const std::wstring& message, severity_level severity, channel logChannel);

 private:
  static constexpr int channelCount = 7;
  std::array<Logger, channelCount> loggers;
};

GlobalLogger& globalLogger();

}  // namespace Ondara::LibUtils::Log
