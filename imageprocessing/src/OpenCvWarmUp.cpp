#include <imageprocessing/OpenCvWarmUp.h>

#include <opencv2/core.hpp>

namespace Ondara::ImageProcessing {

void warmUpOpenCv() {
  // A function-local static: its initialisation runs once, and every caller returns only after
  // it has ended, so every thread started by a caller finds OpenCV's state made.
  static const bool warmedUp = [] {
    static_cast<void>(cv::Mat(cv::Mat::zeros(1, 1, CV_32FC1)));
    return true;
  }();
  static_cast<void>(warmedUp);
}

}  // namespace Ondara::ImageProcessing
