/*
 * Checks free disk space and reads whole files in binary, returning errors as wide text in
 * tl::expected. openFileForReading opens regular files only, and readAllBytes takes its result as
 * it stands, passing an earlier error through unchanged.
 */
#include "libutils/Files.h"

#include "libutils/Text.h"

#include <boost/filesystem/operations.hpp>

#include <iterator>

namespace Ondara::LibUtils {

namespace fs = boost::filesystem;

tl::expected<void, std::wstring> checkDiskSpace(const fs::path& folder, std::uint64_t requiredBytes) {
  boost::system::error_code error;
  const fs::space_info space = fs::space(folder, error);
  if (error) {
    return tl::make_unexpected(L"Unable to read the free disk space of " + toWStringLenient(folder.string()) + L": " +
                               toWString(error.message()));
  }
  if (space.available < requiredBytes) return tl::make_unexpected(std::wstring(L"Not enough space on the disk"));
  return {};
}

tl::expected<std::ifstream, std::wstring> openFileForReading(const fs::path& path) {
  boost::system::error_code error;
  // The error_code overload turns a missing or unreadable path into false instead of an exception;
  // a directory fails here too.
  if (!fs::is_regular_file(path, error)) {
    return tl::make_unexpected(L"Unable to open file on disk : " + toWStringLenient(path.string()) +
                               L" does not exist");
  }
  std::ifstream file(path.string(), std::ios::in | std::ios::binary);
  if (!file.is_open()) return tl::make_unexpected(L"Unable to open file on disk : " + toWStringLenient(path.string()));
  return file;
}

tl::expected<std::vector<std::uint8_t>, std::wstring> readAllBytes(tl::expected<std::ifstream, std::wstring> file) {
  if (!file) return tl::make_unexpected(file.error());
  std::vector<std::uint8_t> bytes;
  std::ifstream& stream = *file;
  char buffer[64 * 1024];
  // The loop also runs when read fails on a short last chunk, because gcount still reports the
  // bytes it got; it stops once a read returns nothing.
  while (stream.read(buffer, sizeof(buffer)) || stream.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
  }
  if (stream.bad()) return tl::make_unexpected(std::wstring(L"Unable to read file on disk"));
  return bytes;
}

}  // namespace Ondara::LibUtils
