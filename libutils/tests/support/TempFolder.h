#pragma once

#include <boost/filesystem.hpp>

namespace Ondara::TestSupport {

/// A uniquely named folder below the temporary folder, removed with everything in it when the
/// object goes. Created at once when asked; otherwise the test creates it.
class TempFolder {
 public:
  explicit TempFolder(bool create = false)
      : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("kelvo-test-%%%%-%%%%")) {
    if (create) boost::filesystem::create_directories(path);
  }
  ~TempFolder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  boost::filesystem::path path;
};

}  // namespace Ondara::TestSupport
