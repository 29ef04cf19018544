#pragma once

#include "libutils/Log.h"

#include <string>

namespace Ondara::LibUtils::Log {

/// A compile-time constant through which a component logs on its own channel.
struct ChannelLogger {
  LogFunction log;
  Log::channel channel;

  void operator()(const wchar_t* message, severity_level severity) const {
    log(std::wstring(message), severity, channel);
  }
  void operator()(const std::wstring& message, severity_level severity) const { log(message, severity, channel); }
};

}  // namespace Ondara::LibUtils::Log
