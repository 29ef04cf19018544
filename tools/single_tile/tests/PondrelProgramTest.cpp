// The built program, started as a process in a folder of its own: its console, its exit status and
// the files it leaves. The scans run on the simulated instrument (KELVO_SIMULATE).

#include "TempFolder.h"

#include <libutils/Files.h>
#include <sim/CalibFolderGenerator.h>
#include <sim/SimulatedInstrumentModel.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>

namespace Ondara::Pondrel {
namespace {

namespace fs = boost::filesystem;

// status stays -1 when the process did not end by a normal exit.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be read gives the empty string, so a missing console file compares as no
// output.
std::string fileText(const fs::path& path) {
  auto bytes = LibUtils::readAllBytes(LibUtils::openFileForReading(path));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class PondrelProgramTest : public ::testing::Test {
 protected:
  /// Runs the program in the work folder with the arguments (words without quotes).
  Outcome run(const std::string& arguments, bool simulate) const {
    // The console files live in their own folder, so the work folder holds only what the program
    // itself creates.
    const fs::path out = console.path / "out.txt";
    const fs::path err = console.path / "err.txt";
    // The shell command changes into the work folder, sets KELVO_SIMULATE=1 only for simulated
    // runs, quotes the program path and both redirect targets, and passes the arguments as plain
    // words.
    const std::string command = "cd '" + work.path.string() + "' && " + (simulate ? "KELVO_SIMULATE=1 " : "") +
                                "'" PONDREL_PROGRAM "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() +
                                "'";
    const int status = std::system(command.c_str());
    Outcome outcome;
    // std::system returns a wait status, so the exit code has to be decoded; a run killed by a
    // signal reports -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = fileText(out);
    outcome.err = fileText(err);
    return outcome;
  }

  /// A setting folder for the simulated instrument with trayZero {100, 200, 0} and holderZero
  /// {10, 20, 30}; the simulation keeps a folder that it did not write itself.
  void writeCalibFolder() const {
    Sim::SimulatedInstrumentModel model;
    model.stage.configTrayZero = {100, 200, 0};
    model.stage.calibTrayZero = {0, 0, 0};
    model.stage.holderZero = {10, 20, 30};
    ASSERT_TRUE(Sim::CalibFolderGenerator(model).write(work.path / "calib"));
  }

  // rfind with position 0 only tests whether the name starts with Tile_. Directories are listed as
  // well, so a folder with a tile name counts.
  std::set<std::string> tileFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.path)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Tile_", 0) == 0) names.insert(name);
    }
    return names;
  }

  TestSupport::TempFolder work{true};
  TestSupport::TempFolder console{true};
};

// An exit code of -1 keeps only its low 8 bits in the wait status, which gives 255.
constexpr int failedStatus = 255;  // main's -1

TEST_F(PondrelProgramTest, VersionWinsOverHelpAndNeitherCreatesALogFolder) {
  struct Case {
    const char* arguments;
    bool version;
  };
  for (const Case& row : {Case{"--version --help", true}, Case{"-h -v", true}, Case{"-h", false}}) {
    const Outcome outcome = run(row.arguments, true);
    EXPECT_EQ(outcome.status, 0) << row.arguments;
    if (row.version) {
      EXPECT_EQ(outcome.out, "Pondrel version : 1.1.4.3\n") << row.arguments;
    } else {
      // find returns npos, the largest size_t, when a heading is missing. The two EXPECT_LT checks
      // plus the npos check on flags therefore prove that all three sections are present and in
      // this order.
      const auto generic = outcome.out.find("Generic options:\n  -v [ --version ]");
      const auto optional = outcome.out.find("Optional:\n  -o [ --optics ] arg");
      const auto flags = outcome.out.find("Flags:\n  --double_scan");
      EXPECT_LT(generic, optional);
      EXPECT_LT(optional, flags);
      EXPECT_NE(flags, std::string::npos) << outcome.out;
    }
    // Neither version nor help may leave a log folder or a calibration folder behind.
    EXPECT_FALSE(fs::exists(work.path / "Pondrel")) << row.arguments;
    EXPECT_FALSE(fs::exists(work.path / "calib")) << row.arguments;
  }
}

TEST_F(PondrelProgramTest, RefusedCommandLinesEndWithMinusOne) {
  struct Case {
    const char* arguments;
    const char* out;
    const char* err;
  };
  // Values refused by checkOptions are reported on stdout with [FATAL], while parse errors from
  // the command line go to stderr; every case exits with 255.
  const Case cases[] = {
      {"--gain=101", "[FATAL] Camera gain outside [0;100].\n", ""},
      {"--CH1_expo=20 --focus=3001", "[FATAL] Focus (z) value outside in um [-3000;3000].\n", ""},
      {"--gain=x --CH1_expo=20", "", "Error: the argument ('x') for option '--gain' is invalid\n"},
      {"--double_scan=1", "", "Error: option '--double_scan' does not take any arguments\n"},
  };
  for (const Case& row : cases) {
    const Outcome outcome = run(row.arguments, true);
    EXPECT_EQ(outcome.status, failedStatus) << row.arguments;
    EXPECT_EQ(outcome.out, row.out) << row.arguments;
    EXPECT_EQ(outcome.err, row.err) << row.arguments;
  }
}

TEST_F(PondrelProgramTest, DoubleScanSavesThreeFilesPerPictureAndAFailedPictureStopsNoOther) {
  writeCalibFolder();
  // A folder where the first picture's last file goes: that picture's chain fails at its end.
  const fs::path blocked = work.path / "Tile_1110_2220_80_CH2_0_flatened.tif";
  fs::create_directory(blocked);
  // The expected names are the requested position moved by 110, 220 and 30, the translation that
  // the written calibration gives.
  const Outcome outcome = run("--CH5_expo=20 --CH2_expo=20 --optics=1000 --tray=2000 --focus=50 --double_scan", true);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  std::set<std::string> expected;
  // Two channels times two scans times three endings gives 12 names. The blocked directory's name
  // is one of them, because tileFiles also lists directories.
  for (const char* channel : {"CH2", "CH5"}) {
    for (const char* scan : {"", "_second"}) {
      for (const char* ending : {"_raw.tif", "_darkened.tif", "_flatened.tif"}) {
        expected.insert(std::string("Tile_1110_2220_80_") + channel + "_0" + scan + ending);
      }
    }
  }
  EXPECT_EQ(tileFiles(), expected);
  // The program neither removes nor replaces the directory that blocked its write.
  EXPECT_TRUE(fs::is_directory(blocked));
  // Both channels arrive in one stack of two entries.
  EXPECT_NE(outcome.out.find("Received 2 images"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Second scan done!"), std::string::npos) << outcome.out;
  EXPECT_TRUE(fs::is_directory(work.path / "Pondrel"));
}

TEST_F(PondrelProgramTest, IgnoredCalibrationPutsTheRequestedPositionIntoTheNames) {
  writeCalibFolder();
  const Outcome outcome = run("--CH1_expo=20 --optics=1000 --tray=2000 --focus=50 --ignore_calib", true);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  // With --ignore_calib the names carry the requested 1000, 2000 and 50 unchanged.
  const std::set<std::string> expected{"Tile_1000_2000_50_CH1_0_raw.tif", "Tile_1000_2000_50_CH1_0_darkened.tif",
                                       "Tile_1000_2000_50_CH1_0_flatened.tif"};
  EXPECT_EQ(tileFiles(), expected);
}

}  // namespace
}  // namespace Ondara::Pondrel
