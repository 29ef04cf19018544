#pragma once

#include <tl/expected.hpp>

#include <string>

namespace Ondara::LibKelvoController::Testing {

/// The error of a result, or a marker when it holds a value, so a wrong success fails the
/// comparison instead of reading an error that is not there.
template <typename T>
std::wstring errorOf(const tl::expected<T, std::wstring>& result) {
  return result ? std::wstring(L"(no error: the call succeeded)") : result.error();
}

}  // namespace Ondara::LibKelvoController::Testing
