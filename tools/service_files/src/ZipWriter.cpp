/*
 * Wraps a minizip archive: create opens a new zip, addFile and addDirectory append deflated
 * entries, and close finishes it. The writer owns the file until close succeeds. release, run by
 * the destructor or by a failed close, closes any open handle and deletes the file, so a failed or
 * abandoned archive leaves nothing behind. addDirectory walks folders recursively, adding regular
 * files and passing everything else back to the walk. It tracks the device and inode of each
 * folder on the current path so it stops at links that lead back up.
 */
#include "service_files/ZipWriter.h"

#include "DisplayText.h"

#include "libutils/Files.h"

#include <minizip/zip.h>
#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#include <algorithm>
#include <cstdint>

namespace Ondara::Dorvish {

namespace fs = boost::filesystem;

namespace {

/// An entry without zip64 extensions holds sizes below 4 GiB, and the data goes to the library
/// in one call whose length is an unsigned 32-bit count.
constexpr std::uintmax_t entrySizeLimit = std::uintmax_t{1} << 32;

std::wstring code(int value) { return std::to_wstring(value); }

std::wstring tooLarge(const fs::path& source) {
  return L"File " + displayText(source) + L" is 4 GiB or larger, more than a zip entry can hold";
}

std::wstring listingFailed(const fs::path& source, const boost::system::error_code& error) {
  return L"Failed to list directory " + displayText(source) + L": " + displayText(error.message());
}

}  // namespace

tl::expected<ZipWriter, std::wstring> ZipWriter::create(const fs::path& path) {
  zipFile handle = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (handle == nullptr) return tl::make_unexpected(std::wstring(L"Failed to create zip file"));
  return ZipWriter(handle, path);
}

ZipWriter::ZipWriter(void* handle, fs::path path) : handle(handle), path(std::move(path)) {}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      path(std::exchange(other.path, fs::path())),
      finished(other.finished) {}

ZipWriter::~ZipWriter() { release(); }

void ZipWriter::release() noexcept {
  if (handle != nullptr) zipClose(std::exchange(handle, nullptr), nullptr);
  // Only a successful close sets finished; every other way here deletes the partial file.
  if (!finished && !path.empty()) {
    boost::system::error_code ignored;
    fs::remove(path, ignored);
  }
  // Clearing path makes a second release, such as the destructor after a failed close, do nothing.
  path.clear();
}

tl::expected<void, std::wstring> ZipWriter::addFile(const fs::path& source, const std::string& name) {
  if (handle == nullptr) return tl::make_unexpected(std::wstring(L"The zip file is already closed"));
  boost::system::error_code error;
  if (!fs::is_regular_file(source, error)) return tl::make_unexpected(std::wstring(L"file is not regular"));
  // Refused before reading, so a huge file is never loaded only to be turned away.
  const std::uintmax_t size = fs::file_size(source, error);
  // A failed size query is not fatal here, because the read below and its own size check still
  // apply.
  if (!error && size >= entrySizeLimit) return tl::make_unexpected(tooLarge(source));

  auto content = LibUtils::readAllBytes(LibUtils::openFileForReading(source));
  if (!content) return tl::make_unexpected(L"Failed to open the file: " + content.error());
  // Checked again on the bytes actually read, since the file may have grown between the query and
  // the read.
  if (content->size() >= entrySizeLimit) return tl::make_unexpected(tooLarge(source));

  // All zero: the library then stores DOS time 0 and DOS date 0x0020 for every entry.
  const zip_fileinfo information{};
  int result = zipOpenNewFileInZip(handle, name.c_str(), &information, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION);
  if (result != ZIP_OK) {
    return tl::make_unexpected(L"Failed to open file " + displayText(name) + L" in zip file, error code: " +
                               code(result));
  }
  // The checks above keep the size below 2^32, so it fits the unsigned count.
  result = zipWriteInFileInZip(handle, content->data(), static_cast<unsigned>(content->size()));
  if (result != ZIP_OK) {
    return tl::make_unexpected(L"Failed to write " + displayText(source) + L" to zip, error code : " + code(result));
  }
  result = zipCloseFileInZip(handle);
  if (result != ZIP_OK) {
    return tl::make_unexpected(L"Failed to close de file " + displayText(source) + L" ,error code: " + code(result));
  }
  return {};
}

tl::expected<void, std::wstring> ZipWriter::addDirectory(const fs::path& source, const std::string& name) {
  if (handle == nullptr) return tl::make_unexpected(std::wstring(L"The zip file is already closed"));
  std::vector<FolderId> ancestors;
  return walk(source, name, ancestors);
}

tl::expected<void, std::wstring> ZipWriter::walk(const fs::path& source, const std::string& name,
                                                 std::vector<FolderId>& ancestors) {
  struct stat status {};
  // stat follows links, so a linked folder is identified by its target's device and inode.
  if (::stat(source.c_str(), &status) != 0) {
    return tl::make_unexpected(L"directory: " + displayText(source) + L" doesn't exist");
  }
  const FolderId id{status.st_dev, status.st_ino};
  // A link back to a folder being walked would repeat that folder without end.
  if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return {};
  ancestors.push_back(id);
  auto result = walkEntries(source, name, ancestors);
  // Popped on success and failure alike, so the vector again holds only the caller's chain.
  ancestors.pop_back();
  return result;
}

tl::expected<void, std::wstring> ZipWriter::walkEntries(const fs::path& source, const std::string& name,
                                                        std::vector<FolderId>& ancestors) {
  boost::system::error_code error;
  fs::directory_iterator entry(source, error);
  if (error) return tl::make_unexpected(listingFailed(source, error));
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) return tl::make_unexpected(listingFailed(source, error));
    const fs::path& entryPath = entry->path();
    // Entry names join with '/', so name "root/calib" and file "a.ini" give "root/calib/a.ini".
    const std::string entryName = name + "/" + entryPath.filename().string();
    boost::system::error_code statusError;
    // Anything that is not a regular file goes to walk: a broken link fails at stat there, and a
    // device or other non-folder fails at the listing.
    if (fs::is_regular_file(entryPath, statusError)) {
      if (auto added = addFile(entryPath, entryName); !added) {
        return tl::make_unexpected(L"Failed to save listed file " + displayText(entryPath) + L", error: " +
                                   added.error());
      }
    } else if (auto added = walk(entryPath, entryName, ancestors); !added) {
      return tl::make_unexpected(L"Failed to save listed directory " + displayText(entryPath) + L", error: " +
                                 added.error());
    }
  }
  if (error) return tl::make_unexpected(listingFailed(source, error));
  return {};
}

tl::expected<void, std::wstring> ZipWriter::close() {
  if (handle == nullptr) return tl::make_unexpected(std::wstring(L"The zip file is already closed"));
  // The library frees the archive whatever the outcome; a failed close leaves a file to remove.
  const int result = zipClose(std::exchange(handle, nullptr), nullptr);
  if (result != ZIP_OK) {
    // The handle is already null here, so release only deletes the file.
    release();
    return tl::make_unexpected(std::wstring(L"Failed to save the zip file"));
  }
  finished = true;
  return {};
}

}  // namespace Ondara::Dorvish
