#pragma once

#include <imageprocessing/IDarkFieldCorrector.h>

namespace Ondara::ImageProcessing {

class DarkFieldCorrector : public IDarkFieldCorrector {
 public:
  /// Keeps a deep copy of darkFrame.
  explicit DarkFieldCorrector(const Image& darkFrame);

  [[nodiscard]] tl::expected<Image, std::wstring> correct(Image& frame) const override;

 private:
  Image m_darkFrame;
};

}  // namespace Ondara::ImageProcessing
