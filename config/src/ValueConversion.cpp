/*
 * Implements convertValue for the listed character and value types, all reading through a string
 * stream in the classic locale. A number is extracted, then the rest of the stream must be blanks
 * only. Unsigned types also refuse a leading minus, bytes go through a 32-bit read with a range
 * check, and bools accept digits or words. Other files can use only the instantiated pairs at the
 * end, and the wide set is smaller than the narrow one.
 */
#include "ValueConversion.h"

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

namespace Ondara::LibKelvoController {

namespace {

template <typename Ch>
std::basic_istringstream<Ch> openClassicStream(const std::basic_string<Ch>& text) {
  std::basic_istringstream<Ch> stream(text);
  // The classic locale keeps the decimal point a dot and adds no grouping, whatever global locale
  // the program has set.
  stream.imbue(std::locale::classic());
  return stream;
}

// The value must be followed by nothing but blanks.
template <typename Ch>
bool endsCleanly(std::basic_istringstream<Ch>& stream) {
  // Skipping blanks on a stream already at its end would set failbit and refuse a value that
  // filled the whole text, which this check avoids.
  if (!stream.eof()) {
    stream >> std::ws;
  }
  // get() must reach the end of input: "12 x" leaves "x" behind and is refused, while "12 "
  // passes.
  return !stream.fail() && !stream.bad() && stream.get() == std::char_traits<Ch>::eof();
}

// The standard extraction of an unsigned number accepts "-1" and wraps it to the largest value.
template <typename Ch>
bool startsWithMinus(std::basic_istringstream<Ch>& stream) {
  stream >> std::ws;
  // The blanks are consumed and the minus is only peeked. Example: " -5" read as unsigned is
  // refused.
  return stream.peek() == static_cast<typename std::char_traits<Ch>::int_type>(Ch('-'));
}

template <typename T, typename Ch>
bool convertNumber(const std::basic_string<Ch>& text, T& value) {
  auto stream = openClassicStream(text);
  if constexpr (std::is_unsigned_v<T>) {
    if (startsWithMinus(stream)) {
      return false;
    }
  }
  T converted{};
  // A number out of range sets failbit, which endsCleanly turns into a refusal. value is written
  // only after success, so a failure leaves it unchanged.
  stream >> converted;
  if (!endsCleanly(stream)) {
    return false;
  }
  value = converted;
  return true;
}

template <typename Ch>
bool convertByte(const std::basic_string<Ch>& text, std::uint8_t& value) {
  std::uint32_t wide = 0;
  // Example: "300" reads as 300 and is refused, while "255" gives 255. The wide read avoids
  // extracting uint8_t directly, which would take a single character.
  if (!convertNumber(text, wide) || wide > std::numeric_limits<std::uint8_t>::max()) {
    return false;
  }
  value = static_cast<std::uint8_t>(wide);
  return true;
}

template <typename Ch>
bool convertBool(const std::basic_string<Ch>& text, bool& value) {
  auto stream = openClassicStream(text);
  bool converted = false;
  // The first plain read accepts 0 and 1. When it fails, the stream is cleared and read again with
  // boolalpha, so "true" and "false" also match.
  stream >> converted;
  if (stream.fail()) {
    stream.clear();
    stream.setf(std::ios_base::boolalpha);
    stream >> converted;
  }
  if (!endsCleanly(stream)) {
    return false;
  }
  value = converted;
  return true;
}

}  // namespace

template <typename T, typename Ch>
bool convertValue(const std::basic_string<Ch>& text, T& value) {
  // The text is copied as written, including any blanks.
  if constexpr (std::is_same_v<T, std::basic_string<Ch>>) {
    value = text;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    return convertBool(text, value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return convertByte(text, value);
  } else {
    static_assert(std::is_arithmetic_v<T>, "no conversion for this value type");
    return convertNumber(text, value);
  }
}

template bool convertValue(const std::string&, std::string&);
template bool convertValue(const std::string&, bool&);
template bool convertValue(const std::string&, std::uint8_t&);
template bool convertValue(const std::string&, std::int32_t&);
template bool convertValue(const std::string&, std::uint32_t&);
template bool convertValue(const std::string&, std::int64_t&);
template bool convertValue(const std::string&, std::uint64_t&);
template bool convertValue(const std::string&, float&);
template bool convertValue(const std::string&, double&);

template bool convertValue(const std::wstring&, std::wstring&);
template bool convertValue(const std::wstring&, std::int64_t&);
template bool convertValue(const std::wstring&, std::uint64_t&);
template bool convertValue(const std::wstring&, double&);

}  // namespace Ondara::LibKelvoController
