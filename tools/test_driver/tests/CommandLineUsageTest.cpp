/*
 * Checks the help output. It must match the golden usage file whatever else is wrong, reach
 * standard error with status 0 and show the program name as started. Required entries come first,
 * each kind in identifier order, with ties kept in registration order, and formatArgumentForm
 * prints brackets, names and value types as expected.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <fstream>
#include <iterator>

#include "CommandLineExpectations.h"
#include "test_driver/CommandLineArgument.h"
#include "test_driver/CommandLineUsage.h"

namespace Ondara::TestDriver {
namespace {

using TestSupport::ArgumentVector;
using TestSupport::Ending;
using TestSupport::endingOf;

// Read in binary so the comparison is byte for byte; a missing file records a failure and returns
// empty text.
std::string goldenUsage() {
  const auto path = boost::filesystem::path(KELVO_TEST_DATA_DIR) / "KelvoControllerTest_usage.txt";
  std::ifstream file(path.string(), std::ios::binary);
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(CommandLineUsageTest, HelpShowsTheTestDriversUsageWhateverElseIsWrong) {
  const Ending usage{0, goldenUsage()};
  // Help wins over a bad value, too many hyphens, a stray positional token and a repeated -h, and
  // --help given a value still counts as help.
  for (const std::vector<std::string>& tokens : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--help=anything"}, {"-h", "--gain=abc", "---x"}, {"extra", "--help"}, {"-h", "-h"}}) {
    EXPECT_EQ(endingOf(tokens), usage) << ArgumentVector(tokens).line();
  }
}

TEST(CommandLineUsageDeathTest, HelpWritesTheUsageToStandardErrorAndExitsWithZero) {
  const ArgumentVector arguments({"-h"});
  // The usage must be the whole of standard error, with nothing before or after it.
  EXPECT_EXIT(readControllerTestOptions(arguments.argc(), arguments.argv()), ::testing::ExitedWithCode(0),
              ::testing::Eq(goldenUsage()));
}

TEST(CommandLineUsageTest, TheProgramNameIsShownAsStarted) {
  const ArgumentVector arguments({"--help"}, "./bin/KelvoControllerTest");
  const auto ending = endingOf([&] { (void)parseControllerTestOptions(arguments.argc(), arguments.argv()); });
  // ASSERT stops the test if the parse did not end, before ending is dereferenced.
  ASSERT_TRUE(ending);
  // argv[0] is printed unchanged, relative path included.
  EXPECT_NE(ending->text.find("\n      ./bin/KelvoControllerTest [--boost] [--CH1_expo=<INTEGER>]"), std::string::npos);
}

TEST(CommandLineUsageTest, RequiredEntriesComeFirstAndEachKindInIdentifierOrder) {
  const ArgumentVector arguments({}, "prog");
  CommandLineMatcher matcher = initCommandLine(arguments.argc(), arguments.argv(), 99, true);
  (void)CommandLineArgument(ArgumentIdentifier("v", "verbose"), "talk").asFlag(matcher);
  (void)CommandLineArgument(ArgumentIdentifier("zone"), "zone name").asString(matcher);
  (void)CommandLineArgument(ArgumentIdentifier("count"), "how many").asOptionalInteger(matcher);
  (void)CommandLineArgument(ArgumentIdentifier("alpha"), "first letter").asInteger(matcher);
  (void)CommandLineArgument(ArgumentIdentifier("output", "o"), "where to", std::string("out.txt")).asString(matcher);
  // Required alpha and zone come first, then count, output and verbose. A pair declared long name
  // first still prints its short name first, as -o|--output, and a default is appended to its
  // help.
  EXPECT_EQ(usageText(matcher),
            "\n"
            "    Usage:\n"
            "      prog --alpha=<INTEGER> --zone=<STRING> [--count=<INTEGER>] [--output=<STRING>] [--verbose]\n"
            "\n"
            "\n"
            "    Options:\n"
            "      --alpha=<INTEGER>       first letter\n"
            "      --zone=<STRING>         zone name\n"
            "      [--count=<INTEGER>]     how many\n"
            "      [-o|--output=<STRING>]  where to [default: out.txt]\n"
            "      [-v|--verbose]          talk\n"
            "\n");
}

TEST(CommandLineUsageTest, EntriesOfEqualKeysKeepTheirRegistrationOrder) {
  // Three names equal when lower-cased are registered in two orders; each keeps its own order, so
  // ties are not broken by letter case.
  for (const auto& names :
       {std::vector<std::string>{"beta", "Beta", "BETA"}, std::vector<std::string>{"BETA", "beta", "Beta"}}) {
    const ArgumentVector arguments({}, "p");
    CommandLineMatcher matcher = initCommandLine(arguments.argc(), arguments.argv(), 99, true);
    for (const std::string& name : names) (void)CommandLineArgument(ArgumentIdentifier(name), "").asFlag(matcher);
    const std::string text = usageText(matcher);
    EXPECT_NE(text.find("p [--" + names[0] + "] [--" + names[1] + "] [--" + names[2] + "]\n"), std::string::npos)
        << text;
  }
}

TEST(CommandLineUsageTest, FormsShowBracketsNamesAndTypes) {
  const auto declaration = [](ArgumentIdentifier identifier, std::string type, bool bracketed) {
    return ArgumentDeclaration{std::move(identifier), "", std::move(type), "", bracketed};
  };
  const struct {
    ArgumentDeclaration declaration;
    std::string allNames;
    std::string mainName;
  } rows[] = {
      {declaration(ArgumentIdentifier("lock"), "", true), "[--lock]", "[--lock]"},
      {declaration(ArgumentIdentifier("x"), "", false), "[-x]", "[-x]"},
      {declaration(ArgumentIdentifier("CH1_expo"), "INTEGER", true), "[--CH1_expo=<INTEGER>]",
       "[--CH1_expo=<INTEGER>]"},
      {declaration(ArgumentIdentifier("name"), "STRING", false), "--name=<STRING>", "--name=<STRING>"},
      {declaration(ArgumentIdentifier("h", "help"), "INTEGER", false), "-h|--help=<INTEGER>", "--help=<INTEGER>"},
      {declaration(ArgumentIdentifier("file").withPosition(0), "STRING", false), "--file=<STRING>", "--file"},
  };
  for (const auto& row : rows) {
    // true prints every name and false only the main one; a positional argument's main form is the
    // bare name, without its type.
    EXPECT_EQ(formatArgumentForm(row.declaration, true), row.allNames);
    EXPECT_EQ(formatArgumentForm(row.declaration, false), row.mainName);
  }
}

}  // namespace
}  // namespace Ondara::TestDriver
