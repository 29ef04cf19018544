/*
 * Concrete factory behind IDarkFieldCorrectorFactory: create turns one dark frame into an owned
 * corrector, or returns an error text.
 */
#pragma once

#include <imageprocessing/IDarkFieldCorrectorFactory.h>

namespace Ondara::ImageProcessing {

class DarkFieldCorrectorFactory : public IDarkFieldCorrectorFactory {
 public:
  [[nodiscard]] tl::expected<std::unique_ptr<IDarkFieldCorrector>, std::wstring> create(
      const Image& darkFrame) const override;
};

}  // namespace Ondara::ImageProcessing
