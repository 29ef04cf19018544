/*
 * Converts between 16-bit image files and float pictures whose values run from 0 to 1. Decoding
 * divides by 65535, while writing and TIFF encoding multiply by 65535 into 16-bit words. A failed
 * decode returns an empty picture, and a failed write or encode returns a message.
 */
#include <imageprocessing/ImageFiles.h>

#include <libutils/Text.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <exception>

namespace Ondara::ImageProcessing {

namespace {

constexpr double SixteenBitScale = 65535.0;

cv::Mat toSixteenBit(const Image& image) {
  cv::Mat words(image.mat().rows, image.mat().cols, CV_16U);
  // convertTo saturates, so values above 1.0 are stored as 65535 and negative values as 0; 0.25
  // rounds to 16384.
  image.mat().convertTo(words, CV_16U, SixteenBitScale, 0.0);
  return words;
}

}  // namespace

Image decodeImage(const std::vector<std::uint8_t>& bytes) {
  cv::Mat decoded;
  try {
    decoded = cv::imdecode(bytes, cv::IMREAD_ANYDEPTH);
  } catch (const cv::Exception&) {
    // The decoder refuses an empty buffer outright; like bytes it cannot read, that is a
    // picture that is not there.
    return Image();
  }
  cv::Mat pixels;
  decoded.convertTo(pixels, CV_32FC1, 1.0 / SixteenBitScale, 0.0);
  return Image(pixels);
}

tl::expected<void, std::wstring> writeImage(const std::wstring& path, const Image& image) {
  const cv::Mat words = toSixteenBit(image);
  try {
    // A false return from imwrite and an exception thrown inside it both become a message naming
    // the path.
    if (cv::imwrite(LibUtils::toString(path), words)) {
      return {};
    }
    return tl::make_unexpected(L"Failed to write image " + path);
  } catch (const std::exception& e) {
    return tl::make_unexpected(L"Failed to write image " + path + L": " + LibUtils::toWString(e.what()));
  }
}

tl::expected<std::vector<std::uint8_t>, std::wstring> encodeTiff(const Image& image) {
  const cv::Mat words = toSixteenBit(image);
  std::vector<std::uint8_t> bytes;
  try {
    if (cv::imencode(".tiff", words, bytes)) {
      return bytes;
    }
    return tl::make_unexpected(std::wstring(L"Failed to encode image as TIFF"));
  } catch (const std::exception& e) {
    return tl::make_unexpected(L"Failed to encode image as TIFF: " + LibUtils::toWString(e.what()));
  }
}

}  // namespace Ondara::ImageProcessing
