#pragma once

#include <libutils/Text.h>

#include <tl/expected.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace Ondara::LibKelvoController {

/// Adds two setting values in 64 bits and refuses a sum that the 32-bit field cannot hold, naming
/// the key whose value would otherwise wrap.
template <typename T>
[[nodiscard]] tl::expected<T, std::wstring> checkedSum(std::int64_t first, std::int64_t second,
                                                       const std::string& key) {
  static_assert(sizeof(T) <= sizeof(std::int32_t), "32-bit fields only");
  const std::int64_t sum = first + second;
  if (sum < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      sum > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return tl::make_unexpected(L"Value out of range after adding offsets: " + LibUtils::toWString(key));
  }
  return static_cast<T>(sum);
}

}  // namespace Ondara::LibKelvoController
