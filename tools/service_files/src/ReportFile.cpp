/*
 * Writes report bytes to a new file with a random name in a folder and returns a ReportFile that
 * deletes that file when it is destroyed, unless it was moved from. On a write or close failure
 * the guard removes the file before the error returns.
 */
#include "service_files/ReportFile.h"

#include "DisplayText.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace Ondara::Dorvish {

namespace fs = boost::filesystem;

namespace {

/// Names tried before giving up; a clash of random names is already unlikely once.
constexpr int namingAttempts = 16;

bool writeAll(int file, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried, and a zero count counts as failure so the loop cannot spin.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

tl::expected<ReportFile, std::wstring> ReportFile::write(const fs::path& folder, const std::string& bytes) {
  fs::path path = folder / "soft_report.xml";
  int file = -1;
  // Only a clash with an existing name draws another name; any other open error, or a failed draw,
  // stops the loop.
  for (int attempt = 0; attempt < namingAttempts && file < 0; ++attempt) {
    boost::system::error_code error;
    const fs::path name = fs::unique_path("soft_report-%%%%-%%%%-%%%%-%%%%.xml", error);
    if (error) break;
    path = folder / name;
    // O_EXCL with O_NOFOLLOW never opens an existing file or link, so the file is new and only its
    // owner can read it.
    file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) break;
  }
  if (file < 0) return tl::make_unexpected(L"Failed to open " + displayText(path));

  // From here the file is ours: the guard removes it on every failure.
  ReportFile report(path);
  const bool written = writeAll(file, bytes);
  const bool closed = ::close(file) == 0;
  if (!written || !closed) return tl::make_unexpected(L"Failed to write " + displayText(path));
  return report;
}

ReportFile::ReportFile(fs::path path) : filePath(std::move(path)) {}

// The source is left with an empty path, so only the new owner removes the file.
ReportFile::ReportFile(ReportFile&& other) noexcept : filePath(std::exchange(other.filePath, fs::path())) {}

ReportFile::~ReportFile() {
  if (filePath.empty()) return;
  boost::system::error_code ignored;
  fs::remove(filePath, ignored);
}

}  // namespace Ondara::Dorvish
