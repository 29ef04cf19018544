#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Ondara::Service {

/// The folder of the running program's file, from /proc/self/exe (the first command-line argument
/// does not reliably name the file here); the parent of that argument made absolute when the link
/// cannot be read.
boost::filesystem::path programFolder(const char* programPath);

/// "calib" in the folder part of the program path exactly as the program was started: relative to
/// the working directory when the program was started by a relative path or its bare name.
boost::filesystem::path settingFolder(const char* programPath);

/// profile / "Ondara" / "KelvoController".
boost::filesystem::path logFolder(const boost::filesystem::path& profile);

/// The raw-image folder "Raw_Images" inside the log folder; only the path, nothing is created.
boost::filesystem::path getRawImagePath(const boost::filesystem::path& profile);

/// True when the path names a regular file whose extension is exactly ".html".
bool isHtmlFile(const boost::filesystem::path& path);

/// The full paths of the static pages directly in the folder (no sub-folders), in the order of the
/// directory listing. Throws the file system's error when the folder cannot be listed.
std::vector<std::wstring> listHtmlFiles(const boost::filesystem::path& folder);

}  // namespace Ondara::Service
