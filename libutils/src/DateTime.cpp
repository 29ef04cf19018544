/*
 * Formats a std::tm as year-month-day or hour-minute-second joined by hyphens, without zero
 * padding, and applies the same to the current local time.
 */
#include "libutils/DateTime.h"

#include <sstream>

namespace Ondara::LibUtils {

namespace {

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string joinFields(int first, int second, int third) {
  std::ostringstream text;
  text << first << '-' << second << '-' << third;
  return text.str();
}

}  // namespace

// tm_year counts from 1900 and tm_mon from zero, hence the offsets; single-digit fields stay one
// digit.
std::string formatDate(const std::tm& time) { return joinFields(time.tm_year + 1900, time.tm_mon + 1, time.tm_mday); }

std::string formatTime(const std::tm& time) { return joinFields(time.tm_hour, time.tm_min, time.tm_sec); }

std::string currentDate() { return formatDate(localNow()); }

std::string currentTime() { return formatTime(localNow()); }

}  // namespace Ondara::LibUtils
