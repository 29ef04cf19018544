#pragma once

#include "service_files/IUninstallList.h"

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <string>

namespace Ondara::Dorvish {

/// The service file: one zip archive with the report of the maker's installed programs and, for
/// each program found, its setting folder and its folder in the user's profile, all under
/// "OndaraServiceFiles".
class ServiceArchive {
 public:
  /// Writes the archive to zipPath. The profile folder comes from HOME, the report goes through
  /// a file of its own in the temporary folder that is removed afterwards. The first failure ends
  /// the run with its text; the unfinished archive is then removed.
  [[nodiscard]] static tl::expected<void, std::wstring> generate(const boost::filesystem::path& zipPath,
                                                                 IUninstallList& uninstallList);
};

}  // namespace Ondara::Dorvish
