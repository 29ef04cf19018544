#include "libutils/Environment.h"

#include "libutils/Text.h"

#include <cstdlib>
#include <stdexcept>

namespace Ondara::LibUtils {

tl::expected<std::wstring, std::wstring> getEnv(const std::wstring& name) {
  const std::wstring missing = L"Failed to get environement variable " + name;
  try {
    const char* value = std::getenv(toString(name).c_str());
    if (value == nullptr) return tl::make_unexpected(missing);
    return toWString(value);
  } catch (const std::range_error&) {
    // A name that cannot be spelt in UTF-8 names no variable; a value that is not UTF-8 is no text.
    return tl::make_unexpected(missing);
  }
}

}  // namespace Ondara::LibUtils
