#pragma once

#include "service_files/IUninstallList.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ondara::Dorvish {

/// The uninstall list kept in a folder: one sub-folder per installed program, one file per value,
/// named after the value and holding its text (one line end at the end of the file is not part of
/// the value). Entries are enumerated in sorted order of their names.
class FolderUninstallList final : public IUninstallList {
 public:
  /// The folder that KELVO_UNINSTALL_DIR names, else /etc/ondara/uninstall.
  static std::unique_ptr<FolderUninstallList> fromEnvironment();

  explicit FolderUninstallList(boost::filesystem::path folder);

  std::string listPath() const override;
  std::string entryPath(const std::string& parentPath, const std::string& name) const override;
  std::optional<KeyHandle> openKey(const std::string& path) override;
  std::optional<std::string> enumerateEntry(KeyHandle key, std::uint32_t index) override;
  std::optional<std::string> readValue(KeyHandle key, const std::string& name) override;
  void closeKey(KeyHandle key) override;

 private:
  struct OpenFolder {
    boost::filesystem::path path;
    std::vector<std::string> entries;
  };

  boost::filesystem::path folder;
  std::map<KeyHandle, OpenFolder> openFolders;
  KeyHandle nextHandle = 1;
};

}  // namespace Ondara::Dorvish
