/*
 * Checks that buildLedDescriptions turns a set of LED indices into rows of index, name and colour
 * in ascending index order, an empty set giving no rows, and that an index without a row makes the
 * whole set fail with an error naming it.
 */
#include "controller/LedDescription.h"

#include <gtest/gtest.h>

namespace Ondara::LibKelvoController {
namespace {

TEST(LedDescriptionTest, RowsFollowTheSetInAscendingOrder) {
  struct Case {
    std::set<std::uint8_t> leds;
    std::vector<LedDescription> rows;
  };
  const Case cases[] = {
      {{}, {}},
      {{3, 0}, {{0, L"Blue", L"#2F39C0"}, {3, L"Yellow", L"#f0E23A"}}},
      {{0, 1, 2, 3, 4, 5},
       {{0, L"Blue", L"#2F39C0"},
        {1, L"Teal", L"#1CA3A8"},
        {2, L"Green", L"#188818"},
        {3, L"Yellow", L"#f0E23A"},
        {4, L"Red", L"#C12A22"},
        {5, L"Infra-Red", L"#68092F"}}},
  };
  for (const Case& c : cases) {
    const auto rows = buildLedDescriptions(c.leds);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, c.rows);
  }
}

TEST(LedDescriptionTest, LedWithoutATableRowRefusesTheSet) {
  // 6 is one past the last row, 5, and 255 is the largest uint8_t; each is paired with 0 to show
  // that one unknown index refuses a set that also holds a known one.
  for (const std::uint8_t led : {std::uint8_t{6}, std::uint8_t{255}}) {
    const auto rows = buildLedDescriptions({0, led});
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), L"Unknown LED " + std::to_wstring(led));
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
