#pragma once

namespace Ondara::ImageProcessing {

/// Makes OpenCV's lazily made shared state (the object behind cv::Mat::zeros, ones and eye) on
/// its first call; later calls only wait for that first one to end. OpenCV publishes that state
/// without a memory barrier, so two threads that use it first at once race. Whoever starts
/// threads that process images calls this before it starts them.
void warmUpOpenCv();

}  // namespace Ondara::ImageProcessing
