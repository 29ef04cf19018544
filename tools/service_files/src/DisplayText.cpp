/*
 * Converts narrow text into wide text for messages, and copies it byte by byte when that
 * conversion throws.
 */
#include "DisplayText.h"

#include "libutils/Text.h"

#include <stdexcept>

namespace Ondara::Dorvish {

std::wstring displayText(const std::string& text) {
  try {
    return LibUtils::toWString(text);
  } catch (const std::range_error&) {
    std::wstring shown;
    // Bytes below 0x80 keep their value, and each other byte becomes one U+FFFD.
    for (const char c : text) shown += static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : L'\xFFFD';
    return shown;
  }
}

std::wstring displayText(const boost::filesystem::path& path) { return displayText(path.string()); }

}  // namespace Ondara::Dorvish
