/*
 * Checks that mistakes in argument declarations end the parse with status 1 and a report prefixed
 * "Error (programmer side): ". The cases are bad names, defaults on optional and flag arguments,
 * the same name or position queried twice, and a position under space assignment. Two death tests
 * check that reading an absent optional value and a failing parseOrExit end the real process the
 * same way.
 */
#include <gtest/gtest.h>

#include "CommandLineExpectations.h"
#include "test_driver/CommandLineArgument.h"

namespace Ondara::TestDriver {
namespace {

using TestSupport::ArgumentVector;
using TestSupport::Ending;
using TestSupport::endingOf;

Ending programmerSide(const std::string& message) { return {1, "Error (programmer side): " + message + "\n"}; }

// Errors in the declarations end the parse where they are found, before any held user error and
// even when help is asked for.
TEST(CommandLineProgrammerErrorTest, DeclarationErrorsEndAtOnceWithTheProgrammerSidePrefix) {
  // Rows that start a matcher see -h and an unreadable --gain, so they also show the declaration
  // error winning over help and over the held user error.
  const ArgumentVector arguments({"-h", "--gain=abc"}, "prog");
  const auto start = [&](bool spaceAssignment) {
    return initCommandLine(arguments.argc(), arguments.argv(), 3, spaceAssignment);
  };
  const struct {
    const char* declaration;
    std::function<void()> parse;
    std::string message;
  } rows[] = {
      {"hyphen", [] { ArgumentIdentifier("-gain"); }, "argument -gain has hyphens prefixed in declaration"},
      {"hyphen, second", [] { ArgumentIdentifier("g", "--gain"); },
       "argument --gain has hyphens prefixed in declaration"},
      {"empty", [] { ArgumentIdentifier(""); }, "name must contain at least one character"},
      {"digit", [] { ArgumentIdentifier("7"); }, "single character name must not be a digit (7)"},
      {"two long", [] { ArgumentIdentifier("ab", "cd"); },
       "one of the two names given must be a shorthand (single character)"},
      {"two short", [] { ArgumentIdentifier("a", "b"); },
       "one of the two names given must be longer than one character"},
      {"optional integer with default",
       [&] {
         // Each row starts its own matcher, so declarations from one row cannot collide with
         // another's.
         auto matcher = start(true);
         (void)CommandLineArgument(ArgumentIdentifier("CH1_expo"), "", std::int64_t{5}).asOptionalInteger(matcher);
       },
       "optional argument has default value"},
      {"optional text with default",
       [&] {
         auto matcher = start(true);
         (void)CommandLineArgument(ArgumentIdentifier("rudex"), "", std::string()).asOptionalString(matcher);
       },
       "optional argument has default value"},
      {"flag with default",
       [&] {
         auto matcher = start(true);
         (void)CommandLineArgument(ArgumentIdentifier("l", "lock"), "", std::int64_t{0}).asFlag(matcher);
       },
       "--lock flag parameter must not have default value"},
      {"same name twice",
       [&] {
         auto matcher = start(true);
         (void)CommandLineArgument(ArgumentIdentifier("gain"), "", std::int64_t{1}).asInteger(matcher);
         (void)CommandLineArgument(ArgumentIdentifier("g", "gain"), "", std::int64_t{1}).asInteger(matcher);
       },
       "double query for argument --gain"},
      {"the help option's short name",
       [&] {
         // Declaring the short name h counts as a second query, as does the long name help in the
         // next row, so both names are taken by the help option.
         auto matcher = start(true);
         (void)CommandLineArgument(ArgumentIdentifier("h"), "").asFlag(matcher);
       },
       "double query for argument -h"},
      {"the help option's long name",
       [&] {
         auto matcher = start(true);
         (void)CommandLineArgument(ArgumentIdentifier("x", "help"), "").asFlag(matcher);
       },
       "double query for argument --help"},
      {"same position twice",
       [&] {
         // The report names the later declaration, --out, not the one that first took position 0.
         auto matcher = start(false);
         (void)CommandLineArgument(ArgumentIdentifier("in").withPosition(0), "").asOptionalString(matcher);
         (void)CommandLineArgument(ArgumentIdentifier("out").withPosition(0), "").asOptionalString(matcher);
       },
       "double query for argument --out"},
      {"positional under space assignment",
       [&] {
         // The same kind of positional declaration that is accepted without space assignment is
         // refused here.
         auto matcher = start(true);
         (void)CommandLineArgument(ArgumentIdentifier("file").withPosition(0), "").asOptionalString(matcher);
       },
       "positional argument used with space assignement enabled: (disable space assignement by calling "
       "FIRE_NO_SPACE_ASSIGNMENT(...) instead of FIRE(...))"},
  };
  // endingOf gives the exit status and the text written; the declaration label names the failing
  // row.
  for (const auto& row : rows) EXPECT_EQ(endingOf(row.parse), programmerSide(row.message)) << row.declaration;
}

TEST(CommandLineProgrammerErrorDeathTest, ReadingAnAbsentOptionalValueEndsTheProgram) {
  // Reading value() of an unassigned OptionalValue ends the process with status 1 and this message
  // on standard error.
  const OptionalValue<std::int32_t> absent;
  EXPECT_EXIT((void)absent.value(), ::testing::ExitedWithCode(1),
              ::testing::Eq("Error (programmer side): accessing unassigned optional\n"));
}

TEST(CommandLineProgrammerErrorDeathTest, TheEntryFormWritesTheReportAndEndsWithStatusOne) {
  // parseOrExit turns the error from the callable into the written report and status 1.
  EXPECT_EXIT(parseOrExit([] { return ArgumentIdentifier("-x"); }), ::testing::ExitedWithCode(1),
              ::testing::Eq("Error (programmer side): argument -x has hyphens prefixed in declaration\n"));
}

}  // namespace
}  // namespace Ondara::TestDriver
