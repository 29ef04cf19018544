#pragma once

#include <cstdint>
#include <string>

namespace Ondara::TestDriver {

/// A base-10 signed 64-bit integer read from the front of a text: white space, an optional sign,
/// then digits up to the first other character. Independent of the process locale.
struct DecimalInteger {
  /// 0 when no digit was read; the nearest limit when out of range.
  std::int64_t value = 0;
  bool outOfRange = false;
  /// At least one digit, and nothing after the digits.
  bool complete = false;
};

DecimalInteger readDecimalInteger(const std::string& text);

}  // namespace Ondara::TestDriver
