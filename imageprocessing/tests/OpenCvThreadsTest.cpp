#include <imageprocessing/ImageOperations.h>
#include <imageprocessing/ImageShift.h>
#include <imageprocessing/OpenCvThreads.h>

#include <libutils/OwnedThread.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators stand in for malloc's; GCC ships no header for their interface.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace Ondara::ImageProcessing {
namespace {

/// The bytes the program holds on its heap right now.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
#endif
}

/// What a tile's channel task does with OpenCV, on a thread of its own that ends afterwards.
void processOnThreadOfItsOwn() {
  LibUtils::OwnedThread task([](const LibUtils::StopToken&) {
    const Image picture(Size{512, 384}, 0.8);
    const Image binned = binImage(picture);
    const Image shifted = shiftImage(binned, cv::Point(3, -2));
    const Image saturated = thresholdImage(shifted, 0.5);
    EXPECT_EQ(saturated.width(), 256U);
  });
  task.join();
}

// The processing starts a dozen threads for every tile of every scan: whatever OpenCV kept of
// each ended thread would pile up over a service's scans (and split the freed pictures' memory).
TEST(OpenCvThreads, ThreadsThatEndedLeaveNothingOfTheirOperationsBehind) {
  keepOpenCvOnCallingThreads();
  // Whatever OpenCV makes once for the process is made by the first thread.
  processOnThreadOfItsOwn();
  const std::size_t before = heapInUse();
  constexpr std::size_t threads = 64;
  for (std::size_t i = 0; i < threads; ++i) processOnThreadOfItsOwn();
  const auto grown = static_cast<long long>(heapInUse()) - static_cast<long long>(before);
  // Room for a list of thread slots growing by a pointer a thread, not for a record a thread.
  EXPECT_LT(grown, static_cast<long long>(threads * 32)) << threads << " threads";
}

}  // namespace
}  // namespace Ondara::ImageProcessing
