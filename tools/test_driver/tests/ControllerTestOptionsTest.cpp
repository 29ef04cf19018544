/*
 * Checks how the controller test command line is turned into ControllerTestOptions.
 * parseControllerTestOptions is fed tables of token lists, each turned into an argc/argv pair by
 * ArgumentVector. Rejected lines are matched against their final error text. A separate helper
 * shows that conversions still run while an error is held. readControllerTestOptions is the entry
 * form: on error it prints to standard error and exits with status 1, and on success it returns
 * the options.
 */
#include <gtest/gtest.h>

#include <functional>

#include "CommandLineExpectations.h"

namespace Ondara::TestDriver {
namespace {

using TestSupport::ArgumentVector;
using Check = std::function<void(const ControllerTestOptions&)>;

// Twenty digits exceed the nineteen-digit range of a signed 64-bit value, so the row that uses
// this string must report out of range rather than not an integer.
const std::string twentyNines(20, '9');

TEST(ControllerTestOptionsTest, AnEmptyCommandLineGivesEveryDefault) {
  const ArgumentVector arguments({});
  const ControllerTestOptions options = parseControllerTestOptions(arguments.argc(), arguments.argv());
  EXPECT_EQ(options.chamber, "A1");
  EXPECT_EQ(options.focus, 200);
  EXPECT_EQ(options.gain, 100);
  // All six exposure channels stay unset, so no channel has a default exposure.
  for (const auto& exposure : options.exposures) EXPECT_FALSE(exposure.hasValue());
  EXPECT_FALSE(options.boost);
  EXPECT_FALSE(options.lock);
  EXPECT_FALSE(options.layoutPath.hasValue());
}

TEST(ControllerTestOptionsTest, AcceptedCommandLinesGiveTheirValues) {
  // Each helper returns a Check that captures the expected value, so a row pairs its tokens with
  // one assertion on the parsed options.
  const auto gain = [](std::int32_t expected) -> Check {
    return [expected](const ControllerTestOptions& o) { EXPECT_EQ(o.gain, expected); };
  };
  const auto focus = [](std::int32_t expected) -> Check {
    return [expected](const ControllerTestOptions& o) { EXPECT_EQ(o.focus, expected); };
  };
  const auto layout = [](const std::string& expected) -> Check {
    return
        [expected](const ControllerTestOptions& o) { EXPECT_EQ(o.layoutPath, OptionalValue<std::string>(expected)); };
  };
  // The rows show three things. A value may follow as the next token or after '='. Leading
  // whitespace and a plus sign are accepted after '=', so '--gain=\t\n+7' gives 7. Both 32-bit
  // limits parse, and -2147483648 is written as -2147483647 - 1 because the literal 2147483648
  // does not fit in int.
  const struct {
    std::vector<std::string> tokens;
    Check check;
  } rows[] = {
      {{"--gain", "42"}, gain(42)},
      {{"--gain=42"}, gain(42)},
      {{"--gain= 42"}, gain(42)},
      {{"--gain=\t\n+7"}, gain(7)},
      {{"--gain=2147483647"}, gain(2147483647)},
      {{"--focus", "-3000"}, focus(-3000)},
      {{"--focus=-3000"}, focus(-3000)},
      {{"--focus=-2147483648"}, focus(-2147483647 - 1)},
      {{"--lock"},
       [](const ControllerTestOptions& o) {
         // A single flag sets only itself, and boost stays off.
         EXPECT_TRUE(o.lock);
         EXPECT_FALSE(o.boost);
       }},
      {{"--boost", "--lock"}, [](const ControllerTestOptions& o) { EXPECT_TRUE(o.lock && o.boost); }},
      {{"--chamber="}, [](const ControllerTestOptions& o) { EXPECT_EQ(o.chamber, ""); }},
      {{"--chamber", "b7"}, [](const ControllerTestOptions& o) { EXPECT_EQ(o.chamber, "b7"); }},
      {{"--rudex", "a=b"}, layout("a=b")},
      {{"--rudex", "-"}, layout("-")},
      {{"--rudex="}, layout("")},
      {{"--CH1_expo=250", "--CH6_expo", "1000", "--CH3_expo=5"},
       [](const ControllerTestOptions& o) {
         // Channel N goes to index N-1, so CH1 goes to 0, CH3 to 2 and CH6 to 5. The order of the
         // tokens does not matter, and channels not named stay empty.
         const std::array<OptionalValue<std::int32_t>, 6> expected{250, {}, 5, {}, {}, 1000};
         EXPECT_EQ(o.exposures, expected);
       }},
  };
  for (const auto& row : rows) {
    const ArgumentVector arguments(row.tokens);
    // One test body runs every row, so the trace names the failing row by its command line.
    SCOPED_TRACE(arguments.line());
    row.check(parseControllerTestOptions(arguments.argc(), arguments.argv()));
  }
}

// The rows pin the exact final message. An empty value yields two spaces in 'value  is not an
// integer'. Trailing whitespace is refused although leading whitespace is accepted, and hex and
// exponent forms are not integers. Values that fit 64 bits but not 32, such as 3000000000 or
// -9223372036854775808, are still out of range.
TEST(ControllerTestOptionsTest, RejectedCommandLinesEndWithTheirMessage) {
  const struct {
    std::vector<std::string> tokens;
    std::string message;
  } rows[] = {
      {{"--gain"}, "argument --gain must have value"},
      {{"--gain=abc"}, "value abc is not an integer"},
      {{"--gain="}, "value  is not an integer"},
      {{"--gain=12abc"}, "value 12abc is not an integer"},
      {{"--gain=42 "}, "value 42  is not an integer"},
      {{"--gain=0x10"}, "value 0x10 is not an integer"},
      {{"--gain=1e3"}, "value 1e3 is not an integer"},
      {{"--gain=-"}, "value - is not an integer"},
      {{"--gain=" + twentyNines}, "value " + twentyNines + " out of range"},
      {{"--gain=9223372036854775808"}, "value 9223372036854775808 out of range"},
      {{"--gain=-9223372036854775809"}, "value -9223372036854775809 out of range"},
      {{"--gain=-9223372036854775808"}, "value -9223372036854775808 out of range"},
      {{"--gain=3000000000"}, "value 3000000000 out of range"},
      {{"--gain=2147483648"}, "value 2147483648 out of range"},
      {{"--focus=-2147483649"}, "value -2147483649 out of range"},
      {{"--lock=1"}, "flag --lock must not have value"},
      {{"--lock", "1"}, "flag --lock must not have value"},
      {{"--chamber"}, "argument --chamber must have value"},
      {{"--rudex"}, "argument --rudex must have value"},
      {{"-lb"}, "invalid arguments -l -b"},
      {{"-lb=1"}, "expanding single-hyphen arguments can't have value (-lb=1)"},
      {{"-=1"}, "expanding single-hyphen arguments can't have value (-=1)"},
      {{"--x"}, "single character parameter --x must have exactly one hyphen"},
      {{"--x=1"}, "single character parameter --x must have exactly one hyphen"},
      {{"---x"}, "too many hyphens: ---x"},
      {{"--"}, "single character parameter -- must have exactly one hyphen"},
      {{"--gain=1", "--gain=2"}, "multiple occurrences of argument --gain"},
      {{"-ll"}, "multiple occurrences of argument -l"},
      {{"extra"}, "positional arguments given, but not accepted"},
      {{"--gain=1", "5"}, "positional arguments given, but not accepted"},
      {{"--Gain=5"}, "invalid argument --Gain"},
      {{"--foo", "-x"}, "invalid arguments --foo -x"},
      {{"--foo", "1", "--foo=2"}, "multiple occurrences of argument --foo"},
  };
  // '-lb' is expanded into '-l -b' before the unknown names are reported, and expansion refuses
  // any '=' value. Unknown options are listed together, and a second occurrence is reported even
  // for an unknown name such as --foo.
  for (const auto& row : rows) TestSupport::expectCommandLineError(row.tokens, row.message);
}

// Values are computed although an error is held, so that every conversion runs.
TEST(ControllerTestOptionsTest, ConversionsGoOnAfterAnError) {
  // A missing value leaves the field at its default, so gain stays 100. A refused flag stays
  // false. A non-integer leaves gain at 0, not 100. An option token after '--chamber' is not taken
  // as its value, so chamber keeps A1 while --gain=3 still converts.
  const struct {
    std::vector<std::string> tokens;
    Check check;
  } rows[] = {
      {{"--gain"}, [](const ControllerTestOptions& o) { EXPECT_EQ(o.gain, 100); }},
      {{"--lock=1"}, [](const ControllerTestOptions& o) { EXPECT_FALSE(o.lock); }},
      {{"--lock", "1", "--boost"},
       [](const ControllerTestOptions& o) {
         // The stray '1' after --lock does not stop the later --boost from being set.
         EXPECT_FALSE(o.lock);
         EXPECT_TRUE(o.boost);
       }},
      {{"--gain=abc", "--focus=7"},
       [](const ControllerTestOptions& o) {
         EXPECT_EQ(o.gain, 0);
         EXPECT_EQ(o.focus, 7);
       }},
      {{"--chamber", "--gain=3"},
       [](const ControllerTestOptions& o) {
         EXPECT_EQ(o.chamber, "A1");
         EXPECT_EQ(o.gain, 3);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(ArgumentVector(row.tokens).line());
    // The options come back even though each row holds an error, which is what lets the checks
    // read the half-filled fields.
    row.check(TestSupport::convertWithoutFinalProcessing(row.tokens));
  }
}

// The entry form itself: the text goes to the standard error stream and the process ends.
TEST(ControllerTestOptionsDeathTest, AnErrorEndsTheProcessWithStatusOne) {
  const ArgumentVector arguments({"--gain="});
  // The matcher compares the whole standard error text, so the 'Error: ' prefix and the single
  // trailing newline are both part of the expected output. The death test runs the call in a child
  // process.
  EXPECT_EXIT(readControllerTestOptions(arguments.argc(), arguments.argv()), ::testing::ExitedWithCode(1),
              ::testing::Eq("Error: value  is not an integer\n"));
}

TEST(ControllerTestOptionsTest, AValidCommandLineLetsTheProgramGoOn) {
  const ArgumentVector arguments({"--chamber", "C3", "--CH1_expo=100"});
  // With valid tokens the entry form returns like the parser instead of exiting.
  const ControllerTestOptions options = readControllerTestOptions(arguments.argc(), arguments.argv());
  EXPECT_EQ(options.chamber, "C3");
  EXPECT_EQ(options.exposures[0], OptionalValue<std::int32_t>(100));
}

}  // namespace
}  // namespace Ondara::TestDriver
