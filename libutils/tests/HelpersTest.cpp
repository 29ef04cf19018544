/*
 * Tests environment, date and file helpers that report failures as error values instead of
 * exceptions. Cases cover getEnv decoding and its missing-variable text, unpadded date and time
 * formatting, disk-space checks, opening only regular files, and binary reading. Several cases use
 * values or file names that are not valid UTF-8, to check that errors still come back as text.
 */
#include "TempFolder.h"
#include "libutils/DateTime.h"
#include "libutils/Environment.h"
#include "libutils/Files.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>

using namespace Ondara::LibUtils;
using Ondara::TestSupport::TempFolder;
namespace fs = boost::filesystem;

namespace {}  // namespace

TEST(HelpersTest, GetEnvReturnsValuesAndNamesTheMissingVariable) {
  ::setenv("KELVO_TEST_SET", "value \xC2\xB0", 1);
  ::setenv("KELVO_TEST_EMPTY", "", 1);
  ::unsetenv("KELVO_TEST_UNSET");
  EXPECT_EQ(getEnv(L"KELVO_TEST_SET"), std::wstring(L"value \x00B0"));
  // An empty variable is a present value, unlike an unset one, which is an error.
  EXPECT_EQ(getEnv(L"KELVO_TEST_EMPTY"), std::wstring());
  const auto missing = getEnv(L"KELVO_TEST_UNSET");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), L"Failed to get environement variable KELVO_TEST_UNSET");
}

TEST(HelpersTest, GetEnvTurnsAValueThatIsNotUtf8IntoAnError) {
  ::setenv("KELVO_TEST_BAD", "\xC3\x28", 1);
  // A value that fails strict decoding gives an error result rather than an exception.
  EXPECT_FALSE(getEnv(L"KELVO_TEST_BAD"));
}

TEST(HelpersTest, DateAndTimeHaveNoLeadingZeros) {
  std::tm time{};
  time.tm_year = 2021 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 7;
  EXPECT_EQ(formatDate(time), "2021-3-7");
  // Zeroed fields print as single zeros, with no padding to two digits.
  EXPECT_EQ(formatTime(time), "0-0-0");
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 3;
  EXPECT_EQ(formatTime(time), "9-5-3");
  // The year's four digits come before the first hyphen.
  EXPECT_EQ(currentDate().find('-'), 4u);
}

TEST(HelpersTest, CheckDiskSpaceComparesWithTheAvailableSpace) {
  TempFolder folder{true};
  EXPECT_TRUE(checkDiskSpace(folder.path, 0));
  const auto available = fs::space(folder.path).available;
  // Asking for 2^40 bytes more than are free must fail with the fixed text.
  const auto tooMuch = checkDiskSpace(folder.path, available + (1ull << 40));
  ASSERT_FALSE(tooMuch);
  EXPECT_EQ(tooMuch.error(), L"Not enough space on the disk");
}

TEST(HelpersTest, CheckDiskSpaceOfAMissingFolderIsAnErrorNotAnException) {
  TempFolder folder{true};
  const auto result = checkDiskSpace(folder.path / "missing", 0);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(L"missing"), std::wstring::npos);
}

TEST(HelpersTest, OpenFileForReadingRefusesWhatIsNotARegularFile) {
  TempFolder folder{true};
  // A folder and an absent file both get the same does-not-exist text.
  for (const fs::path& path : {folder.path, folder.path / "absent.xml"}) {
    const auto file = openFileForReading(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), L"Unable to open file on disk : " + path.wstring() + L" does not exist");
  }
}

TEST(HelpersTest, FileNamesThatAreNotUtf8GiveErrorTextsNotExceptions) {
  TempFolder folder{true};
  // The name's bytes are not valid UTF-8, yet each helper must still build its error text.
  const fs::path name = folder.path / "caf\xE9.xml";
  const auto file = openFileForReading(name);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find(L" does not exist"), std::wstring::npos);
  const auto space = checkDiskSpace(name, 0);
  ASSERT_FALSE(space);
  EXPECT_NE(space.error().find(L"Unable to read the free disk space of "), std::wstring::npos);
}

TEST(HelpersTest, ReadAllBytesIsBinaryAndPassesErrorsOn) {
  TempFolder folder{true};
  const fs::path path = folder.path / "bytes.bin";
  {
    std::ofstream out(path.string(), std::ios::binary);
    // Zero, high and CR LF bytes coming back unchanged show that the read is binary.
    out.write("\x00\x1A\xFF\r\n", 5);
  }
  EXPECT_EQ(readAllBytes(openFileForReading(path)), (std::vector<std::uint8_t>{0x00, 0x1A, 0xFF, 0x0D, 0x0A}));

  const fs::path empty = folder.path / "empty.bin";
  std::ofstream(empty.string()).close();
  // An empty file reads as an empty vector, not as an error.
  EXPECT_EQ(readAllBytes(openFileForReading(empty)), std::vector<std::uint8_t>{});

  // readAllBytes takes the open result itself and passes its error through.
  const auto missing = readAllBytes(openFileForReading(folder.path / "none"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(L" does not exist"), std::wstring::npos);
}
