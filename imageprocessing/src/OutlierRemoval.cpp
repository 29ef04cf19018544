#include <imageprocessing/OutlierRemoval.h>

#include <imageprocessing/ImageOperations.h>

namespace Ondara::ImageProcessing {

tl::expected<Image, std::wstring> removeOutliers(Image& image, std::size_t threshold, std::size_t aperture) {
  if (aperture != 1 && aperture != 3 && aperture != 5) {
    return tl::make_unexpected(L"Invalid outlier aperture '" + std::to_wstring(aperture) + L"'.");
  }
  const Image median = medianFilter(image, aperture);
  // The truncated distance exceeds the integer threshold exactly when the distance reaches
  // threshold + 1; comparing that way never converts an out-of-range float to an integer.
  const double limit = static_cast<double>(threshold) + 1.0;
  cv::Mat pixels = image.mat();
  for (int y = 0; y < pixels.rows; ++y) {
    float* row = pixels.ptr<float>(y);
    const float* medianRow = median.mat().ptr<float>(y);
    for (int x = 0; x < pixels.cols; ++x) {
      const float distance = std::abs(row[x] - medianRow[x]);
      if (static_cast<double>(distance) >= limit) {
        row[x] = medianRow[x];
      }
    }
  }
  return Image(pixels);
}

}  // namespace Ondara::ImageProcessing
