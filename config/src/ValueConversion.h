#pragma once

#include <string>

namespace Ondara::LibKelvoController {

/// Converts the text of a setting or layout node to a value, in the classic locale: blanks around
/// a number are skipped, anything else left over refuses the text, as does a value out of range or
/// a minus sign in front of an unsigned value. A bool is 0, 1, "true" or "false"; an unsigned byte
/// is read as a 32-bit number and refused above 255; a text value is taken as written.
/// Defined for the value types that the setting files and layouts use.
template <typename T, typename Ch>
bool convertValue(const std::basic_string<Ch>& text, T& value);

}  // namespace Ondara::LibKelvoController
