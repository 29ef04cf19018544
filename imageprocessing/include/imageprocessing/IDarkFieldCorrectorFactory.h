#pragma once

#include <imageprocessing/IDarkFieldCorrector.h>
#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace Ondara::ImageProcessing {

class IDarkFieldCorrectorFactory {
 public:
  virtual ~IDarkFieldCorrectorFactory() = default;

  /// A corrector holding its own copy of darkFrame, which must be a non-empty single-channel
  /// 32-bit float picture.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<IDarkFieldCorrector>, std::wstring> create(
      const Image& darkFrame) const = 0;
};

}  // namespace Ondara::ImageProcessing
