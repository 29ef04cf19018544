/*
 * Runs the built KelvoControllerTest program as a separate process against the simulated
 * instrument. It checks the exit status, both output streams and what the program leaves in a
 * fresh working folder. The cases cover the parser ending the program, parameter checks before the
 * instrument is used, locking, and a full scan stored in its result folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>

#include "EnvironmentVariable.h"
#include "ProgramRun.h"
#include "TempFolder.h"

namespace {

using namespace Ondara;
namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const fs::path& path) {
  std::ifstream file(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Test data paths are built from the KELVO_TEST_DATA_DIR build definition.
fs::path dataFile(const char* name) { return fs::path(KELVO_TEST_DATA_DIR) / name; }

std::vector<fs::path> resultFolders(const fs::path& parent) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.path().filename().string().rfind("Scan_Result_", 0) == 0) folders.push_back(entry.path());
  }
  return folders;
}

/// Runs the built KelvoControllerTest on the simulated instrument in a fresh working directory.
class KelvoControllerTestProgramTest : public ::testing::Test {
 protected:
  // Each run starts in the fixture's empty working folder and is given at most 300 seconds.
  TestSupport::ProgramOutcome run(const std::vector<std::string>& arguments) {
    return TestSupport::runProgram(KELVO_CONTROLLER_TEST_PROGRAM, "KelvoControllerTest", arguments, working.path,
                                   std::chrono::seconds(300));
  }

  // Sets KELVO_SIMULATE to 1 for the fixture's lifetime, so each started program sees it.
  TestSupport::EnvironmentVariable simulate{"KELVO_SIMULATE", std::string("1")};
  TestSupport::TempFolder working{true};
};

/// The parser ends the program before the scenario runs: nothing is logged, nothing is created.
TEST_F(KelvoControllerTestProgramTest, HelpAndCommandLineErrorsEndTheProgramBeforeTheScenario) {
  const auto golden = readFile(dataFile("KelvoControllerTest_usage.txt"));
  // An empty golden file would let the help rows pass against empty output, so the file must hold
  // text.
  ASSERT_FALSE(golden.empty());
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string standardError;
  };
  const std::vector<Case> cases = {
      {{"-h"}, 0, golden},
      {{"--gain=", "--help"}, 0, golden},
      {{"--gain="}, 1, "Error: value  is not an integer\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.arguments.front());
    const auto outcome = run(testCase.arguments);
    EXPECT_EQ(outcome.exitStatus, testCase.exitStatus);
    EXPECT_EQ(outcome.standardError, testCase.standardError);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_TRUE(fs::is_empty(working.path));
  }
}

TEST_F(KelvoControllerTestProgramTest, TheParametersAreCheckedInOrderBeforeTheInstrumentIsTouched) {
  const auto outcome = run({"--CH2_expo=100", "--gain=101", "--chamber=7B"});
  // 255 is the 8-bit exit status of -1.
  EXPECT_EQ(outcome.exitStatus, 255);
  EXPECT_THAT(outcome.standardOutput, HasSubstr("CHA 1 (FAM) should always be activated"));
  // Only the first failing check is reported, so the out-of-range gain is never mentioned.
  EXPECT_THAT(outcome.standardOutput, Not(HasSubstr("Camera gain outside")));
  EXPECT_FALSE(fs::exists(working.path / "calib"));
  // The kelvoControllerTest folder is created even on this early stop, while calib is not.
  EXPECT_TRUE(fs::is_directory(working.path / "kelvoControllerTest"));
}

TEST_F(KelvoControllerTestProgramTest, LockingEndsWithZeroAndNoResultFolder) {
  const auto outcome = run({"--lock", "--chamber=b7", "--CH1_expo=5"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;
  // The chamber is echoed upper-cased.
  EXPECT_THAT(outcome.standardOutput, HasSubstr(" -Chamber: B7"));
  EXPECT_THAT(outcome.standardOutput, HasSubstr("Successfully locked the instrument"));
  EXPECT_THAT(outcome.standardOutput, Not(HasSubstr("Start scanning")));
  EXPECT_TRUE(resultFolders(working.path).empty());
}

TEST_F(KelvoControllerTestProgramTest, AScannedChamberIsStoredInItsResultFolder) {
  // Small chambers keep the scan to a few tiles; short exposures keep each tile short.
  const auto layout = "--rudex=" + dataFile("small_chambers.rudex").string();
  const auto outcome =
      run({"--chamber=b7", "--CH1_expo=5", "--CH3_expo=6", "--focus=-20", "--gain=30", "--boost", layout});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;
  const auto folders = resultFolders(working.path);
  ASSERT_EQ(folders.size(), 1U);
  const auto& folder = folders[0];
  // The name is Scan_Result_, then the chamber, then a time stamp of two three-letter words
  // followed by five numeric fields.
  EXPECT_THAT(folder.filename().string(),
              ::testing::MatchesRegex("Scan_Result_B7_[A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] "
                                      "[0-9][0-9] [0-9][0-9] [0-9][0-9] [0-9][0-9][0-9][0-9]"));
  EXPECT_GT(fs::file_size(folder / "Chip1-B7c1.tif"), 0U);
  EXPECT_GT(fs::file_size(folder / "Chip1-B7c3.tif"), 0U);
  // Only exposed channels produce an image file, and CH2 had no exposure.
  EXPECT_FALSE(fs::exists(folder / "Chip1-B7c2.tif"));
  EXPECT_EQ(readFile(folder / "scan_params.txt"),
            "-Chamber : B7\n-Focus : -20\n-Camera gain : 30\n-Camera boost: true\n-Exposure CH1 : 5\n"
            "-Exposure CH3 : 6\n");
  // Every regular file in the working calib folder must have a byte-identical copy in the result's
  // calib folder.
  for (const auto& entry : fs::directory_iterator(working.path / "calib")) {
    if (!fs::is_regular_file(entry.status())) continue;
    EXPECT_EQ(readFile(folder / "calib" / entry.path().filename()), readFile(entry.path())) << entry.path();
  }
  EXPECT_THAT(outcome.standardOutput, HasSubstr("Got 2 images"));
}

}  // namespace
