#pragma once

#include <tl/expected.hpp>

#include <string>
#include <utility>

namespace Ondara::LibKelvoController {

/// One step of a reading sequence: stores the value, or keeps the error and stops the sequence.
/// Chained with &&, the steps run in order and none after the first failure.
template <typename T>
bool store(T& target, tl::expected<T, std::wstring> result, std::wstring& error) {
  if (!result) {
    error = std::move(result.error());
    return false;
  }
  target = std::move(*result);
  return true;
}

/// An optional key cannot fail: its value, present or not, is stored as it is.
template <typename T>
bool storeOptional(T& target, T value) {
  target = std::move(value);
  return true;
}

}  // namespace Ondara::LibKelvoController
