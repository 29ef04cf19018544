/*
 * Checks SimulationRun's two entry points. startIfRequested does nothing unless KELVO_SIMULATE is
 * set. When it is set, it writes Config.xml and the generated marker into the calibration folder,
 * and while the run lives it sets KELVO_COM1 and KELVO_COM2. start rewrites a folder that carries
 * the marker and leaves a folder without the marker as it is.
 */
#include "sim/SimulationRun.h"

#include "EnvironmentVariable.h"
#include "TempFolder.h"

#include <libutils/Text.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <string>

namespace Ondara::Sim {
namespace {

namespace fs = boost::filesystem;
using Ondara::TestSupport::EnvironmentVariable;
using Ondara::TestSupport::TempFolder;

// Reads the file's raw bytes; a file that cannot be opened gives an empty string.
std::string contents(const fs::path& file) {
  std::ifstream in(file.string(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SimulationRunTest, NothingStartsWithoutTheSwitch) {
  const EnvironmentVariable simulate("KELVO_SIMULATE", std::nullopt);
  TempFolder folder;
  auto run = SimulationRun::startIfRequested(folder.path / "calib");
  ASSERT_TRUE(run);
  // Success holding a null run means simulation was not requested, which is not the same as a
  // failure.
  EXPECT_EQ(*run, nullptr);
  // Without the switch the folder is not even created.
  EXPECT_FALSE(fs::exists(folder.path / "calib"));
}

TEST(SimulationRunTest, MissingOrGeneratedFoldersGetTheSettingFilesAndAForeignOneIsKept) {
  const EnvironmentVariable simulate("KELVO_SIMULATE", std::string("1"));
  TempFolder folder;
  const fs::path calib = folder.path / "calib";
  {
    auto run = SimulationRun::startIfRequested(calib);
    ASSERT_TRUE(run) << LibUtils::toString(run.error());
    ASSERT_NE(*run, nullptr);
    EXPECT_TRUE(fs::is_regular_file(calib / "Config.xml"));
    EXPECT_TRUE(fs::is_regular_file(calib / SimulationRun::generatedMarker));
    // While the run lives the port names lead to its boards.
    EXPECT_NE(std::getenv("KELVO_COM1"), nullptr);
    EXPECT_NE(std::getenv("KELVO_COM2"), nullptr);
  }
  // A generated folder is generated anew.
  { std::ofstream(calib / "Config.xml") << "stale"; }
  // The marker written by the first run is still there, so start treats the folder as its own and
  // rewrites Config.xml.
  ASSERT_TRUE(SimulationRun::start(calib));
  EXPECT_NE(contents(calib / "Config.xml"), "stale");

  // A folder this class did not write (a real instrument's) is never touched.
  fs::remove(calib / SimulationRun::generatedMarker);
  { std::ofstream(calib / "Config.xml") << "real instrument"; }
  ASSERT_TRUE(SimulationRun::start(calib));
  EXPECT_EQ(contents(calib / "Config.xml"), "real instrument");
  // No marker is added to a folder that was left untouched.
  EXPECT_FALSE(fs::exists(calib / SimulationRun::generatedMarker));
}

}  // namespace
}  // namespace Ondara::Sim
