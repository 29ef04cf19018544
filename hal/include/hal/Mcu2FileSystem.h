#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>

#include "hal/IMcu2FileControl.h"

namespace Ondara::LibKelvoController {

/// The file half of MCU2 on a local folder: the setting files are read from there. Keeps no file
/// open, takes no lock and never waits for the board.
class Mcu2FileSystem : public virtual IMcu2FileControl {
 public:
  /// Fails with "No such file or directory " and the folder when it is not a directory, so a
  /// program never serves files from an unusable folder.
  [[nodiscard]] static tl::expected<std::unique_ptr<Mcu2FileSystem>, std::wstring> create(
      boost::filesystem::path folder);

  /// Logs "Opening directory " with the folder, and an error when it is not a directory; the reads
  /// then fail for want of files.
  explicit Mcu2FileSystem(boost::filesystem::path folder);
  ~Mcu2FileSystem() override = default;

  /// The named file of the folder. The name must be a plain file name: one path component, not
  /// "." or "..", so no read leaves the folder.
  [[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::wstring> readFile(const std::string& name) override;
  /// The names of the folder's entries (files and sub-folders), in the file system's order.
  [[nodiscard]] tl::expected<std::vector<std::string>, std::wstring> listFiles() override;
  [[nodiscard]] tl::expected<void, std::wstring> reservedOperation() override;
  [[nodiscard]] tl::expected<void, std::wstring> reservedFileOperation(std::string name) override;

  /// The error text for a folder that is not a directory.
  static std::wstring notADirectoryText(const boost::filesystem::path& folder);

 private:
  const boost::filesystem::path folder;
};

}  // namespace Ondara::LibKelvoController
