#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Ondara::Dorvish::Testing {

/// A new folder in the temporary folder, removed with everything in it when the test ends.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const boost::filesystem::path& path() const { return folder; }
  /// Writes a file (creating its folders) under the test folder, or at an absolute path, and
  /// returns its path.
  boost::filesystem::path writeFile(const boost::filesystem::path& relative, const std::string& content) const;
  boost::filesystem::path makeFolder(const boost::filesystem::path& relative) const;

 private:
  boost::filesystem::path folder;
};

std::string readFile(const boost::filesystem::path& path);

}  // namespace Ondara::Dorvish::Testing
