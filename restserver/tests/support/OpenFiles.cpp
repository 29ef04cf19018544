#include "OpenFiles.h"

#include <boost/filesystem/operations.hpp>

namespace Ondara::TestSupport {

bool isOpenHere(const boost::filesystem::path& file) {
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    // A descriptor closed meanwhile (the listing's own among them) has no link to read.
    boost::system::error_code gone;
    if (boost::filesystem::read_symlink(entry->path(), gone) == file) return true;
  }
  return false;
}

}  // namespace Ondara::TestSupport
