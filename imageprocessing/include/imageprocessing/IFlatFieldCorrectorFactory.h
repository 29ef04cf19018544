#pragma once

#include <imageprocessing/IFlatFieldCorrector.h>
#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace Ondara::ImageProcessing {

class IFlatFieldCorrectorFactory {
 public:
  virtual ~IFlatFieldCorrectorFactory() = default;

  /// A corrector for calibrationFrame, which must be a non-empty single-channel 32-bit float
  /// picture with a mean above 0.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<IFlatFieldCorrector>, std::wstring> create(
      const Image& calibrationFrame) const = 0;
};

}  // namespace Ondara::ImageProcessing
