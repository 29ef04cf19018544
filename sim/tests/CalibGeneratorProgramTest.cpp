/*
 * Runs the built kelvo_generate_calib program in a fresh temporary working folder and checks its
 * exit status, both output streams and the files it leaves behind. The run helper passes each
 * argument list and working folder to runProgram with a 300-second limit. One table-driven test
 * covers help and wrong arguments; another covers the normal write into a named folder.
 */
#include <gtest/gtest.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempFolder.h"

namespace {

using namespace Ondara;
namespace fs = boost::filesystem;

// Expected text for both help, on standard output, and mistakes, on standard error; it is compared
// whole, so any change to the program's usage wording must be mirrored here.
const std::string usage =
    "usage: kelvo_generate_calib [folder]\n"
    "Writes the simulated instrument's calibration into folder (\"calib\" when none is given).\n";

/// Runs the built kelvo_generate_calib in the working folder.
TestSupport::ProgramOutcome run(const std::vector<std::string>& arguments, const fs::path& working) {
  // KELVO_GENERATE_CALIB_PROGRAM must be defined by the build for this file to compile.
  return TestSupport::runProgram(KELVO_GENERATE_CALIB_PROGRAM, "kelvo_generate_calib", arguments, working,
                                 std::chrono::seconds(300));
}

/// Options are never taken for the folder: help and mistakes print the usage and write nothing.
TEST(CalibGeneratorProgramTest, OptionsAndWrongArgumentsPrintTheUsageAndWriteNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string standardOutput;
    std::string standardError;
  };
  // Help exits 0 with the usage on standard output, even after a folder name; any other option, a
  // lone dash or a second folder exits 2 with the usage on standard error.
  const std::vector<Case> cases = {
      {{"--help"}, 0, usage, ""},          {{"-h"}, 0, usage, ""}, {{"folder", "--help"}, 0, usage, ""},
      {{"--force"}, 2, "", usage},         {{"-x"}, 2, "", usage}, {{"-"}, 2, "", usage},
      {{"first", "second"}, 2, "", usage},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(boost::algorithm::join(testCase.arguments, " "));
    // A fresh folder for each case, so the emptiness check below sees only what this run wrote.
    const TestSupport::TempFolder working{true};
    const auto outcome = run(testCase.arguments, working.path);
    EXPECT_EQ(outcome.exitStatus, testCase.exitStatus);
    EXPECT_EQ(outcome.standardOutput, testCase.standardOutput);
    EXPECT_EQ(outcome.standardError, testCase.standardError);
    EXPECT_TRUE(fs::is_empty(working.path));
  }
}

TEST(CalibGeneratorProgramTest, AFolderNamedOnTheCommandLineIsWritten) {
  const TestSupport::TempFolder working{true};
  const auto outcome = run({"out"}, working.path);
  // Streaming standard error into the failure message shows the program's own complaint when the
  // run fails.
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
  EXPECT_EQ(outcome.standardOutput, "Wrote the simulated instrument's calibration into out\n");
  // Both files are looked for under the working folder, so the named folder is taken relative to
  // where the program runs.
  EXPECT_TRUE(fs::is_regular_file(working.path / "out" / "Config.xml"));
  EXPECT_TRUE(fs::is_regular_file(working.path / "out" / "Calib.xml"));
}

}  // namespace
