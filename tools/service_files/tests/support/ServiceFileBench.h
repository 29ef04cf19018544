#pragma once

#include "EnvironmentVariable.h"
#include "MemoryUninstallList.h"
#include "TestFolder.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Ondara::Dorvish::Testing {

/// A computer for the service file in a test folder: a profile folder (HOME), a temporary folder
/// (TMPDIR), install folders of the maker's products and their uninstall entries.
class ServiceFileBench {
 public:
  ServiceFileBench();

  /// The product's uninstall entry and install folder "install/<folder>"; returns that folder.
  boost::filesystem::path install(const std::string& displayName, const std::string& folder);

  TestFolder folder;
  const boost::filesystem::path profile = folder.makeFolder("home");
  const boost::filesystem::path temporary = folder.makeFolder("tmp");
  const boost::filesystem::path archive = folder.path() / "out" / "service.zip";
  MemoryUninstallList uninstallList;

 private:
  Ondara::TestSupport::EnvironmentVariable home{"HOME", profile.string()};
  Ondara::TestSupport::EnvironmentVariable tmpdir{"TMPDIR", temporary.string()};
};

}  // namespace Ondara::Dorvish::Testing
