/*
 * Serves an uninstall list from a folder tree: each sub-folder of the list folder is an entry, and
 * each plain file in an opened folder is a value holding its content. openKey lists a folder's
 * sub-folders once and keeps the sorted names under a new handle. enumerateEntry indexes into that
 * snapshot, readValue reads a file from the opened folder's path, and closeKey drops the handle. A
 * handle stays usable until it is closed, so each openKey needs a matching closeKey.
 */
#include "service_files/FolderUninstallList.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace Ondara::Dorvish {

namespace fs = boost::filesystem;

namespace {

const char* const defaultFolder = "/etc/ondara/uninstall";

/// The names of the sub-folders (links to folders included), sorted; nothing when the folder
/// cannot be listed.
std::optional<std::vector<std::string>> listSubFolders(const fs::path& folder) {
  boost::system::error_code error;
  // A missing path or a plain file gives nothing rather than an empty list, so openKey fails.
  if (!fs::is_directory(folder, error)) return std::nullopt;
  fs::directory_iterator entry(folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  // increment reports through error, which is checked at the top of the next pass and again after
  // the loop.
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) return std::nullopt;
    boost::system::error_code statusError;
    // An entry whose status cannot be read is skipped rather than failing the listing.
    if (fs::is_directory(entry->path(), statusError)) names.push_back(entry->path().filename().string());
  }
  if (error) return std::nullopt;
  // Sorting makes the enumeration order independent of the order the directory returns.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::unique_ptr<FolderUninstallList> FolderUninstallList::fromEnvironment() {
  const char* folder = std::getenv("KELVO_UNINSTALL_DIR");
  // An unset variable and an empty one both fall back to the default folder.
  return std::make_unique<FolderUninstallList>(folder != nullptr && *folder != '\0' ? folder : defaultFolder);
}

FolderUninstallList::FolderUninstallList(fs::path folder) : folder(std::move(folder)) {}

std::string FolderUninstallList::listPath() const { return folder.string(); }

std::string FolderUninstallList::entryPath(const std::string& parentPath, const std::string& name) const {
  return (fs::path(parentPath) / name).string();
}

std::optional<IUninstallList::KeyHandle> FolderUninstallList::openKey(const std::string& path) {
  auto entries = listSubFolders(path);
  if (!entries) return std::nullopt;
  // Each open gets its own handle, so opening one path twice gives two independent snapshots.
  const KeyHandle handle = nextHandle++;
  openFolders.emplace(handle, OpenFolder{path, std::move(*entries)});
  return handle;
}

std::optional<std::string> FolderUninstallList::enumerateEntry(KeyHandle key, std::uint32_t index) {
  const auto open = openFolders.find(key);
  // An unknown handle and an index past the last name both end the enumeration with nothing.
  if (open == openFolders.end() || index >= open->second.entries.size()) return std::nullopt;
  return open->second.entries[index];
}

std::optional<std::string> FolderUninstallList::readValue(KeyHandle key, const std::string& name) {
  const auto open = openFolders.find(key);
  if (open == openFolders.end()) return std::nullopt;
  const fs::path file = open->second.path / name;
  boost::system::error_code error;
  // Only a plain file holds a value: a pipe or a device would block or never end.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream stream(file.string(), std::ios::binary);
  if (!stream) return std::nullopt;
  std::string value((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  // Files written by hand or by echo end in a line end that is no part of the value.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  // Only one line end is removed: "v\r\n" gives "v", but "v\n\n" gives "v\n".
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

void FolderUninstallList::closeKey(KeyHandle key) { openFolders.erase(key); }

}  // namespace Ondara::Dorvish
