/*
 * Creates the bench's output folder and registers products as installed.
 */
#include "ServiceFileBench.h"

#include <boost/filesystem/operations.hpp>

namespace Ondara::Dorvish::Testing {

ServiceFileBench::ServiceFileBench() { folder.makeFolder("out"); }

boost::filesystem::path ServiceFileBench::install(const std::string& displayName, const std::string& name) {
  const boost::filesystem::path location = folder.makeFolder(boost::filesystem::path("install") / name);
  // The entry name is the folder name in braces, so "abc" becomes "{abc}", with version 1.0.
  uninstallList.addProgram("{" + name + "}", displayName, "1.0", location.string());
  return location;
}

}  // namespace Ondara::Dorvish::Testing
