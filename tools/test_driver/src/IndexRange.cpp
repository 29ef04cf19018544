/*
 * Keeps a range's two ends and throws std::runtime_error when last is below first.
 */
#include "test_driver/IndexRange.h"

#include <stdexcept>

namespace Ondara::TestDriver {

IndexRange::IndexRange(std::int64_t first, std::int64_t last) : first(first), last(last) {
  if (last < first) throw std::runtime_error("Cannot count down ");
}

}  // namespace Ondara::TestDriver
