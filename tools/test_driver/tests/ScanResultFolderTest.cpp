/*
 * Tests the helpers that build a scan's result folder. They cover the folder name made from
 * chamber and time, and creating the folder without reusing an earlier one. They also cover
 * reporting file system errors as text, copying a folder's top-level files, and the parameter
 * summary written beside the results.
 */
#include "test_driver/ScanResultFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "TempFolder.h"

namespace {

using namespace Ondara::TestDriver;
namespace fs = boost::filesystem;

// Reads the whole file in binary so the comparison sees exactly the bytes written.
std::string readFile(const fs::path& path) {
  std::ifstream file(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(ScanResultFolderTest, TheNameCarriesTheChamberAndTheLocalTimeWithoutColons) {
  // This test program alone reads the local time; it pins the zone so the name is known.
  setenv("TZ", "UTC", 1);
  // tzset makes the TZ change take effect before resultFolderName formats the local time.
  tzset();
  // Mon Mar 07 14:05:09 2022 UTC: a one-digit day shows the original platform's leading zero.
  EXPECT_EQ(resultFolderName("B7", 1646661909), "Scan_Result_B7_Mon Mar 07 14 05 09 2022");
  EXPECT_EQ(resultFolderName("A1", 1700000000), "Scan_Result_A1_Tue Nov 14 22 13 20 2023");
}

// Each later folder with a taken name gets a suffix counting from _2, so a third run gets _3 and
// no folder is reused.
TEST(ScanResultFolderTest, TwoRunsInOneSecondKeepBothFolders) {
  Ondara::TestSupport::TempFolder parent(true);
  auto first = createResultFolder(parent.path, "Scan_Result_A1_Mon Mar 07 14 05 09 2022");
  auto second = createResultFolder(parent.path, "Scan_Result_A1_Mon Mar 07 14 05 09 2022");
  auto third = createResultFolder(parent.path, "Scan_Result_A1_Mon Mar 07 14 05 09 2022");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename().string(), "Scan_Result_A1_Mon Mar 07 14 05 09 2022");
  EXPECT_EQ(second->filename().string(), "Scan_Result_A1_Mon Mar 07 14 05 09 2022_2");
  EXPECT_EQ(third->filename().string(), "Scan_Result_A1_Mon Mar 07 14 05 09 2022_3");
  EXPECT_TRUE(fs::is_directory(*second));
}

TEST(ScanResultFolderTest, FileSystemFailuresAreReportedNotIgnored) {
  Ondara::TestSupport::TempFolder parent(true);
  // A plain file used as the parent makes directory creation fail.
  std::ofstream((parent.path / "file").string()) << "x";
  auto folder = createResultFolder(parent.path / "file", "Scan_Result_A1");
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error(), ::testing::StartsWith(L"Unable to create dir "));
  // The missing parent folder is not created, so the write fails and the error names the file.
  auto written = writeTextFile(parent.path / "missing" / "scan_params.txt", "x");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), ::testing::HasSubstr(L"scan_params.txt"));
}

TEST(ScanResultFolderTest, AFolderIsCopiedOneLevelDeep) {
  Ondara::TestSupport::TempFolder parent(true);
  fs::create_directories(parent.path / "calib" / "sub");
  std::ofstream((parent.path / "calib" / "Calib.xml").string()) << "calib";
  std::ofstream((parent.path / "calib" / "sub" / "deep.txt").string()) << "deep";
  fs::create_directories(parent.path / "out");

  ASSERT_TRUE(copyFolderFlat(parent.path / "calib", parent.path / "out"));
  EXPECT_EQ(readFile(parent.path / "out" / "calib" / "Calib.xml"), "calib");
  EXPECT_FALSE(fs::exists(parent.path / "out" / "calib" / "sub"));

  // A source folder that does not exist counts as success and leaves nothing behind.
  ASSERT_TRUE(copyFolderFlat(parent.path / "raw", parent.path / "out"));
  EXPECT_FALSE(fs::exists(parent.path / "out" / "raw"));
}

TEST(ScanResultFolderTest, TheParametersFileListsWhatTheScanUsed) {
  ControllerTestOptions options;
  options.chamber = "C4";
  options.focus = -250;
  options.gain = 0;
  // Index 1 and index 5 appear as CH2 and CH6: channels are numbered from one, and unset ones are
  // left out.
  options.exposures[1] = 350;
  options.exposures[5] = 1000;
  EXPECT_EQ(scanParametersText(options),
            "-Chamber : C4\n-Focus : -250\n-Camera gain : 0\n-Exposure CH2 : 350\n-Exposure CH6 : 1000\n");
  // The boost line appears only when boost is set, and it sits between the gain and the exposures.
  options.boost = true;
  EXPECT_EQ(scanParametersText(options),
            "-Chamber : C4\n-Focus : -250\n-Camera gain : 0\n-Camera boost: true\n-Exposure CH2 : 350\n"
            "-Exposure CH6 : 1000\n");
}

}  // namespace
