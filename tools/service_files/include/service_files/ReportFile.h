#pragma once

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <string>

namespace Ondara::Dorvish {

/// The report written to a file of its own in a shared folder (the temporary folder): the name is
/// new for every report and the file is created exclusively, without following links, so a link
/// or a file planted there cannot redirect the write and two runs never share a file. The file
/// is removed when the ReportFile goes.
class ReportFile {
 public:
  /// Writes bytes to a new file "soft_report-<random>.xml" in folder. Fails with "Failed to
  /// open " + the path when the file cannot be created, or "Failed to write " + the path when
  /// writing or closing it fails (the file is then removed).
  [[nodiscard]] static tl::expected<ReportFile, std::wstring> write(const boost::filesystem::path& folder,
                                                                    const std::string& bytes);

  ReportFile(ReportFile&& other) noexcept;
  ReportFile& operator=(ReportFile&&) = delete;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  const boost::filesystem::path& path() const { return filePath; }

 private:
  explicit ReportFile(boost::filesystem::path path);

  boost::filesystem::path filePath;
};

}  // namespace Ondara::Dorvish
