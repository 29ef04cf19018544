#include <libutils/ImageMemory.h>

#include <malloc.h>

namespace Ondara::LibUtils {

void keepImageMemoryInProcess() {
  mallopt(M_ARENA_MAX, 1);
  // The largest value glibc takes on 64-bit systems; larger pictures are still mapped. Setting
  // it also ends glibc's own adjustment of both thresholds.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // The free top of the heap goes back to the system only beyond this: a chamber's pictures.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

}  // namespace Ondara::LibUtils
