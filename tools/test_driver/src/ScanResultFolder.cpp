/*
 * Prepares the folder for one scan's results. resultFolderName builds a name from the chamber and
 * the local time. createResultFolder makes a folder under a parent, adding a numeric suffix until
 * the name is free. copyFolderFlat copies the regular files of one folder into a subfolder of the
 * same name, and writeTextFile stores text such as scanParametersText's. Failures come back as
 * wide text naming the path and the system message.
 */
#include "test_driver/ScanResultFolder.h"

#include <libutils/Text.h>

#include <boost/filesystem/operations.hpp>

#include <array>
#include <fstream>
#include <string_view>

namespace Ondara::TestDriver {

namespace fs = boost::filesystem;

namespace {

std::wstring describe(const std::wstring& what, const fs::path& path, const boost::system::error_code& error) {
  return what + path.wstring() + L": " + LibUtils::toWStringLenient(error.message());
}

/// The ctime text without its line feed, the day of month with two digits as the instrument's
/// original platform prints it ("Mon Mar 07 14:05:09 2022").
std::string ctimeText(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%a %b %d %H:%M:%S %Y", &local);
  return std::string(text.data(), length);
}

}  // namespace

std::string resultFolderName(const std::string& chamber, std::time_t time) {
  // Characters not allowed in folder names become spaces: chamber A1 at "Mon Mar 07 14:05:09 2022"
  // gives "Scan_Result_A1_Mon Mar 07 14 05 09 2022".
  constexpr std::string_view unfit = "\\/:?\"<>|";
  std::string stamp;
  for (char character : ctimeText(time)) {
    if (character == '\n') continue;
    stamp.push_back(unfit.find(character) == std::string_view::npos ? character : ' ');
  }
  return "Scan_Result_" + chamber + "_" + stamp;
}

tl::expected<fs::path, std::wstring> createResultFolder(const fs::path& parent, const std::string& name) {
  // Tries name, then name_2, name_3 and so on. An existing folder returns false without an error
  // and moves on to the next number; any other error ends the search.
  for (unsigned attempt = 1;; ++attempt) {
    const fs::path folder = parent / (attempt == 1 ? name : name + "_" + std::to_string(attempt));
    boost::system::error_code error;
    // create_directory is atomic: of two runs racing for one name, exactly one gets it.
    if (fs::create_directory(folder, error)) return folder;
    if (error) return tl::make_unexpected(describe(L"Unable to create dir ", folder, error));
  }
}

tl::expected<void, std::wstring> copyFolderFlat(const fs::path& source, const fs::path& target) {
  boost::system::error_code error;
  // A source that is missing or is not a folder is not an error: nothing is copied.
  if (!fs::is_directory(source, error)) return {};
  const fs::path copy = target / source.filename();
  // An existing copy folder sets no error, so repeated copies reuse it and overwrite its files.
  fs::create_directory(copy, error);
  if (error) return tl::make_unexpected(describe(L"Unable to create dir ", copy, error));
  for (fs::directory_iterator entry(source, error), end; !error && entry != end; entry.increment(error)) {
    // Subfolders and other non-regular entries are skipped, which keeps the copy one level deep.
    if (!fs::is_regular_file(entry->status())) continue;
    fs::copy_file(entry->path(), copy / entry->path().filename(), fs::copy_option::overwrite_if_exists, error);
    if (error) return tl::make_unexpected(describe(L"Unable to copy ", entry->path(), error));
  }
  if (error) return tl::make_unexpected(describe(L"Unable to read dir ", source, error));
  return {};
}

std::string scanParametersText(const ControllerTestOptions& options) {
  std::string text = "-Chamber : " + options.chamber + "\n";
  text += "-Focus : " + std::to_string(options.focus) + "\n";
  text += "-Camera gain : " + std::to_string(options.gain) + "\n";
  if (options.boost) text += "-Camera boost: true\n";
  for (std::size_t channel = 0; channel < options.exposures.size(); ++channel) {
    if (!options.exposures[channel].hasValue()) continue;
    text += "-Exposure CH" + std::to_string(channel + 1) + " : " + std::to_string(options.exposures[channel].value()) +
            "\n";
  }
  return text;
}

tl::expected<void, std::wstring> writeTextFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
  if (!file) return tl::make_unexpected(L"Unable to open " + path.wstring() + L" for writing");
  file << text;
  file.close();
  if (!file) return tl::make_unexpected(L"Unable to write " + path.wstring());
  return {};
}

}  // namespace Ondara::TestDriver
