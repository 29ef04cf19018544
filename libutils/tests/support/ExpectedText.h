#pragma once

#include <tl/expected.hpp>

#include <string>

namespace Ondara::TestSupport {

/// What errorOf gives for a result that holds a value.
inline const std::wstring succeededText = L"(no error: the call succeeded)";

/// The error of a result, or a marker when it holds a value, so a wrong success fails the
/// comparison instead of reading an error that is not there.
template <typename T>
std::wstring errorOf(const tl::expected<T, std::wstring>& result) {
  return result ? succeededText : result.error();
}

/// Text for test messages (non-ASCII characters as '?').
inline std::string ascii(const std::wstring& text) {
  std::string result;
  for (const wchar_t c : text) result += c < 128 ? static_cast<char>(c) : '?';
  return result;
}

}  // namespace Ondara::TestSupport
