/*
 * Concrete factory behind IFlatFieldCorrectorFactory: create turns one calibration frame into an
 * owned corrector, or returns an error text.
 */
#pragma once

#include <imageprocessing/IFlatFieldCorrectorFactory.h>

namespace Ondara::ImageProcessing {

class FlatFieldCorrectorFactory : public IFlatFieldCorrectorFactory {
 public:
  [[nodiscard]] tl::expected<std::unique_ptr<IFlatFieldCorrector>, std::wstring> create(
      const Image& calibrationFrame) const override;
};

}  // namespace Ondara::ImageProcessing
