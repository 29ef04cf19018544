#include "test_driver/FileSystemMcu2Control.h"

#include <boost/filesystem/operations.hpp>

namespace Ondara::LibKelvoController {

tl::expected<std::unique_ptr<FileSystemMcu2Control>, std::wstring> FileSystemMcu2Control::create(std::wstring folder) {
  const boost::filesystem::path path(folder);
  // Built first so that the folder is logged, as the service's control logs it, before the check.
  auto control = std::make_unique<FileSystemMcu2Control>(std::move(folder));
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(path, error)) return tl::make_unexpected(notADirectoryText(path));
  return control;
}

FileSystemMcu2Control::FileSystemMcu2Control(std::wstring folder)
    : Mcu2FileSystem(boost::filesystem::path(std::move(folder))) {}

}  // namespace Ondara::LibKelvoController
