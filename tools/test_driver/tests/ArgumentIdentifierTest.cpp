/*
 * Checks ArgumentIdentifier: its printed forms, the strict order that identifierLess gives, and
 * when identifiersOverlap reports a clash.
 */
#include <gtest/gtest.h>

#include <vector>

#include "test_driver/ArgumentIdentifier.h"

namespace Ondara::TestDriver {
namespace {

// A one-character name takes one hyphen and a longer name two. Short and long names give the same
// forms in either order, and an empty identifier prints nothing.
TEST(ArgumentIdentifierTest, NamesGiveTheirForms) {
  const struct {
    ArgumentIdentifier identifier;
    std::string fullForm;
    std::string mainForm;
  } rows[] = {
      {ArgumentIdentifier("h", "help"), "-h|--help", "--help"},
      {ArgumentIdentifier("help", "h"), "-h|--help", "--help"},
      {ArgumentIdentifier("x"), "-x", "-x"},
      {ArgumentIdentifier("gain"), "--gain", "--gain"},
      {ArgumentIdentifier(), "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.identifier.fullForm(), row.fullForm);
    EXPECT_EQ(row.identifier.mainForm(), row.mainForm);
  }
}

// Comparison ignores case, so CH1_expo falls between boost and chamber. Equal lower-cased names
// are told apart by position, -1 before 2, and a pair sorts under its long name.
TEST(ArgumentIdentifierTest, OrderIsByLowerCasedNameThenPosition) {
  // In ascending order; each comes strictly before every later one.
  const std::vector<ArgumentIdentifier> ordered{
      ArgumentIdentifier(),
      ArgumentIdentifier("boost"),
      ArgumentIdentifier("CH1_expo"),
      ArgumentIdentifier("CH2_expo"),
      ArgumentIdentifier("chamber"),
      ArgumentIdentifier("g"),
      ArgumentIdentifier("gain").withPosition(-1),
      ArgumentIdentifier("Gain").withPosition(2),
      ArgumentIdentifier("q", "gain"),
      ArgumentIdentifier("gains"),
      ArgumentIdentifier("Z"),
      ArgumentIdentifier("\xC3\xA9t\xC3\xA9"),
  };
  // Every pair is compared both ways, itself included, so the order is checked as irreflexive and
  // asymmetric as well as ascending.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(identifierLess(ordered[i], ordered[j]), i < j)
          << ordered[i].mainForm() << " vs " << ordered[j].mainForm();
    }
  }
}

// Names must match exactly, case included, and a prefix is not a match; two empty identifiers do
// not clash.
TEST(ArgumentIdentifierTest, IdentifiersOverlapOnAnyEqualNameOrPosition) {
  const ArgumentIdentifier help("h", "help");
  EXPECT_TRUE(identifiersOverlap(help, ArgumentIdentifier("h")));
  EXPECT_TRUE(identifiersOverlap(help, ArgumentIdentifier("x", "help")));
  EXPECT_FALSE(identifiersOverlap(help, ArgumentIdentifier("H", "Help")));
  EXPECT_FALSE(identifiersOverlap(ArgumentIdentifier("a"), ArgumentIdentifier("aa")));
  EXPECT_TRUE(identifiersOverlap(ArgumentIdentifier("in").withPosition(0), ArgumentIdentifier("out").withPosition(0)));
  EXPECT_FALSE(identifiersOverlap(ArgumentIdentifier("in").withPosition(0), ArgumentIdentifier("out").withPosition(1)));
  EXPECT_FALSE(identifiersOverlap(ArgumentIdentifier(), ArgumentIdentifier()));
}

}  // namespace
}  // namespace Ondara::TestDriver
