#pragma once

#include <locale>
#include <sstream>
#include <string>

namespace Ondara::LibKelvoController {

/// A value as "%f" writes it: fixed-point with six decimals, whatever the global locale.
inline std::wstring fixedText(double value) {
  std::wostringstream text;
  text.imbue(std::locale::classic());
  text.setf(std::ios::fixed);
  text.precision(6);
  text << value;
  return text.str();
}

}  // namespace Ondara::LibKelvoController
