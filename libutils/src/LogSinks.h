#pragma once

#include "libutils/Log.h"

#include <boost/filesystem/path.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace Ondara::LibUtils::Log {

/// When a file sink closes its file and opens the next one; daily at midnight by default.
using RotationRule = std::function<bool()>;
RotationRule dailyRotation();

constexpr std::uintmax_t maximumLogFolderSize = 3ull * 1024 * 1024 * 1024;

struct FileSinkOptions {
  RotationRule rotation = dailyRotation();
  std::uintmax_t maximumFolderSize = maximumLogFolderSize;
};

using SinkPointer = boost::shared_ptr<boost::log::sinks::sink>;

/// The three sinks of `init`, built but not yet added to the logging core.
SinkPointer makePlainFileSink(const boost::filesystem::path& directory, const std::wstring& baseName,
                              const FileSinkOptions& options = {});
SinkPointer makeCipheredFileSink(const boost::filesystem::path& directory, const std::wstring& baseName,
                                 const std::string& publicKeyPem, const FileSinkOptions& options = {});
SinkPointer makeConsoleSink();

/// "2022-02-02, 14:03:07.123456 [INFO]  mcu1      | abc" (without line end).
std::string formatFileLine(const boost::log::record_view& record);
/// "[INFO]  abc" (without line end).
std::string formatConsoleLine(const boost::log::record_view& record);

}  // namespace Ondara::LibUtils::Log
