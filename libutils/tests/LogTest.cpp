/*
 * Exercises logging end to end in a fresh temporary folder. After init, records go to a plain file
 * under logs, to an enciphered file under .logs that the test's private key deciphers, and to the
 * console, each with its own filter. Tests check the exact line layout, which records reach which
 * sink, a fresh key per run, the file counter, the folder size limit, rotation, failure reporting
 * and concurrent logging. TearDown shuts logging down and removes the folder, whatever the test
 * did.
 */
#include "libutils/ChannelLogger.h"
#include "libutils/Log.h"
#include "libutils/Text.h"

#include "LogDecipher.h"
#include "LogSinks.h"

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/core/core.hpp>

#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

using namespace Ondara::LibUtils;
using namespace Ondara::LibUtils::Log;
namespace fs = boost::filesystem;

namespace {

const TestSupport::KeyPair& keys() {
  // Generated once on first use and shared by every test.
  static const TestSupport::KeyPair pair = TestSupport::generateKeyPair();
  return pair;
}

// The local date as YYYYMMDD, matching the date part of the log file names.
std::string today() { return boost::gregorian::to_iso_string(boost::gregorian::day_clock::local_day()); }

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  }
  // Sorted so that indexes are stable, since directory iteration order is unspecified.
  std::sort(files.begin(), files.end());
  return files;
}

// Collects what the console sink writes to std::cout.
class ConsoleCapture {
 public:
  // Swaps std::cout's buffer for the string stream and keeps the old one, which the destructor
  // restores.
  ConsoleCapture() : previous(std::cout.rdbuf(captured.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(previous); }
  std::string text() const { return captured.str(); }

 private:
  std::stringstream captured;
  std::streambuf* previous;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / fs::unique_path("log-%%%%-%%%%");
    fs::create_directories(folder);
  }
  void TearDown() override {
    // Shuts logging down even when a test stopped midway, before its folder is removed.
    shutdown();
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  void start() { init(folder, L"unit", std::cref(keys().publicPem)); }
  // Counter 0 assumes the folder starts empty, as SetUp ensures.
  fs::path plainFile() const { return folder / "logs" / ("unit_" + today() + "_0.log"); }
  fs::path cipheredFile() const { return folder / ".logs" / ("unit_" + today() + "_0.ondalog"); }
  std::string deciphered() const { return TestSupport::decipherLogFile(cipheredFile(), keys().privatePem).plainText; }

  fs::path folder;
};

// Date, comma, then time with six fractional digits.
const std::string stamp = R"(\d{4}-\d{2}-\d{2}, \d{2}:\d{2}:\d{2}\.\d{6})";

}  // namespace

TEST_F(LogTest, NothingIsWrittenBeforeInitOrAfterShutdown) {
  ConsoleCapture console;
  testing::internal::CaptureStdout();
  log(L"before", info, general);
  // Before init the core has logging switched off, so this record goes nowhere.
  EXPECT_FALSE(boost::log::core::get()->get_logging_enabled());
  start();
  log(L"during", info, general);
  shutdown();
  log(L"after", fatal, general);
  // Nothing reaches the real stdout; only the record logged between start and shutdown reaches the
  // console capture.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(console.text(), "[INFO]  during\n");
  EXPECT_EQ(TestSupport::readFile(plainFile()).find("before"), std::string::npos);
  EXPECT_EQ(TestSupport::readFile(plainFile()).find("after"), std::string::npos);
}

TEST_F(LogTest, FileLinesHaveTheExactLayout) {
  start();
  // ChannelLogger binds a log function to one channel, so only the message and the severity are
  // passed.
  constexpr ChannelLogger mcu1Logger{&Log::log, mcu1};
  mcu1Logger(L"abc", info);
  log(L"plain", warn, general);
  log(L"20 \x00B0"
      L"C",
      info, impro);
  // Out-of-range severity and channel values print as their numbers instead of names.
  log(L"odd", static_cast<severity_level>(7), static_cast<channel>(9));
  log(L"frame dump\n", info, mcu1Frame);
  log(L"", info, general);
  shutdown();
  // Columns: severity padded to eight, channel padded to ten and blank for general, then a bar and
  // the message. A message's own trailing newline is not doubled in the plain file, unlike in the
  // enciphered one.
  const std::string expected = stamp + R"( \[INFO\]  mcu1      \| abc\n)" + stamp +
                               R"( \[WARN\]            \| plain\n)" + stamp +
                               " \\[INFO\\]  impro     \\| 20 \xC2\xB0"
                               "C\\n" +
                               stamp + R"( 7       9         \| odd\n)" + stamp +
                               R"( \[INFO\]  mcu1Frame \| frame dump\n)" + stamp + R"( \[INFO\]            \| \n)";
  const std::string text = TestSupport::readFile(plainFile());
  EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
}

TEST_F(LogTest, RecordsReachExactlyTheSinksTheirFiltersAllow) {
  ConsoleCapture console;
  start();
  log(L"debug-mcu1", debug, mcu1);
  log(L"warn-camera", warn, camera);
  log(L"info-general", info, general);
  log(L"trace-general", trace, general);
  shutdown();
  const std::string plain = TestSupport::readFile(plainFile());
  const std::string all = deciphered();
  // Per record: the plain file takes the info and warn records but not debug or trace, the
  // enciphered file takes all four, and the console takes only the general info record.
  for (const auto& [message, inPlain, inCiphered, onConsole] : {std::tuple{"debug-mcu1", false, true, false},
                                                                {"warn-camera", true, true, false},
                                                                {"info-general", true, true, true},
                                                                {"trace-general", false, true, false}}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(plain.find(message) != std::string::npos, inPlain);
    EXPECT_EQ(all.find(message) != std::string::npos, inCiphered);
    EXPECT_EQ(console.text().find(message) != std::string::npos, onConsole);
  }
}

TEST_F(LogTest, EncipheredFileDeciphersToTheLinesLogged) {
  start();
  log(L"first", trace, general);
  log(L"frame\n", debug, mcu2Frame);
  log(L"x", info, mcu2);
  shutdown();
  const auto file = TestSupport::decipherLogFile(cipheredFile(), keys().privatePem);
  const std::string expected = stamp + R"( \[TRACE\]           \| first\n)" + stamp +
                               R"( \[DEBUG\] mcu2Frame \| frame\n\n)" + stamp + R"( \[INFO\]  mcu2      \| x\n)";
  EXPECT_TRUE(std::regex_match(file.plainText, std::regex(expected))) << file.plainText;
  // The header in front of the enciphered lines is 256 bytes, the size of one RSA block with the
  // test key pair.
  EXPECT_EQ(file.header.size(), 256u);
}

TEST_F(LogTest, EachRunWrapsAFreshKey) {
  start();
  log(L"one", info, general);
  shutdown();
  start();
  log(L"two", info, general);
  shutdown();
  const auto files = filesIn(folder / ".logs");
  ASSERT_EQ(files.size(), 2u);
  // The first 256 bytes, the wrapped key, differ between the two runs.
  EXPECT_NE(TestSupport::readFile(files[0]).substr(0, 256), TestSupport::readFile(files[1]).substr(0, 256));
  // The second run's file takes counter 1 after the first run's 0.
  EXPECT_NE(TestSupport::decipherLogFile(folder / ".logs" / ("unit_" + today() + "_1.ondalog"), keys().privatePem)
                .plainText.find("two"),
            std::string::npos);
}

TEST_F(LogTest, CounterContinuesAfterTheHighestExistingFile) {
  fs::create_directories(folder / "logs");
  std::ofstream((folder / "logs" / "unit_20220201_0.log").string()) << "old\n";
  std::ofstream((folder / "logs" / "unit_20220201_4.log").string()) << "old\n";
  start();
  log(L"new", info, general);
  shutdown();
  // Existing plain files with counters 0 and 4 make the new one 5, whatever their dates; .logs
  // starts empty, so the enciphered file is still 0.
  EXPECT_TRUE(fs::exists(folder / "logs" / ("unit_" + today() + "_5.log")));
  EXPECT_TRUE(fs::exists(cipheredFile()));
}

TEST_F(LogTest, FolderLimitRemovesTheOldestFiles) {
  const fs::path logs = folder / "logs";
  fs::create_directories(logs);
  constexpr std::uintmax_t gib = 1ull << 30;
  const std::time_t now = std::time(nullptr);
  for (int day = 1; day <= 4; ++day) {
    const fs::path file = logs / ("unit_2022010" + std::to_string(day) + "_" + std::to_string(day - 1) + ".log");
    std::ofstream(file.string()).close();
    fs::resize_file(file, gib);  // sparse: costs no disk space
    // Ages the files so day 1 is the oldest, at 9, 8, 7 and 6 days back.
    fs::last_write_time(file, now - (10 - day) * 86400);
  }
  start();
  log(L"new", info, general);
  shutdown();
  const auto files = filesIn(logs);
  std::uintmax_t total = 0;
  for (const auto& file : files) total += fs::file_size(file);
  // Four 1 GiB files exceed the limit, so the oldest go until the total fits: files 0 and 1 are
  // gone, 3 stays, and the new file takes counter 4.
  EXPECT_LE(total, maximumLogFolderSize);
  EXPECT_FALSE(fs::exists(logs / "unit_20220101_0.log"));
  EXPECT_FALSE(fs::exists(logs / "unit_20220102_1.log"));
  EXPECT_TRUE(fs::exists(logs / "unit_20220104_3.log"));
  EXPECT_TRUE(fs::exists(logs / ("unit_" + today() + "_4.log")));
}

TEST_F(LogTest, FailingSinkDropsItsRecordsAndReportsOnce) {
  start();
  // The folder vanishes after start-up and a file takes its place: the plain file cannot be opened.
  fs::remove_all(folder / "logs");
  std::ofstream((folder / "logs").string()) << "a file where the folder should be";
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(log(L"one", info, mcu1));
  EXPECT_NO_THROW(log(L"two", info, mcu1));
  const std::string errors = testing::internal::GetCapturedStderr();
  shutdown();
  EXPECT_NE(errors.find("plain log file"), std::string::npos) << errors;
  // find and rfind landing on the same position means two failed records were reported only once.
  EXPECT_EQ(errors.find("plain log file"), errors.rfind("plain log file"));
  const std::string all = deciphered();
  // The enciphered sink, in its own folder, still received both records.
  EXPECT_NE(all.find("one"), std::string::npos);
  EXPECT_NE(all.find("two"), std::string::npos);
}

TEST_F(LogTest, ThreadsLoggingAtOnceKeepTheirOwnChannelAndSeverity) {
  start();
  constexpr int threadCount = 6;
  constexpr int recordCount = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < recordCount; ++i) {
        // Thread t uses t as both severity and channel, so each line's labels can be checked
        // against the thread number in its text.
        log(L"thread " + std::to_wstring(t) + L" record " + std::to_wstring(i), static_cast<severity_level>(t),
            static_cast<channel>(t));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  shutdown();
  std::istringstream lines(deciphered());
  std::string line;
  int count = 0;
  const std::regex layout(stamp + R"( (\S+) +(\S*) +\| thread (\d) record \d+)");
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, layout)) << line;
    const int t = std::stoi(match[3]);
    EXPECT_EQ(toWString(match[1]), toText(static_cast<severity_level>(t))) << line;
    EXPECT_EQ(toWString(match[2]), toText(static_cast<channel>(t))) << line;
    ++count;
  }
  // No line lost or merged: 6 threads times 150 records gives 900.
  EXPECT_EQ(count, threadCount * recordCount);
}

TEST_F(LogTest, RotationOpensTheNextFileWithTheNextCounter) {
  bool rotate = false;
  FileSinkOptions options;
  // std::exchange returns true once after rotate is set and clears it, so exactly one rotation
  // happens.
  options.rotation = [&rotate] { return std::exchange(rotate, false); };
  auto core = boost::log::core::get();
  // Only the plain sink is added and logging is enabled by hand, without init.
  core->add_sink(makePlainFileSink(folder, L"unit", options));
  core->set_logging_enabled(true);
  log(L"before midnight", info, general);
  rotate = true;
  log(L"after midnight", info, general);
  shutdown();
  EXPECT_NE(TestSupport::readFile(folder / "logs" / ("unit_" + today() + "_0.log")).find("before"), std::string::npos);
  EXPECT_NE(TestSupport::readFile(folder / "logs" / ("unit_" + today() + "_1.log")).find("after"), std::string::npos);
}

TEST_F(LogTest, FolderWhoseNameIsNotUtf8StillGetsItsLogFiles) {
  const fs::path odd = folder / "caf\xE9";
  init(odd, L"unit", std::cref(keys().publicPem));
  log(L"written", info, general);
  shutdown();
  EXPECT_NE(TestSupport::readFile(odd / "logs" / ("unit_" + today() + "_0.log")).find("written"), std::string::npos);
  // Exactly one enciphered file is created in that folder as well.
  EXPECT_EQ(filesIn(odd / ".logs").size(), 1u);
}
