#include "FixedPointText.h"

#include <algorithm>
#include <cstdio>

namespace Ondara::LibKelvoController {

std::wstring fixedPointText(double value) {
  // The program never changes the C locale, so the decimal point is always a point.
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%f", value);
  if (length < 0) return std::wstring();
  // A value too large for the buffer is cut; the readings formatted here never come near it.
  return std::wstring(text, text + std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

}  // namespace Ondara::LibKelvoController
