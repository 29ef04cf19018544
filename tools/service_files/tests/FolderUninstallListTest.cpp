/*
 * Tests that a folder can stand in for the uninstall list, with one subfolder per program and one
 * file per value. The tests check the order entries are listed in, how values are trimmed, which
 * entries are skipped, the error for a missing folder, and how the folder is picked from the
 * environment.
 */
#include "service_files/FolderUninstallList.h"
#include "service_files/InstalledSoftware.h"

#include "ExpectedText.h"
#include "TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <cstdlib>

using namespace Ondara::Dorvish;
using namespace Ondara::Dorvish::Testing;
using Ondara::TestSupport::errorOf;
using testing::ElementsAre;
namespace fs = boost::filesystem;

namespace {

// Lays out one program entry as a subfolder named entry, holding a DisplayName, DisplayVersion and
// InstallLocation file whose content is the value.
void writeProgram(const TestFolder& folder, const std::string& entry, const std::string& name,
                  const std::string& version, const std::string& location) {
  folder.writeFile(fs::path(entry) / "DisplayName", name);
  folder.writeFile(fs::path(entry) / "DisplayVersion", version);
  folder.writeFile(fs::path(entry) / "InstallLocation", location);
}

}  // namespace

TEST(FolderUninstallListTest, SubFoldersAreEntriesInSortedOrderAndFilesHoldTheirValues) {
  TestFolder folder;
  // The trailing newline and the CR LF pair must not reach the listed values.
  writeProgram(folder, "zeta", "Quorin\n", "3.0\r\n", "/opt/quorin\n");
  writeProgram(folder, "alpha", "Kelvo", "1.0", "/opt/kelvo");
  // An empty version file still counts as a value, so this entry is listed with an empty version.
  writeProgram(folder, "Mid", "Ambrel", "", "/opt/ambrel");
  // A plain file at the top level is not an entry, and the partial folder below lacks a location,
  // so neither one is listed.
  folder.writeFile("stray-file", "not an entry");
  folder.writeFile("partial/DisplayName", "Partial");

  FolderUninstallList list(folder.path());
  const auto software = listInstalledSoftware(list);
  // The error is a wide string, so only its length is streamed when the assertion fails.
  ASSERT_TRUE(software) << errorOf(software).size();
  // Expected order is Mid, alpha, zeta: a byte-wise sort puts the upper-case name first.
  EXPECT_THAT(*software, ElementsAre(InstalledSoftware{"Ambrel", "", L"/opt/ambrel"},
                                     InstalledSoftware{"Kelvo", "1.0", L"/opt/kelvo"},
                                     InstalledSoftware{"Quorin", "3.0", L"/opt/quorin"}));
}

TEST(FolderUninstallListTest, MissingFolderCannotBeOpened) {
  TestFolder folder;
  FolderUninstallList list(folder.path() / "missing");
  EXPECT_EQ(errorOf(listInstalledSoftware(list)),
            L"Failed to open the registery key " + (folder.path() / "missing").wstring());
}

TEST(FolderUninstallListTest, FolderComesFromTheEnvironmentWithAFixedDefault) {
  ::setenv("KELVO_UNINSTALL_DIR", "/somewhere/else", 1);
  // The variable overrides the default, and it is removed again so that the default case and later
  // tests see it unset.
  EXPECT_EQ(FolderUninstallList::fromEnvironment()->listPath(), "/somewhere/else");
  ::unsetenv("KELVO_UNINSTALL_DIR");
  EXPECT_EQ(FolderUninstallList::fromEnvironment()->listPath(), "/etc/ondara/uninstall");
}
