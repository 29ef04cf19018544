/*
 * Path helpers for the service: the program and setting folders from the program path, the log and
 * raw-image folders under the profile, and the list of static pages. Nothing here creates a
 * folder.
 */
#include "app/ServiceFolders.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace Ondara::Service {

namespace fs = boost::filesystem;

fs::path programFolder(const char* programPath) {
  boost::system::error_code error;
  const auto file = fs::read_symlink("/proc/self/exe", error);
  if (!error && !file.empty()) return file.parent_path();
  return fs::absolute(programPath).parent_path();
}

fs::path settingFolder(const char* programPath) { return fs::path(programPath).parent_path() / "calib"; }

fs::path logFolder(const fs::path& profile) { return profile / "Ondara" / "KelvoController"; }

fs::path getRawImagePath(const fs::path& profile) { return logFolder(profile) / "Raw_Images"; }

bool isHtmlFile(const fs::path& path) {
  boost::system::error_code error;
  // The error-code overload makes an unreadable entry count as not a page instead of throwing.
  return fs::is_regular_file(path, error) && path.extension() == ".html";
}

std::vector<std::wstring> listHtmlFiles(const fs::path& folder) {
  std::vector<std::wstring> pages;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (isHtmlFile(entry.path())) pages.push_back(entry.path().wstring());
  }
  return pages;
}

}  // namespace Ondara::Service
