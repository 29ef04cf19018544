#pragma once

#include "libutils/Log.h"

#include <boost/log/sources/severity_channel_logger.hpp>

namespace Ondara::LibUtils::Log {

using Logger = boost::log::sources::wseverity_channel_logger_mt<severity_level, channel>;

/// The one process-wide logger. Built during static initialisation; logging in the core stays
/// disabled until `init`, so nothing reaches Boost.Log's default console output.
Logger& globalLogger();

}  // namespace Ondara::LibUtils::Log
