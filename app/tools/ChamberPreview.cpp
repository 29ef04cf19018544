// Writes a colour preview of one chamber from its channel images: each 16-bit TIFF is stretched
// between its 0.5 % and 99.5 % levels and becomes the blue, green and red part of the picture, in
// the order given. Checks on the way that every image is a 16-bit single-channel picture of the
// same size (and of the size asked for, with --expect-size WIDTHxHEIGHT).
//
// kelvo_chamber_preview [--expect-size WxH] <preview.png> <channel.tif> [<channel.tif> [<channel.tif>]]

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

/// The picture scaled to 8 bits between its low and high percentiles.
cv::Mat stretched(const cv::Mat& image) {
  std::vector<std::uint16_t> values(image.begin<std::uint16_t>(), image.end<std::uint16_t>());
  const auto at = [&values](double share) {
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return static_cast<double>(values[index]);
  };
  const double low = at(0.005);
  const double high = std::max(at(0.995), low + 1.0);
  cv::Mat result;
  image.convertTo(result, CV_8U, 255.0 / (high - low), -low * 255.0 / (high - low));
  return result;
}

std::optional<cv::Size> parseSize(const std::string& text) {
  int width = 0;
  int height = 0;
  char separator = 0;
  if (std::sscanf(text.c_str(), "%d%c%d", &width, &separator, &height) != 3 || separator != 'x') return std::nullopt;
  return cv::Size(width, height);
}

int usage() {
  std::cerr << "usage: kelvo_chamber_preview [--expect-size WxH] <preview.png> <channel.tif>...(1 to 3)\n";
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<cv::Size> expected;
  if (arguments.size() >= 2 && arguments[0] == "--expect-size") {
    expected = parseSize(arguments[1]);
    if (!expected) return usage();
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.size() < 2 || arguments.size() > 4) return usage();

  std::vector<cv::Mat> planes;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const cv::Mat image = cv::imread(arguments[i], cv::IMREAD_UNCHANGED);
    if (image.empty() || image.type() != CV_16UC1) {
      std::cerr << arguments[i] << ": not a 16-bit single-channel image\n";
      return 1;
    }
    std::cout << arguments[i] << ": " << image.cols << "x" << image.rows << ", 16-bit\n";
    if (expected && image.size() != *expected) {
      std::cerr << arguments[i] << ": expected " << expected->width << "x" << expected->height << "\n";
      return 1;
    }
    if (!planes.empty() && image.size() != planes.front().size()) {
      std::cerr << arguments[i] << ": size differs from the first image\n";
      return 1;
    }
    planes.push_back(stretched(image));
  }
  // One channel gives a grey picture; two leave the red part dark.
  if (planes.size() == 1) planes.assign(3, planes.front());
  while (planes.size() < 3) planes.push_back(cv::Mat::zeros(planes.front().size(), CV_8U));
  cv::Mat preview;
  cv::merge(planes, preview);
  if (!cv::imwrite(arguments[0], preview)) {
    std::cerr << arguments[0] << ": cannot be written\n";
    return 1;
  }
  std::cout << "preview: " << arguments[0] << "\n";
  return 0;
}
