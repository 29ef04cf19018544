#pragma once

#include <boost/filesystem/path.hpp>

#include <functional>
#include <optional>
#include <string>

namespace Ondara::LibUtils::Log {

enum severity_level : int { trace = 0, debug = 1, info = 2, warn = 3, error = 4, fatal = 5 };

enum channel : int { general = 0, camera = 1, mcu1 = 2, mcu2 = 3, mcu1Frame = 4, mcu2Frame = 5, impro = 6 };

/// "[INFO]" and so on; a value outside the enumeration prints as its decimal number.
std::wstring toText(severity_level severity);
/// The channel's name; `general` prints empty, a value outside the enumeration as its number.
std::wstring toText(channel logChannel);

using LogFunction = void (*)(const std::wstring& message, severity_level severity, channel logChannel);

/// Writes one record through the process-wide logger. Never throws: a record that a sink cannot
/// write is dropped and the sink's first failure is reported on stderr.
void log(const std::wstring& message, severity_level severity, channel logChannel);

/// Attaches the plain file, enciphered file and console sinks and enables logging. `key` is the
/// PEM text of the RSA public key for the enciphered files; the built-in key when empty.
/// Throws std::runtime_error when the enciphered sink cannot draw or wrap its key.
void init(const boost::filesystem::path& directory, const std::wstring& baseName,
          std::optional<std::reference_wrapper<const std::string>> key = std::nullopt);

/// Flushes and removes every sink; later log calls write nothing.
void shutdown();

}  // namespace Ondara::LibUtils::Log
