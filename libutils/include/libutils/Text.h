#pragma once

#include <string>
#include <vector>

namespace Ondara::LibUtils {

/// Strict UTF-8 to wide text (UTF-32); throws std::range_error("bad conversion") on malformed
/// input (overlong forms, surrogates, code points above U+10FFFF, truncated sequences).
std::wstring toWString(std::string text);

/// Wide text to UTF-8; throws std::range_error("bad conversion") for a surrogate or a value
/// above U+10FFFF.
std::string toString(std::wstring text);

std::wstring join(const std::vector<std::wstring>& parts, const std::wstring& separator);

bool startsWith(const std::wstring& text, const std::wstring& prefix);

}  // namespace Ondara::LibUtils
