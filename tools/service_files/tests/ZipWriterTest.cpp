/*
 * Tests ZipWriter. It is made by create, takes files with addFile and folder trees with
 * addDirectory, and then close finishes it. An object dropped without close removes its partial
 * file. Trees are walked in the order the operating system lists them, with links followed except
 * those leading back to an ancestor. Empty folders are left out, and every entry is deflated with
 * a zero time stamp. Errors are wide strings, and each folder level of the walk puts its own
 * prefix on the message.
 */
#include "service_files/ZipWriter.h"

#include "ExpectedText.h"
#include "TestFolder.h"
#include "ZipInspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <dirent.h>

using namespace Ondara::Dorvish;
using namespace Ondara::Dorvish::Testing;
using Ondara::TestSupport::errorOf;
using Ondara::TestSupport::succeededText;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;
namespace fs = boost::filesystem;

namespace {

class ZipWriterTest : public testing::Test {
 protected:
  /// Packs the folder source as name into a new archive and closes it.
  std::wstring packFolder(const fs::path& source, const std::string& name) {
    // The steps run in the order create, addDirectory, close, and the first error returned stops
    // the sequence.
    auto zip = ZipWriter::create(archive);
    if (!zip) return zip.error();
    if (auto added = zip->addDirectory(source, name); !added) return added.error();
    return errorOf(zip->close());
  }

  std::wstring text(const fs::path& path) { return path.wstring(); }

  TestFolder folder;
  // Every test in the fixture writes to the same archive path inside its own temporary folder.
  const fs::path archive = folder.path() / "service.zip";
};

/// The names a folder lists, in the order the operating system gives them.
std::vector<std::string> listingOrder(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  // readdir gives the raw directory order, which is what the writer is expected to follow.
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(directory);
  return names;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping occurrences are counted too.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST_F(ZipWriterTest, FolderTreeBecomesEntriesUnderItsNameInListingOrder) {
  folder.writeFile("src/a.txt", "alpha");
  folder.writeFile("src/sub/b.txt", "beta");
  // Folders with no files at any depth are expected to add nothing.
  folder.makeFolder("src/empty/deeper");

  ASSERT_EQ(packFolder(folder.path() / "src", "top"), succeededText);

  std::vector<std::string> expected;
  // The expectation is built from the real listing order, because that order differs between file
  // systems; "sub" contributes its single file at its own position.
  for (const std::string& name : listingOrder(folder.path() / "src")) {
    if (name == "a.txt") expected.push_back("top/a.txt");
    if (name == "sub") expected.push_back("top/sub/b.txt");
  }
  EXPECT_EQ(zipEntries(archive), expected);
  EXPECT_EQ(zipEntryContent(archive, "top/a.txt"), "alpha");
  EXPECT_EQ(zipEntryContent(archive, "top/sub/b.txt"), "beta");
  const CommandResult tested = testArchive(archive);
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

TEST_F(ZipWriterTest, EveryEntryIsDeflatedWithTheZeroTimeStamp) {
  folder.writeFile("src/a.txt", std::string(1000, 'a'));
  folder.writeFile("src/empty.txt", "");
  ASSERT_EQ(packFolder(folder.path() / "src", "top"), succeededText);

  const std::string description = describeArchive(archive);
  EXPECT_EQ(countOf(description, "compression method:"), 2u) << description;
  // Both entries, including the empty file, must be deflated rather than stored.
  EXPECT_EQ(countOf(description, "compression method:                             deflated"), 2u) << description;
  // DOS date 0x0020 and time 0: 1980, January, day 0, midnight.
  EXPECT_EQ(countOf(description, "(DOS date/time):          1980 Jan 0 00:00:00"), 2u) << description;
  EXPECT_EQ(zipEntryContent(archive, "top/empty.txt"), "");
}

TEST_F(ZipWriterTest, EmptyFoldersLeaveNoTrace) {
  folder.makeFolder("src/one/two");
  folder.makeFolder("src/three");
  ASSERT_EQ(packFolder(folder.path() / "src", "top"), succeededText);
  // No directory entries are written at all, so a tree of empty folders yields an empty archive.
  EXPECT_THAT(zipEntries(archive), ElementsAre());
}

TEST_F(ZipWriterTest, AddFileRefusesWhatIsNotARegularFile) {
  auto zip = ZipWriter::create(archive);
  ASSERT_TRUE(zip);
  folder.makeFolder("sub");
  EXPECT_EQ(errorOf(zip->addFile(folder.path() / "sub", "x")), L"file is not regular");
  // A folder and a missing path give the same refusal.
  EXPECT_EQ(errorOf(zip->addFile(folder.path() / "missing", "x")), L"file is not regular");
}

TEST_F(ZipWriterTest, MissingFolderNamesTheFolder) {
  auto zip = ZipWriter::create(archive);
  ASSERT_TRUE(zip);
  const fs::path missing = folder.path() / "missing";
  EXPECT_EQ(errorOf(zip->addDirectory(missing, "top")), L"directory: " + text(missing) + L" doesn't exist");
}

TEST_F(ZipWriterTest, DanglingLinkInsideAFolderDoesNotExist) {
  folder.writeFile("src/a.txt", "alpha");
  const fs::path link = folder.path() / "src" / "gone";
  fs::create_symlink(folder.path() / "nowhere", link);
  // A dangling link inside a folder is treated as a folder, fails as one that does not exist, and
  // fails the whole pack.
  EXPECT_EQ(packFolder(folder.path() / "src", "top"), L"Failed to save listed directory " + text(link) +
                                                          L", error: directory: " + text(link) + L" doesn't exist");
}

TEST_F(ZipWriterTest, FailureDeepInATreeCarriesOnePrefixPerFolderLevel) {
  // Reading the process's own memory from its start fails, although the link leads to a
  // regular file: a file that opens but cannot be read, even for root.
  folder.makeFolder("src/sub/deeper");
  const fs::path unreadable = folder.path() / "src" / "sub" / "deeper" / "mem";
  fs::create_symlink("/proc/self/mem", unreadable);
  const fs::path sub = folder.path() / "src" / "sub";
  const fs::path deeper = sub / "deeper";

  // The top folder adds no prefix. Each folder below it adds one, and the file adds a final one in
  // front of the read error.
  EXPECT_EQ(packFolder(folder.path() / "src", "top"),
            L"Failed to save listed directory " + text(sub) + L", error: " + L"Failed to save listed directory " +
                text(deeper) + L", error: " + L"Failed to save listed file " + text(unreadable) + L", error: " +
                L"Failed to open the file: Unable to read file on disk");
}

TEST_F(ZipWriterTest, LinkBackToAnAncestorIsSkippedSoTheWalkEnds) {
  folder.writeFile("src/a.txt", "alpha");
  folder.writeFile("src/sub/b.txt", "beta");
  fs::create_symlink(folder.path() / "src", folder.path() / "src" / "sub" / "loop");
  // One link leads back to src and another to sub itself; both are skipped, so the walk ends and
  // only the two real files are packed.
  fs::create_symlink(folder.path() / "src" / "sub", folder.path() / "src" / "sub" / "self");

  ASSERT_EQ(packFolder(folder.path() / "src", "top"), succeededText);
  // The order is not checked, because it depends on the listing order.
  EXPECT_THAT(zipEntries(archive), UnorderedElementsAre("top/a.txt", "top/sub/b.txt"));
}

TEST_F(ZipWriterTest, LinksToFilesAndToOtherFoldersAreFollowed) {
  folder.writeFile("elsewhere/c.txt", "gamma");
  folder.writeFile("src/a.txt", "alpha");
  fs::create_symlink(folder.path() / "elsewhere", folder.path() / "src" / "linked");
  fs::create_symlink(folder.path() / "src" / "a.txt", folder.path() / "src" / "alias.txt");

  ASSERT_EQ(packFolder(folder.path() / "src", "top"), succeededText);
  // The folder link is packed under the link's name, and the file link is packed as a copy of its
  // target.
  EXPECT_THAT(zipEntries(archive), UnorderedElementsAre("top/a.txt", "top/alias.txt", "top/linked/c.txt"));
  EXPECT_EQ(zipEntryContent(archive, "top/alias.txt"), "alpha");
}

TEST_F(ZipWriterTest, FileOfFourGibibytesIsRefusedWithoutReadingIt) {
  const fs::path huge = folder.writeFile("huge.bin", "");
  // 2^32 bytes is exactly 4 GiB, the first size refused.
  fs::resize_file(huge, std::uintmax_t{1} << 32);  // sparse: takes no space on disk
  auto zip = ZipWriter::create(archive);
  ASSERT_TRUE(zip);
  // The refusal comes from the size alone, so the sparse file is never read.
  EXPECT_EQ(errorOf(zip->addFile(huge, "huge.bin")),
            L"File " + text(huge) + L" is 4 GiB or larger, more than a zip entry can hold");
}

TEST_F(ZipWriterTest, FailedRunLeavesNoPartialFile) {
  folder.writeFile("src/a.txt", "alpha");
  {
    auto zip = ZipWriter::create(archive);
    ASSERT_TRUE(zip);
    ASSERT_TRUE(zip->addDirectory(folder.path() / "src", "top"));
    ASSERT_FALSE(zip->addDirectory(folder.path() / "missing", "more"));
    // After a failed addDirectory the partial archive still exists while the writer is alive.
    EXPECT_TRUE(fs::exists(archive));
  }
  // The writer was destroyed without close, which removes the partial file.
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(ZipWriterTest, CreateReplacesAnExistingFileAndFailsWhereNoFileCanBe) {
  folder.writeFile("service.zip", "not a zip");
  folder.writeFile("src/a.txt", "alpha");
  // create overwrites the existing non-zip file rather than failing or appending.
  ASSERT_EQ(packFolder(folder.path() / "src", "top"), succeededText);
  EXPECT_THAT(zipEntries(archive), ElementsAre("top/a.txt"));

  EXPECT_EQ(errorOf(ZipWriter::create(folder.path() / "missing" / "x.zip")), L"Failed to create zip file");
}
