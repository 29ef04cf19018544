#pragma once

#include <ctime>
#include <string>

namespace Ondara::LibUtils {

/// Local date as "2022-2-2" (no leading zeros), for folder names.
std::string currentDate();
/// Local time of day as "9-5-3" (no leading zeros), for folder names.
std::string currentTime();

/// The same texts for a given broken-down time.
std::string formatDate(const std::tm& time);
std::string formatTime(const std::tm& time);

}  // namespace Ondara::LibUtils
