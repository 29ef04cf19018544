#pragma once

#include <tl/expected.hpp>

#include <string>

namespace Ondara::LibUtils {

/// The value of an environment variable (also when empty), or
/// "Failed to get environement variable <name>".
[[nodiscard]] tl::expected<std::wstring, std::wstring> getEnv(const std::wstring& name);

}  // namespace Ondara::LibUtils
