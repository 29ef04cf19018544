/*
 * Checks that checkVersion compares dotted versions number by number and that each failure message
 * names both versions. For example, "4.10.0" passes against "4.2.0", while "4.2" fails against
 * "4.2.0", so a version with fewer parts ranks below one with equal leading parts.
 */
#include "hal/CheckVersion.h"

#include <gtest/gtest.h>

namespace Ondara::LibKelvoController {
namespace {

TEST(CheckVersionTest, ComparesNumberByNumber) {
  struct Case {
    const wchar_t* actual;
    const wchar_t* required;
    bool passes;
  } cases[] = {
      {L"4.2.0", L"4.2.0", true},    {L"4.10.0", L"4.2.0", true}, {L"4.2.0.1", L"4.2.0", true},
      {L"5.0.0", L"4.2.0", true},    {L"4.2", L"4.2.0", false},   {L"4.1.9", L"4.2.0", false},
      {L"3.99.99", L"4.2.0", false}, {L"1.0.1", L"1.0.1", true},  {L"1.0.0", L"1.0.1", false},
      {L"2.0.0", L"1.0.1", true},    {L"", L"4.2.0", false},
  };
  // An empty actual version fails like any lower one and gets the same message.
  for (const Case& c : cases) {
    const auto checked = checkVersion(c.actual, c.required);
    EXPECT_EQ(static_cast<bool>(checked), c.passes) << c.actual;
    if (!checked) {
      EXPECT_EQ(checked.error(),
                L"Version no matching the requirement: " + std::wstring(c.actual) + L" < " + c.required);
    }
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
