// The service's folders: the static pages it serves, the setting folder as the program was
// started, the log and raw-image folders of the profile.

#include "TempFolder.h"
#include "app/ServiceFolders.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fstream>

namespace Ondara::Service {
namespace {

namespace fs = boost::filesystem;

// The temporary stream is flushed and closed at the end of the statement.
void touch(const fs::path& file) { std::ofstream(file.string()) << "<html></html>"; }

TEST(ServiceFoldersTest, PageListHoldsOnlyLowerCaseHtmlFilesDirectlyInTheFolder) {
  TestSupport::TempFolder folder(true);
  touch(folder.path / "index.html");
  touch(folder.path / "CAPS.HTML");
  touch(folder.path / "mixed.Html");
  touch(folder.path / "short.htm");
  touch(folder.path / "index.html.bak");
  fs::create_directories(folder.path / "sub");
  touch(folder.path / "sub" / "nested.html");
  fs::create_directories(folder.path / "folder.html");

  // Of all the entries, only index.html qualifies. The match is case-sensitive and exact on
  // ".html", it does not recurse into sub, and it excludes a folder named folder.html.
  EXPECT_EQ(listHtmlFiles(folder.path), std::vector<std::wstring>{(folder.path / "index.html").wstring()});
  // A file that does not exist is not counted as an HTML file.
  EXPECT_FALSE(isHtmlFile(folder.path / "missing.html"));
}

TEST(ServiceFoldersTest, PageListOfAFolderThatCannotBeListedThrows) {
  TestSupport::TempFolder folder;
  // listHtmlFiles lets the filesystem error through rather than returning an empty list.
  EXPECT_THROW(listHtmlFiles(folder.path), fs::filesystem_error);
}

// The setting folder keeps the program path's form: relative stays relative, for example
// "bin/KelvoController" gives "bin/calib".
TEST(ServiceFoldersTest, SettingFolderIsCalibBesideTheProgramPathAsStarted) {
  struct Case {
    const char* programPath;
    fs::path settingFolder;
  };
  const Case cases[] = {
      {"KelvoController", "calib"},
      {"./KelvoController", "./calib"},
      {"bin/KelvoController", "bin/calib"},
      {"/opt/ondara/KelvoController", "/opt/ondara/calib"},
  };
  for (const auto& [programPath, expected] : cases) {
    EXPECT_EQ(settingFolder(programPath), expected) << programPath;
  }
}

TEST(ServiceFoldersTest, ProgramFolderIsTheRunningFilesFolderWhateverTheFirstArgumentSays) {
  // The folder comes from the running executable, here the test binary's, and not from the
  // argument.
  const auto folder = programFolder("somewhere/else/KelvoController");
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_TRUE(fs::exists(folder / "ServiceFoldersTest"));
}

TEST(ServiceFoldersTest, LogAndRawImageFoldersLieInTheProfile) {
  // The log folder is <profile>/Ondara/KelvoController, and raw images go in its Raw_Images
  // subfolder.
  EXPECT_EQ(logFolder("/home/user"), fs::path("/home/user/Ondara/KelvoController"));
  EXPECT_EQ(getRawImagePath("/home/user"), fs::path("/home/user/Ondara/KelvoController/Raw_Images"));
}

}  // namespace
}  // namespace Ondara::Service
