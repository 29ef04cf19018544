#pragma once

#include <ctime>
#include <string>

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include "test_driver/ControllerTestOptions.h"

namespace Ondara::TestDriver {

/// "Scan_Result_" + chamber + "_" + the local time as its 24-character ctime text, with the
/// characters a file name cannot hold (the clock's colons among them) turned into spaces.
std::string resultFolderName(const std::string& chamber, std::time_t time);

/// Creates a new result folder named name in parent. A name already taken (another run whose scan
/// ended in the same second) gets the first free suffix "_2", "_3", ..., so no run writes over the
/// results of another. Gives the created folder or why it could not be created.
[[nodiscard]] tl::expected<boost::filesystem::path, std::wstring> createResultFolder(
    const boost::filesystem::path& parent, const std::string& name);

/// Copies the folder source into target as target / source's name: the folder, then each regular
/// file directly in it; subfolders are neither copied nor entered. Nothing when source is missing.
[[nodiscard]] tl::expected<void, std::wstring> copyFolderFlat(const boost::filesystem::path& source,
                                                              const boost::filesystem::path& target);

/// The text of "scan_params.txt": chamber, focus, gain, the boost line only when boost is set, and
/// the given exposures in channel order, one line each.
std::string scanParametersText(const ControllerTestOptions& options);

/// Writes text to the file at path (created or truncated).
[[nodiscard]] tl::expected<void, std::wstring> writeTextFile(const boost::filesystem::path& path,
                                                             const std::string& text);

}  // namespace Ondara::TestDriver
