#include "app/ServiceLogging.h"

#include "app/ServiceFolders.h"
#include "app/ServiceIdentity.h"

#include <libutils/Log.h>

#include <boost/filesystem/operations.hpp>

#include <string>

namespace Ondara::Service {

namespace Log = LibUtils::Log;

void setUpLogging(const boost::filesystem::path& profile) {
  const auto folder = logFolder(profile);
  // The sinks create their folders only when they first write; a folder that cannot exist is a
  // set-up failure and must be found here, before the program relies on its log.
  boost::filesystem::create_directories(folder);
  Log::init(folder, L"kelvo_controller");
  Log::log(L"log initialized in " + folder.wstring(), Log::info, Log::general);
  Log::log(std::wstring(L"Starting ") + applicationName + L" - " + applicationVersion, Log::info, Log::general);
}

}  // namespace Ondara::Service
