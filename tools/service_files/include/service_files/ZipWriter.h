#pragma once

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

namespace Ondara::Dorvish {

/// Writes a new zip archive: single files and whole folder trees under names of the caller's
/// choosing, every entry deflated at the default level with a zero time stamp. Entry names are
/// narrow texts of the system's code page with "/" between their parts; folders get no entries
/// of their own, so an empty folder leaves no trace.
///
/// An archive is complete only after close() succeeded. A writer given up before that (after a
/// failed call, or simply dropped) releases the archive and removes the unfinished file, so a
/// failed run never leaves a zip without its central directory behind.
class ZipWriter {
 public:
  /// Creates the archive at path, replacing a file of that name; "Failed to create zip file".
  [[nodiscard]] static tl::expected<ZipWriter, std::wstring> create(const boost::filesystem::path& path);

  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  /// Stores the regular file source (links followed) as the entry name. Files of 4 GiB or more
  /// are refused, since an entry without zip64 extensions cannot describe them.
  [[nodiscard]] tl::expected<void, std::wstring> addFile(const boost::filesystem::path& source,
                                                         const std::string& name);
  /// Stores every file of the tree under source as name + "/" + its relative path, depth first
  /// in the order the folder lists its entries; links are followed, except a link back to a
  /// folder being walked, which is skipped so the walk ends. The first failure ends the walk,
  /// its text wrapped once per folder level above the failing entry.
  [[nodiscard]] tl::expected<void, std::wstring> addDirectory(const boost::filesystem::path& source,
                                                              const std::string& name);
  /// Writes the central directory and closes the file; "Failed to save the zip file".
  [[nodiscard]] tl::expected<void, std::wstring> close();

 private:
  /// A folder's identity on disk, to recognise it again when a link leads back to it.
  using FolderId = std::pair<dev_t, ino_t>;

  ZipWriter(void* handle, boost::filesystem::path path);

  tl::expected<void, std::wstring> walk(const boost::filesystem::path& source, const std::string& name,
                                        std::vector<FolderId>& ancestors);
  tl::expected<void, std::wstring> walkEntries(const boost::filesystem::path& source, const std::string& name,
                                               std::vector<FolderId>& ancestors);
  void release() noexcept;

  void* handle;
  boost::filesystem::path path;
  bool finished = false;
};

}  // namespace Ondara::Dorvish
