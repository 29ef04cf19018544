#pragma once

#include <boost/filesystem/path.hpp>

namespace Ondara::Service {

/// Starts the process-wide logging in the log folder of the profile folder with the base name
/// "kelvo_controller" and the built-in key, then logs where and which program runs. Throws what
/// the logger's set-up throws (a folder that cannot be created, a key that cannot be used).
void setUpLogging(const boost::filesystem::path& profile);

}  // namespace Ondara::Service
