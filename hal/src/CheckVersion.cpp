/*
 * Compares a dotted version string with a required one, part by part as numbers, and returns an
 * error text when the actual version falls short. versionNumbers splits each string at the dots,
 * and checkVersion walks the required parts in order, deciding at the first part that differs.
 */
#include "hal/CheckVersion.h"

#include <cwctype>
#include <vector>

namespace Ondara::LibKelvoController {

namespace {

// Each dotted part read as a signed decimal number (leading digits only; none reads as 0).
std::vector<long long> versionNumbers(const std::wstring& version) {
  std::vector<long long> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = version.find(L'.', start);
    const std::wstring part = version.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    std::size_t i = 0;
    const bool negative = i < part.size() && part[i] == L'-';
    if (i < part.size() && (part[i] == L'-' || part[i] == L'+')) ++i;
    long long number = 0;
    // Digits stop being read once the value reaches 10^12, so a long run of digits cannot
    // overflow, and the rest of that part is ignored.
    for (; i < part.size() && std::iswdigit(part[i]) && number < 1'000'000'000'000LL; ++i) {
      number = number * 10 + (part[i] - L'0');
    }
    numbers.push_back(negative ? -number : number);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return numbers;
}

}  // namespace

tl::expected<void, std::wstring> checkVersion(const std::wstring& actual, const std::wstring& required) {
  const auto have = versionNumbers(actual);
  const auto need = versionNumbers(required);
  for (std::size_t i = 0; i < need.size(); ++i) {
    // Running out of actual parts counts as too old, so "1.2" against "1.2.0" fails at i = 2.
    if (i == have.size() || have[i] < need[i]) {
      return tl::make_unexpected(L"Version no matching the requirement: " + actual + L" < " + required);
    }
    // The first larger part settles the comparison: "1.10" meets "1.9" because 10 > 9 at i = 1.
    if (have[i] > need[i]) return {};
  }
  // Every required part matched exactly, and extra actual parts are accepted, so "1.2.3" meets
  // "1.2".
  return {};
}

}  // namespace Ondara::LibKelvoController
