#pragma once

#include <string>

namespace Ondara::LibKelvoController {

/// The value as "%f" writes it in the classic locale: fixed-point with six decimals.
std::wstring fixedPointText(double value);

}  // namespace Ondara::LibKelvoController
