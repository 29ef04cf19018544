#pragma once

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace Ondara::LibUtils {

/// Fails with "Not enough space on the disk" when the space available to this user on the
/// folder's volume is below requiredBytes, or with a text when the space cannot be read.
[[nodiscard]] tl::expected<void, std::wstring> checkDiskSpace(const boost::filesystem::path& folder,
                                                              std::uint64_t requiredBytes);

[[nodiscard]] tl::expected<std::ifstream, std::wstring> openFileForReading(const boost::filesystem::path& path);

[[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::wstring> readAllBytes(
    tl::expected<std::ifstream, std::wstring> file);

}  // namespace Ondara::LibUtils
