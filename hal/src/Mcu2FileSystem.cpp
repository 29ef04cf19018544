/*
 * Gives read access to the files of one folder by plain file name. create checks that the folder
 * exists as a directory and returns an error text otherwise. readFile accepts only a single name
 * component and reads that file from the folder, and listFiles returns the names of the folder's
 * entries. The two reserved operations always fail with "Not implemented", and all errors are
 * returned as wide text instead of thrown.
 */
#include "hal/Mcu2FileSystem.h"

#include <boost/filesystem/operations.hpp>

#include "libutils/Files.h"
#include "libutils/Log.h"
#include "libutils/Text.h"

namespace Ondara::LibKelvoController {

namespace fs = boost::filesystem;
namespace Log = LibUtils::Log;

namespace {

// Accepts only a single path component: empty names, "." and "..", any '/' or '\' separator and
// embedded NUL are refused, so "sub/a.txt" or "..\a" fails while "a.txt" passes.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Uses the error_code overload, so a missing or unreadable folder yields false instead of
// throwing.
bool isDirectory(const fs::path& folder) {
  boost::system::error_code error;
  return fs::is_directory(folder, error);
}

}  // namespace

std::wstring Mcu2FileSystem::notADirectoryText(const fs::path& folder) {
  return L"No such file or directory " + folder.wstring();
}

// The object is built before the check, so its constructor logs the opening and, for a
// non-directory, the error as well; in that case the object is dropped and only the error text is
// returned.
tl::expected<std::unique_ptr<Mcu2FileSystem>, std::wstring> Mcu2FileSystem::create(fs::path folder) {
  auto files = std::make_unique<Mcu2FileSystem>(folder);
  if (!isDirectory(folder)) return tl::make_unexpected(notADirectoryText(folder));
  return files;
}

// The constructor itself never fails; a folder that is not a directory is only logged here.
Mcu2FileSystem::Mcu2FileSystem(fs::path folder) : folder(std::move(folder)) {
  Log::log(L"Opening directory " + this->folder.wstring(), Log::info, Log::general);
  if (!isDirectory(this->folder)) Log::log(notADirectoryText(this->folder), Log::error, Log::general);
}

// Returns the whole file content as bytes; opening and reading errors come from the LibUtils
// helpers.
tl::expected<std::vector<std::uint8_t>, std::wstring> Mcu2FileSystem::readFile(const std::string& name) {
  // Names come from callers outside the instrument library too; none may lead out of the folder.
  if (!isPlainFileName(name)) return tl::make_unexpected(L"Not a plain file name: " + LibUtils::toWStringLenient(name));
  return LibUtils::readAllBytes(LibUtils::openFileForReading(folder / fs::path(name)));
}

// Returns entry names without the folder part, subdirectories included, in whatever order the
// directory iterator yields them.
tl::expected<std::vector<std::string>, std::wstring> Mcu2FileSystem::listFiles() {
  std::vector<std::string> names;
  boost::system::error_code error;
  fs::directory_iterator entry(folder, error);
  // The error_code overloads of the iterator and of increment end the loop at the first failure
  // instead of throwing.
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  // On any error the names gathered so far are discarded and only the error text is returned.
  if (error) {
    std::wstring reason;
    try {
      reason = LibUtils::toWString(error.message());
    } catch (const std::range_error&) {
      reason = L"error " + std::to_wstring(error.value());
    }
    return tl::make_unexpected(L"Unable to list the directory " + folder.wstring() + L": " + reason);
  }
  return names;
}

// Always fails; no operation is carried out.
tl::expected<void, std::wstring> Mcu2FileSystem::reservedOperation() {
  return tl::make_unexpected(std::wstring(L"Not implemented"));
}

tl::expected<void, std::wstring> Mcu2FileSystem::reservedFileOperation(std::string) {
  return tl::make_unexpected(std::wstring(L"Not implemented"));
}

}  // namespace Ondara::LibKelvoController
