/*
 * Tests ServiceArchive::generate against a bench with a home profile folder, a temporary folder
 * for the report and a fake uninstall list. For each product found, generate packs the report
 * first and then, in a fixed product order, one folder from the install location and the product's
 * profile folder. Any failing step ends the run with its own text and leaves neither the archive
 * nor the report file behind.
 */
#include "service_files/ServiceArchive.h"

#include "service_files/SoftwareReport.h"

#include "ExpectedText.h"
#include "ServiceFileBench.h"
#include "ZipInspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>

using namespace Ondara::Dorvish;
using namespace Ondara::Dorvish::Testing;
using Ondara::TestSupport::errorOf;
using Ondara::TestSupport::succeededText;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;
namespace fs = boost::filesystem;

namespace {

class ServiceArchiveTest : public testing::Test {
 protected:
  // Returns succeededText on success, otherwise the error text.
  std::wstring generate() { return errorOf(ServiceArchive::generate(bench.archive, bench.uninstallList)); }

  /// Neither the archive nor a report file is left behind.
  void expectNothingLeft() {
    EXPECT_FALSE(fs::exists(bench.archive));
    EXPECT_TRUE(fs::is_empty(bench.temporary));
  }

  ServiceFileBench bench;
};

}  // namespace

TEST(ServiceArchiveContentTest, ArchiveHoldsTheReportAndTheFoldersOfEachFoundProduct) {
  // The three bits of found choose each of the 8 combinations of installed products.
  for (int found = 0; found < 8; ++found) {
    SCOPED_TRACE(found);
    ServiceFileBench bench;
    std::vector<std::string> expected{"OndaraServiceFiles/soft_report.xml"};
    InstalledProducts products;
    // A profile folder that belongs to no product is never packed.
    bench.folder.writeFile("home/Ondara/Unknown/u.txt", "not packed");
    if (found & 1) {
      const fs::path install = bench.install("Kelvo Controller", "kelvo");
      bench.folder.writeFile(install / "calib" / "settings.ini", "s");
      // Only the calib folder of the Kelvo install is packed, so a file beside it stays out.
      bench.folder.writeFile(install / "other.txt", "not packed");
      bench.folder.writeFile("home/Ondara/KelvoController/logs/today.log", "l");
      expected.insert(expected.end(), {"OndaraServiceFiles/KelvoController/calib/settings.ini",
                                       "OndaraServiceFiles/KelvoController/logs/today.log"});
      // The archived report must equal one built from these values, so generate has to find the
      // same name, version and path in the uninstall list.
      products.kelvoController = InstalledSoftware{"Kelvo Controller", "1.0", install.wstring()};
    }
    if (found & 2) {
      const fs::path install = bench.install("Ambrel", "ambrel");
      // Ambrel's Resources folder is packed without its own name, straight under Ambrel/.
      bench.folder.writeFile(install / "Resources" / "r.txt", "r");
      bench.folder.writeFile("home/Ondara/Ambrel/p.txt", "p");
      expected.insert(expected.end(), {"OndaraServiceFiles/Ambrel/r.txt", "OndaraServiceFiles/Ambrel/p.txt"});
      products.ambrel = InstalledSoftware{"Ambrel", "1.0", install.wstring()};
    }
    if (found & 4) {
      const fs::path install = bench.install("Quorin", "quorin");
      bench.folder.writeFile(install / "config" / "c.json", "c");
      bench.folder.writeFile("home/Ondara/Quorin/q.txt", "q");
      expected.insert(expected.end(), {"OndaraServiceFiles/Quorin/config/c.json", "OndaraServiceFiles/Quorin/q.txt"});
      products.quorin = InstalledSoftware{"Quorin", "1.0", install.wstring()};
    }

    ASSERT_EQ(errorOf(ServiceArchive::generate(bench.archive, bench.uninstallList)), succeededText);
    // Compared in order: the report, then Kelvo, Ambrel and Quorin, with each product's install
    // files before its profile files.
    EXPECT_EQ(zipEntries(bench.archive), expected);
    EXPECT_EQ(zipEntryContent(bench.archive, "OndaraServiceFiles/soft_report.xml"),
              serialiseReport(buildReport(products)));
    // The archive must also pass an integrity check by an external tool.
    EXPECT_EQ(testArchive(bench.archive).exitCode, 0);
    EXPECT_TRUE(fs::is_empty(bench.temporary)) << "the report file is removed";
  }
}

TEST_F(ServiceArchiveTest, MissingProfileFolderFailsAfterTheSettingFolder) {
  // "Kelvo" matches by prefix.
  const fs::path install = bench.install("Kelvo", "kelvo");
  bench.folder.writeFile(install / "calib" / "settings.ini", "s");
  // With calib present, the run fails on the missing profile folder.
  EXPECT_EQ(generate(), L"directory: " + (bench.profile / "Ondara" / "KelvoController").wstring() + L" doesn't exist");
  expectNothingLeft();

  fs::remove_all(install / "calib");
  // With both folders missing, the calib error wins, which shows the install folder is packed
  // before the profile folder.
  EXPECT_EQ(generate(), L"directory: " + (install / "calib").wstring() + L" doesn't exist");
  expectNothingLeft();
}

TEST_F(ServiceArchiveTest, AmbrelFilesOfTheSameNameAreBothStored) {
  const fs::path install = bench.install("Ambrel", "ambrel");
  bench.folder.writeFile(install / "Resources" / "same.txt", "from resources");
  // Resources and the profile folder both flatten into Ambrel/, so these two files collide in
  // name.
  bench.folder.writeFile("home/Ondara/Ambrel/same.txt", "from profile");
  ASSERT_EQ(generate(), succeededText);
  // Both are kept as two entries of the same name, the Resources file first.
  EXPECT_THAT(zipEntries(bench.archive),
              ElementsAre("OndaraServiceFiles/soft_report.xml", "OndaraServiceFiles/Ambrel/same.txt",
                          "OndaraServiceFiles/Ambrel/same.txt"));
}

TEST_F(ServiceArchiveTest, GeneratingAgainReplacesTheArchive) {
  const fs::path install = bench.install("Quorin", "quorin");
  bench.folder.writeFile(install / "config" / "first.json", "1");
  // An empty profile folder is needed, because a missing one fails the run, and it adds no
  // entries.
  bench.folder.makeFolder("home/Ondara/Quorin");
  ASSERT_EQ(generate(), succeededText);
  fs::remove(install / "config" / "first.json");
  bench.folder.writeFile(install / "config" / "second.json", "2");
  ASSERT_EQ(generate(), succeededText);
  // The second run rewrites the archive, so first.json is gone.
  EXPECT_THAT(zipEntries(bench.archive),
              ElementsAre("OndaraServiceFiles/soft_report.xml", "OndaraServiceFiles/Quorin/config/second.json"));
}

TEST_F(ServiceArchiveTest, EachFailingStepEndsTheRunWithItsTextAndLeavesNothing) {
  {
    Ondara::TestSupport::EnvironmentVariable noHome("HOME", std::nullopt);
    // Without HOME there is no profile folder, and nothing is created.
    EXPECT_EQ(generate(), L"Failed to get environement variable HOME");
    expectNothingLeft();
  }
  {
    bench.install("Other", "other");
    // An entry that cannot be opened fails the whole run, even though it belongs to no known
    // product.
    bench.uninstallList.failOpening("Uninstall\\{other}");
    EXPECT_EQ(generate(), L"Failed to open registery key Uninstall\\{other}");
    expectNothingLeft();
  }
  // The archive folder does not exist, so the zip file cannot be created.
  EXPECT_EQ(errorOf(ServiceArchive::generate(bench.folder.path() / "missing" / "x.zip", bench.uninstallList)),
            L"Failed to create zip file");
}
