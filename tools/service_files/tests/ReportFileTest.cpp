/*
 * Tests ReportFile::write. It creates a new file named soft_report-….xml in the given folder,
 * holding exactly the given text. The file is deleted when the returned object goes out of scope.
 * A link planted under the fixed name soft_report.xml is neither used nor changed. Open and write
 * failures name the file that was attempted.
 */
#include "service_files/ReportFile.h"

#include "ExpectedText.h"
#include "TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <sys/resource.h>
#include <csignal>

using namespace Ondara::Dorvish;
using namespace Ondara::Dorvish::Testing;
using Ondara::TestSupport::errorOf;
using testing::StartsWith;
namespace fs = boost::filesystem;

TEST(ReportFileTest, EachReportGetsAFileOfItsOwnThatGoesWithIt) {
  TestFolder folder;
  fs::path firstPath;
  {
    // Two writes into the same folder must not share a file.
    const auto first = ReportFile::write(folder.path(), "one\r\n");
    const auto second = ReportFile::write(folder.path(), "two\r\n");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), folder.path());
    EXPECT_THAT(first->path().filename().string(), StartsWith("soft_report-"));
    EXPECT_EQ(first->path().extension(), ".xml");
    // The text is written byte for byte, CR LF included.
    EXPECT_EQ(readFile(first->path()), "one\r\n");
    EXPECT_EQ(readFile(second->path()), "two\r\n");
    // The path is copied out because the file disappears together with the object at the end of
    // the block.
    firstPath = first->path();
  }
  EXPECT_FALSE(fs::exists(firstPath));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(ReportFileTest, PlantedLinkUnderTheFixedNameIsNotFollowed) {
  TestFolder folder;
  const fs::path target = folder.writeFile("victim", "precious");
  // The link points at a file outside the report, under the name that a fixed file name would use.
  fs::create_symlink(target, folder.path() / "soft_report.xml");
  {
    const auto report = ReportFile::write(folder.path(), "report");
    ASSERT_TRUE(report);
    EXPECT_NE(report->path().filename(), "soft_report.xml");
  }
  // The link's target keeps its content, and the link itself is still in place.
  EXPECT_EQ(readFile(target), "precious");
  EXPECT_TRUE(fs::is_symlink(folder.path() / "soft_report.xml"));
}

TEST(ReportFileTest, FolderThatCannotHoldTheFileNamesTheReport) {
  TestFolder folder;
  const auto report = ReportFile::write(folder.path() / "missing", "report");
  // The error gives the folder and the start of the generated name, so it names the file that
  // could not be opened.
  EXPECT_THAT(Ondara::TestSupport::ascii(errorOf(report)),
              StartsWith("Failed to open " + (folder.path() / "missing").string() + "/soft_report-"));
}

namespace {

/// Writes a report larger than the file-size limit it sets; exit code 0 when the write failed
/// with the report's name and left no file behind.
[[noreturn]] void writeBeyondTheFileSizeLimit(const fs::path& folder) {
  // Without ignoring SIGXFSZ, writing past the limit would kill the process instead of making the
  // write return an error.
  std::signal(SIGXFSZ, SIG_IGN);
  // The soft and hard limits are both 16 bytes, far below the 4096 bytes written next.
  const rlimit limit{16, 16};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const auto report = ReportFile::write(folder, std::string(4096, 'x'));
  const std::string error = Ondara::TestSupport::ascii(errorOf(report));
  // rfind starting at position 0 checks only for a prefix.
  const bool named = error.rfind("Failed to write " + folder.string() + "/soft_report-", 0) == 0;
  std::exit(named && fs::is_empty(folder) ? 0 : 1);
}

}  // namespace

TEST(ReportFileTest, WriteFailureIsReportedAndRemovesTheFile) {
  // In a child process, so the limit makes the write fail the way a full disk does and ends
  // with the child.
  TestFolder folder;
  // EXPECT_EXIT forks, so the file-size limit applies only to the child, and the empty pattern
  // accepts any stderr output.
  EXPECT_EXIT(writeBeyondTheFileSizeLimit(folder.path()), testing::ExitedWithCode(0), "");
}
