/*
 * Creates a uniquely named folder under the system temporary folder, writes files and folders
 * inside it, and removes it with its contents on destruction. readFile reads any file whole.
 */
#include "TestFolder.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iterator>

namespace Ondara::Dorvish::Testing {

namespace fs = boost::filesystem;

TestFolder::TestFolder() : folder(fs::temp_directory_path() / fs::unique_path("dorvish-test-%%%%-%%%%-%%%%")) {
  fs::create_directories(folder);
}

TestFolder::~TestFolder() {
  boost::system::error_code ignored;
  // Removal errors go into the error code instead of being thrown out of the destructor.
  fs::remove_all(folder, ignored);
}

fs::path TestFolder::writeFile(const fs::path& relative, const std::string& content) const {
  // An absolute path is used as given; only relative paths are placed under the test folder.
  const fs::path file = relative.is_absolute() ? relative : folder / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file.string(), std::ios::binary) << content;
  return file;
}

fs::path TestFolder::makeFolder(const fs::path& relative) const {
  fs::create_directories(folder / relative);
  return folder / relative;
}

std::string readFile(const fs::path& path) {
  std::ifstream stream(path.string(), std::ios::binary);
  // A file that cannot be opened yields an empty string, because the stream reads nothing.
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

}  // namespace Ondara::Dorvish::Testing
