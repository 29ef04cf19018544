/*
 * Checks IndexRange, a half-open count from first up to but not including last. The range is empty
 * when both bounds are equal and throws runtime_error when asked to count down.
 */
#include "test_driver/IndexRange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace Ondara::TestDriver;

std::vector<std::int64_t> collect(const IndexRange& range) {
  return std::vector<std::int64_t>(range.begin(), range.end());
}

TEST(IndexRangeTest, CountsUpFromFirstToBeforeLast) {
  EXPECT_EQ(collect(IndexRange(1, 7)), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(collect(IndexRange(-2, 1)), (std::vector<std::int64_t>{-2, -1, 0}));
  EXPECT_TRUE(collect(IndexRange(3, 3)).empty());
}

TEST(IndexRangeTest, CountingDownIsRefused) {
  try {
    IndexRange(7, 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    // The exact text is compared, including its trailing space.
    EXPECT_STREQ(error.what(), "Cannot count down ");
  }
}

}  // namespace
