// Pictures that share their pixels across threads, as a scan device's image stack and the processing
// tasks' views of it do: ThreadSanitizer reports a thread that writes the pixels while another lets
// go of the picture last, and stays quiet when the writer lets go of a share of its own first.
// OpenCV counts the shares in its own, uninstrumented library, so ThreadSanitizer cannot see that
// count; the picture type makes the hand-off visible to it.
//
// Each case runs in a child process of its own (a death test), which ThreadSanitizer's report makes
// end with a failure status; the suite itself stays clean.

#include <imageprocessing/Image.h>
#include <libutils/OwnedThread.h>

#include "ThreadSanitizerVerdict.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

using namespace Ondara;
namespace IP = Ondara::ImageProcessing;

namespace {

using TestSupport::spinUntilSet;

struct SharingCase {
  const char* name;
  /// The writer holds a share of the picture of its own and lets go of it after writing; otherwise
  /// it writes through a pointer to the pixels that it merely borrowed.
  bool writerHoldsAShare;
  bool raceReported;
};

std::ostream& operator<<(std::ostream& out, const SharingCase& sharing) { return out << sharing.name; }

/// One thread writes a pixel, then tells the main thread so through a relaxed flag, which orders the
/// two in time but is no synchronisation; the main thread then lets go of the picture, and is the
/// last to hold it. Only the picture's own share count can order the write before the pixels are
/// freed. The writer stays until then: ThreadSanitizer does not always report an access of a thread
/// that has ended.
void writeWhileAnotherThreadLetsGoLast(bool writerHoldsAShare) {
  std::optional<IP::Image> picture(std::in_place, IP::Size{64, 64}, 0.0);
  std::optional<IP::Image> writersShare;
  if (writerHoldsAShare) writersShare.emplace(picture->mat());
  float* const borrowedRow = picture->mat().ptr<float>(3);
  std::atomic<bool> written{false};
  std::atomic<bool> released{false};
  LibUtils::OwnedThread writer([&](const LibUtils::StopToken&) {
    if (writersShare) {
      writersShare->setPixel({3, 3}, 1.0F);
      writersShare.reset();
    } else {
      borrowedRow[3] = 1.0F;
    }
    written.store(true, std::memory_order_relaxed);
    spinUntilSet(released);
  });
  spinUntilSet(written);
  picture.reset();
  released.store(true, std::memory_order_relaxed);
  writer.join();
}

class SharedPixelsDeathTest : public testing::TestWithParam<SharingCase> {};

TEST_P(SharedPixelsDeathTest, ThreadSanitizerReportsOnlyAWriteThatNoShareOrdersBeforeTheRelease) {
  if (!TestSupport::underThreadSanitizer) GTEST_SKIP() << "Only ThreadSanitizer reports these races";
  const SharingCase sharing = GetParam();
  // A race is that of the write with the free of the pixels.
  TestSupport::expectThreadSanitizerVerdict([&] { writeWhileAnotherThreadLetsGoLast(sharing.writerHoldsAShare); },
                                            sharing.raceReported, "cv::Mat::deallocate");
}

INSTANTIATE_TEST_SUITE_P(Writers, SharedPixelsDeathTest,
                         testing::Values(SharingCase{"WriterBorrowsThePixels", false, true},
                                         SharingCase{"WriterLetsGoOfItsOwnShareFirst", true, false}),
                         [](const testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

}  // namespace
