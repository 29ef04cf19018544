#include "DarkFieldCorrector.h"

#include <opencv2/core.hpp>

namespace Ondara::ImageProcessing {

DarkFieldCorrector::DarkFieldCorrector(const Image& darkFrame) : m_darkFrame(darkFrame) {}

tl::expected<Image, std::wstring> DarkFieldCorrector::correct(Image& frame) const {
  if (frame.size() != m_darkFrame.size()) {
    return tl::make_unexpected(std::wstring(L"Input frame and dark frame must have the same size."));
  }
  if (frame.type() != m_darkFrame.type()) {
    return tl::make_unexpected(std::wstring(L"Input frame and dark frame must have the same type."));
  }
  cv::subtract(frame.mat(), m_darkFrame.mat(), frame.mat());
  cv::max(frame.mat(), 0.0, frame.mat());
  // The caller's frame holds the result already; a copy would cost a pass over a full-size
  // picture for every exposure of a scan.
  return Image(frame.mat());
}

}  // namespace Ondara::ImageProcessing
