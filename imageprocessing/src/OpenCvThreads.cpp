#include <imageprocessing/OpenCvThreads.h>

#include <opencv2/core/utility.hpp>

namespace Ondara::ImageProcessing {

void keepOpenCvOnCallingThreads() {
  // Zero, not one: no worker pool at all, and no per-call setup for one.
  cv::setNumThreads(0);
}

}  // namespace Ondara::ImageProcessing
