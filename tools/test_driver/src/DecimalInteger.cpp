/*
 * Reads a signed base-10 integer from the front of a string without any locale: leading white
 * space, one optional sign, then ASCII digits. Overflow clamps to the nearest 64-bit limit and
 * sets outOfRange, yet later digits are still consumed, so complete still tells whether the digits
 * reach the end.
 */
#include "DecimalInteger.h"

#include <limits>

namespace Ondara::TestDriver {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DecimalInteger readDecimalInteger(const std::string& text) {
  DecimalInteger result;
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

  // Accumulated towards the sign's side, so that the lowest value fits without overflow.
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
    const int digit = text[at] - '0';
    if (result.outOfRange) continue;
    if (negative) {
      // The division truncates towards zero, which makes the bound exact: after 922337203685477580
      // a final 8 meets it and gives the lowest value, while a final 9 trips it.
      if (value < (lowest + digit) / 10) {
        result.outOfRange = true;
        value = lowest;
        continue;
      }
      value = value * 10 - digit;
    } else {
      if (value > (highest - digit) / 10) {
        result.outOfRange = true;
        value = highest;
        continue;
      }
      value = value * 10 + digit;
    }
  }
  result.value = value;
  result.complete = digits > 0 && at == text.size();
  return result;
}

}  // namespace Ondara::TestDriver
