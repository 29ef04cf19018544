#pragma once

#include <boost/filesystem/path.hpp>

namespace Ondara::TestSupport {

/// Whether this process holds the file open (through any of its descriptors).
[[nodiscard]] bool isOpenHere(const boost::filesystem::path& file);

}  // namespace Ondara::TestSupport
