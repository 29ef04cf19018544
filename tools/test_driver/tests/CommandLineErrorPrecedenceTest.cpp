/*
 * Checks which single error the command-line parser shows when several apply. It also checks the
 * list of unclaimed positional tokens, the report of a missing required argument, and how
 * deferredCheck keeps or replaces the error it holds.
 */
#include <gtest/gtest.h>

#include "CommandLineExpectations.h"
#include "test_driver/CommandLineArgument.h"

namespace Ondara::TestDriver {
namespace {

using TestSupport::ArgumentVector;
using TestSupport::Ending;
using TestSupport::endingOf;

// Of several errors one is shown: the command line's own (by stage, then first found), then
// unknown names, then the argument first in identifier order, whatever order the conversions ran.
TEST(CommandLineErrorPrecedenceTest, TheErrorShownIsTheOneFirstInOrder) {
  // Twenty digits exceed the nineteen-digit 64-bit range, so the value overflows.
  const std::string twentyNines(20, '9');
  // In these rows, CH1_expo's error wins in either token order, and the first of two hyphen errors
  // is shown. A repeated --lock found first beats --gain, though gain comes earlier in order, and
  // an overflowing value stays out of range despite a trailing letter.
  const struct {
    std::vector<std::string> tokens;
    std::string message;
  } rows[] = {
      {{"--gain=abc", "--foo"}, "invalid argument --foo"},
      {{"--CH2_expo=x", "--CH1_expo=y"}, "value y is not an integer"},
      {{"--CH1_expo=y", "--CH2_expo=x"}, "value y is not an integer"},
      {{"--gain", "--focus"}, "argument --focus must have value"},
      {{"--rudex", "--chamber"}, "argument --chamber must have value"},
      {{"-ab=1", "---x"}, "too many hyphens: ---x"},
      {{"---x", "----y"}, "too many hyphens: ---x"},
      {{"--x", "-ab=1"}, "expanding single-hyphen arguments can't have value (-ab=1)"},
      {{"--gain=1", "--gain=2", "--x"}, "single character parameter --x must have exactly one hyphen"},
      {{"--lock", "--gain=1", "--lock", "--gain=2"}, "multiple occurrences of argument --lock"},
      {{"--foo", "extra", "--gain=1", "--gain=2"}, "multiple occurrences of argument --gain"},
      {{"--gain=" + twentyNines}, "value " + twentyNines + " out of range"},
      {{"--gain=" + twentyNines + "x"}, "value " + twentyNines + "x out of range"},
      {{"--lock=1", "--boost=1"}, "flag --boost must not have value"},
      {{"extra1", "extra2"}, "positional arguments given, but not accepted"},
      {{"--boost=1", "extra"}, "positional arguments given, but not accepted"},
  };
  for (const auto& row : rows) TestSupport::expectCommandLineError(row.tokens, row.message);
}

// Without space assignment a positional declaration claims its token; the rest are reported.
TEST(CommandLineErrorPrecedenceTest, UnclaimedPositionalTokensAreListed) {
  // Positional indices count only tokens without dashes: a=0, b=1, c=2, d=3. Without space
  // assignment d is not --name's value, so position 1 claims b and 0, 2 and 3 are listed.
  const ArgumentVector arguments({"a", "b", "c", "--name", "d"}, "prog");
  std::string claimed;
  const auto ending = endingOf([&] {
    CommandLineMatcher matcher = initCommandLine(arguments.argc(), arguments.argv(), 2, false);
    claimed = CommandLineArgument(ArgumentIdentifier("file").withPosition(1), "input").asString(matcher);
    (void)CommandLineArgument(ArgumentIdentifier("name"), "a name", std::string("x")).asString(matcher);
  });
  EXPECT_EQ(claimed, "b");
  EXPECT_EQ(ending, (Ending{1, "Error: invalid positional arguments 0 2 3\n"}));
}

// Both arguments are missing, so the calls return empty text and 0 while the error is held.
// --count is reported because it comes before zone in identifier order.
TEST(CommandLineErrorPrecedenceTest, RequiredArgumentsWithoutDefaultMustBeGiven) {
  const ArgumentVector arguments({}, "prog");
  const auto ending = endingOf([&] {
    CommandLineMatcher matcher = initCommandLine(arguments.argc(), arguments.argv(), 2, true);
    EXPECT_EQ(CommandLineArgument(ArgumentIdentifier("zone"), "").asString(matcher), "");
    EXPECT_EQ(CommandLineArgument(ArgumentIdentifier("n", "count"), "").asInteger(matcher), 0);
  });
  EXPECT_EQ(ending, (Ending{1, "Error: required argument --count not provided\n"}));
}

// A passing check holds nothing. A second failure for the same argument, or one for a later
// argument, keeps the first; an earlier argument, focus, replaces it. The empty identifier of the
// whole command line replaces that and then keeps its own first message.
TEST(CommandLineErrorPrecedenceTest, AHeldErrorIsReplacedOnlyByOneStrictlyEarlierInOrder) {
  CommandLineMatcher matcher;
  const ArgumentIdentifier gain("gain");
  matcher.deferredCheck(gain, true, "holds");
  EXPECT_FALSE(matcher.heldError().held);
  matcher.deferredCheck(gain, false, "first of gain");
  matcher.deferredCheck(gain, false, "second of gain");
  matcher.deferredCheck(ArgumentIdentifier("lock"), false, "lock");
  EXPECT_EQ(matcher.heldError().message, "first of gain");
  matcher.deferredCheck(ArgumentIdentifier("focus"), false, "focus");
  EXPECT_EQ(matcher.heldError().message, "focus");
  matcher.deferredCheck(ArgumentIdentifier(), false, "whole command line");
  matcher.deferredCheck(ArgumentIdentifier(), false, "whole command line again");
  EXPECT_EQ(matcher.heldError().message, "whole command line");
  EXPECT_EQ(matcher.heldError().identifier.mainForm(), "");
}

}  // namespace
}  // namespace Ondara::TestDriver
