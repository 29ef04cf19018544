/*
 * Converts between UTF-8 and wide strings, strictly, throwing std::range_error on malformed input.
 * A lenient variant widens byte by byte when decoding fails. toWString reads one sequence at a
 * time from its lead byte, checking continuation bytes, overlong forms and surrogates; toString
 * encodes each wide character according to its range. Small helpers build text from exceptions,
 * fixed-point numbers, hex digits and control characters.
 */
#include "libutils/Text.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace Ondara::LibUtils {

namespace {

[[noreturn]] void badConversion() { throw std::range_error("bad conversion"); }

// Continuation bytes have the bit pattern 10xxxxxx.
bool isContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// Rejects UTF-16 surrogates D800 to DFFF and anything above 10FFFF.
bool isScalarValue(char32_t codePoint) { return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF); }

}  // namespace

std::wstring toWString(std::string text) {
  std::wstring result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    // The lead byte fixes the sequence length and its payload bits, and minimum is the smallest
    // code point that needs that length. Example: lead 0xC4 gives length 2 and payload 0x04.
    if (lead < 0x80u) {
      length = 1;
      codePoint = lead;
    } else if ((lead & 0xE0u) == 0xC0u) {
      length = 2;
      codePoint = lead & 0x1Fu;
      minimum = 0x80;
    } else if ((lead & 0xF0u) == 0xE0u) {
      length = 3;
      codePoint = lead & 0x0Fu;
      minimum = 0x800;
    } else if ((lead & 0xF8u) == 0xF0u) {
      length = 4;
      codePoint = lead & 0x07u;
      minimum = 0x10000;
    } else {
      // A stray continuation byte or a lead of 0xF8 or above matches no form.
      badConversion();
    }
    // A sequence cut off by the end of the text fails instead of reading past it.
    if (i + length > text.size()) badConversion();
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (!isContinuation(byte)) badConversion();
      codePoint = (codePoint << 6) | (byte & 0x3Fu);
    }
    // Example: 0xC0 0x80 decodes to 0, below the two-byte minimum 0x80, so the overlong form is
    // refused; 0xC4 0x80 gives (0x04 << 6) | 0 = 0x100 and passes.
    if (codePoint < minimum || !isScalarValue(codePoint)) badConversion();
    result.push_back(static_cast<wchar_t>(codePoint));
    i += length;
  }
  return result;
}

std::string toString(std::wstring text) {
  std::string result;
  // Reserves one byte per character; multi-byte sequences grow the string further.
  result.reserve(text.size());
  for (const wchar_t character : text) {
    const auto codePoint = static_cast<char32_t>(character);
    // Surrogates and values above 10FFFF throw, so the output is never an invalid sequence.
    if (!isScalarValue(codePoint)) badConversion();
    if (codePoint < 0x80) {
      result.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
      // Example: U+0100 gives 0xC0 | 0x04 = 0xC4, then 0x80 | 0x00 = 0x80.
      result.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
      result.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
      result.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
      result.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
  }
  return result;
}

std::wstring join(const std::vector<std::wstring>& parts, const std::wstring& separator) {
  std::wstring result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts: an empty list gives an empty string and a single part
    // comes back alone.
    if (i != 0) result += separator;
    result += parts[i];
  }
  return result;
}

bool startsWith(const std::wstring& text, const std::wstring& prefix) {
  // The size check comes first so compare never reads past the text; an empty prefix always
  // matches.
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::wstring toWStringLenient(const std::string& text) {
  try {
    // Valid UTF-8 decodes normally; otherwise each byte becomes the wide character with the same
    // value, 0 to 255.
    return toWString(text);
  } catch (const std::range_error&) {
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
  }
}

std::wstring exceptionText(const std::exception& exception) { return toWStringLenient(exception.what()); }

std::wstring exceptionText(const std::exception_ptr& failure, const std::wstring& unknown) {
  try {
    // Rethrowing is how the stored exception's type is recovered; anything not derived from
    // std::exception gives the caller's fallback text.
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    return exceptionText(exception);
  } catch (...) {
    return unknown;
  }
}

std::wstring fixedText(double value) {
  // The programs never change the C locale, so the decimal point is always a point.
  char text[512];
  // %f prints six decimals, so 1.5 becomes 1.500000.
  const int length = std::snprintf(text, sizeof text, "%f", value);
  // A negative count signals an encoding error, and the result is then empty.
  if (length < 0) return std::wstring();
  // Only values beyond 1e500 could be cut, and a double does not reach them.
  return std::wstring(text, text + std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

std::wstring hexDigits(std::uint64_t value, std::size_t digits) {
  static const wchar_t hex[] = L"0123456789abcdef";
  std::wstring text(digits, L'0');
  // Fills from the right and stops once the value runs out, leaving the leading zeros; digits
  // beyond the requested width are dropped. Example: 0x1F with 4 digits gives 001f.
  for (std::size_t i = digits; i > 0 && value != 0; --i, value >>= 4) text[i - 1] = hex[value & 0x0F];
  return text;
}

std::wstring escapeControlCharacters(const std::wstring& text) {
  const auto isControl = [](wchar_t c) {
    const auto value = static_cast<std::uint32_t>(c);
    // C0 controls below 0x20, and DEL together with the C1 range 0x7F to 0x9F, count as control
    // characters.
    return value < 0x20 || (value >= 0x7F && value <= 0x9F);
  };
  // Text without any control character is returned as it is, skipping the escaping pass.
  if (std::none_of(text.begin(), text.end(), isControl)) return text;
  std::wstring escaped;
  escaped.reserve(text.size() + 8);
  for (const wchar_t c : text) {
    if (!isControl(c)) {
      escaped += c;
    } else if (c == L'\n') {
      escaped += L"\\n";
    } else if (c == L'\r') {
      escaped += L"\\r";
    } else if (c == L'\t') {
      escaped += L"\\t";
    } else {
      // Other control characters become \x and two hex digits, so 0x1B gives \x1b.
      escaped += L"\\x" + hexDigits(static_cast<std::uint64_t>(c), 2);
    }
  }
  return escaped;
}

}  // namespace Ondara::LibUtils
