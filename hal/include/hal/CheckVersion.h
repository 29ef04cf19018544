#pragma once

#include <tl/expected.hpp>

#include <string>

namespace Ondara::LibKelvoController {

/// Succeeds when the dotted version actual is at least required, compared number by number
/// ("4.2" does not satisfy "4.2.0"); else "Version no matching the requirement: " + actual + " < " + required.
[[nodiscard]] tl::expected<void, std::wstring> checkVersion(const std::wstring& actual, const std::wstring& required);

}  // namespace Ondara::LibKelvoController
