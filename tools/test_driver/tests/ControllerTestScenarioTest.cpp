/*
 * Runs the scenario against fake controller, MCU1 and scan devices whose replies are queued per
 * call in their script members. The scenario goes from the parameter check through initialisation,
 * layout and scan to storing results. The fixture prepares a working folder holding calib and raw
 * input and sets the options. run() checks the parameters before handing them with the fakes to
 * runScenarioOnInstrument. Tests then read the fakes' recorded calls, the Scan_Result_ folders
 * written under the working folder and the captured log lines, where a result of 0 means success
 * and -1 a stop on failure.
 */
#include "test_driver/ControllerTestScenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>

#include "FakeKelvoController.h"
#include "FakeMcu1Control.h"
#include "FakeVolpiControl.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "test_driver/ScenarioParameterChecks.h"

namespace {

using namespace Ondara;
using namespace Ondara::TestDriver;
using LibKelvoController::ChannelImages;
using LibKelvoController::ChannelIndex;
using LibKelvoController::InstrumentState;
using LibKelvoController::ScanResult;
using LibUtils::Log::severity_level;
using TestSupport::LoggedLine;
namespace fs = boost::filesystem;

// Builds a successful scan result holding one 16 by 12 image for each listed channel index, so the
// number of stored image files follows the length of the list.
ScanResult imagesOf(std::initializer_list<std::uint64_t> channels) {
  auto images = std::make_shared<ChannelImages>();
  for (auto channel : channels) (*images)[ChannelIndex{channel}] = ImageProcessing::Image({16, 12}, 0.25);
  return ScanResult(std::move(images));
}

// Reads the whole file in binary mode into a string. A file that cannot be opened reads as empty.
std::string readFile(const fs::path& path) {
  std::ifstream file(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Lists the direct children whose name starts with Scan_Result_, since rfind from position 0 is a
// starts-with test. Subfolders are not searched.
std::vector<fs::path> resultFolders(const fs::path& parent) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.path().filename().string().rfind("Scan_Result_", 0) == 0) folders.push_back(entry.path());
  }
  return folders;
}

class ControllerTestScenarioTest : public ::testing::Test {
 protected:
  // The calib folder holds a file and an empty nested folder, so tests can show that only files
  // are copied. The options use the lower-case chamber b7 and set exposures at indices 0 and 2,
  // which the scan test expects back as B7, CH1 and CH3.
  ControllerTestScenarioTest() {
    fs::create_directories(working.path / "calib" / "nested");
    std::ofstream(fs::path(working.path / "calib" / "Config.xml").string()) << "<config/>";
    fs::create_directories(working.path / "raw");
    std::ofstream(fs::path(working.path / "raw" / "tile.png").string()) << "raw";
    options.chamber = "b7";
    options.focus = 120;
    options.gain = 40;
    options.exposures[0] = 20;
    options.exposures[2] = 30;
  }

  int run() {
    auto checked = checkScenarioParameters(options);
    // The scenario returns only 0 or -1 in these tests, so 99 keeps a failed parameter check apart
    // from both success and a scenario failure.
    if (!checked) return 99;
    // The fourth member supplies a constant 50, which the scan test finds logged as 'Scanning...
    // 50% achieved'.
    ScenarioInstrument instrument{controller, mcu1, scanDevice, [] { return 50; }};
    return runScenarioOnInstrument(*checked, instrument, working.path, settings);
  }

  // Returns true when any captured line has both the exact severity and the exact message.
  bool logged(severity_level severity, const std::wstring& message) const {
    for (const auto& line : log.lines()) {
      if (line.severity == severity && line.message == message) return true;
    }
    return false;
  }

  TestSupport::TempFolder working{true};
  TestSupport::LogCapture log;
  TestSupport::FakeKelvoController controller;
  TestSupport::FakeMcu1Control mcu1;
  TestSupport::FakeVolpiControl scanDevice;
  ControllerTestSettings settings{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
  ControllerTestOptions options;
};

TEST_F(ControllerTestScenarioTest, AScannedChamberIsStoredWithItsParametersAndSettingFolders) {
  controller.script.getState.push(InstrumentState::Initializing);
  controller.script.getState.push(InstrumentState::Ready);     // initialised
  controller.script.getState.push(InstrumentState::Scanning);  // first scan poll
  controller.script.getState.push(InstrumentState::Ready);     // scan ended
  // Images at indices 0 and 2 are stored as Chip1-B7c1.tif and Chip1-B7c3.tif, because the file
  // number is the index plus one.
  controller.script.getImages.push(imagesOf({0, 2}));
  options.boost = true;

  ASSERT_EQ(run(), 0);

  ASSERT_EQ(controller.scans.size(), 1U);
  // The chamber reaches the controller upper-cased and as a wide string.
  EXPECT_EQ(controller.scans[0].chamber, L"B7");
  EXPECT_EQ(controller.scans[0].focus, 120);
  // Only the exposures that were set are sent, keyed by channel index.
  EXPECT_EQ(controller.scans[0].exposures,
            (std::map<ChannelIndex, std::int64_t>{{ChannelIndex{0}, 20}, {ChannelIndex{2}, 30}}));
  EXPECT_EQ(controller.imageRequests, std::vector<std::wstring>{L"B7"});
  const auto folders = resultFolders(working.path);
  ASSERT_EQ(folders.size(), 1U);
  const auto& folder = folders[0];
  EXPECT_THAT(folder.filename().string(), ::testing::StartsWith("Scan_Result_B7_"));
  EXPECT_TRUE(fs::is_regular_file(folder / "Chip1-B7c1.tif"));
  EXPECT_TRUE(fs::is_regular_file(folder / "Chip1-B7c3.tif"));
  // scan_params.txt lists only the set exposures, with channel numbers counted from 1.
  EXPECT_EQ(readFile(folder / "scan_params.txt"),
            "-Chamber : B7\n-Focus : 120\n-Camera gain : 40\n-Camera boost: true\n"
            "-Exposure CH1 : 20\n-Exposure CH3 : 30\n");
  EXPECT_EQ(readFile(folder / "calib" / "Config.xml"), "<config/>");
  // Only top-level calib files are copied, and the nested folder is left out.
  EXPECT_FALSE(fs::exists(folder / "calib" / "nested"));
  EXPECT_EQ(readFile(folder / "raw" / "tile.png"), "raw");
  EXPECT_TRUE(logged(severity_level::info, L"Got 2 images"));
  EXPECT_TRUE(logged(severity_level::info, L"Scanning... 50% achieved"));
  EXPECT_TRUE(logged(severity_level::info, L"LifeTime values:"));
}

TEST_F(ControllerTestScenarioTest, TheScanWaitKeepsPollingWhileTheDropletMotionWaitRuns) {
  controller.script.getState.push(InstrumentState::Ready);
  controller.script.getState.push(InstrumentState::WaitingDropletMotion);
  controller.script.getState.push(InstrumentState::WaitingDropletMotion);
  controller.script.getState.push(InstrumentState::Scanning);
  controller.script.getState.push(InstrumentState::Ready);
  controller.script.getState.push(InstrumentState::Ready);
  controller.script.getImages.push(imagesOf({0}));

  EXPECT_EQ(run(), 0);
  // Six getState calls show that the two WaitingDropletMotion replies did not end the wait and
  // that every scripted state was read.
  EXPECT_EQ(controller.calls.count("getState"), 6U);
  EXPECT_EQ(resultFolders(working.path).size(), 1U);
}

TEST_F(ControllerTestScenarioTest, AScanResultHoldingAnErrorFailsWithItsTextAndStoresNothing) {
  controller.script.getImages.push(
      ScanResult(tl::make_unexpected(std::wstring(L"Hatch has been opened during scan. Images have been discarded"))));

  // The error text carried inside the scan result becomes the fatal message after 'Scanning
  // Failed: ', and no result folder is written.
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(
      logged(severity_level::fatal, L"Scanning Failed: Hatch has been opened during scan. Images have been discarded"));
  EXPECT_TRUE(resultFolders(working.path).empty());
}

TEST_F(ControllerTestScenarioTest, LockingEndsTheScenarioWithoutLayoutOrScan) {
  options.lock = true;
  // With lock set the scenario stops after locking, so setLayout and startScan are never called.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(mcu1.calls.count("lock"), 1U);
  EXPECT_EQ(controller.calls.count("setLayout"), 0U);
  EXPECT_EQ(controller.calls.count("startScan"), 0U);
  EXPECT_TRUE(logged(severity_level::info, L"Successfully locked the instrument"));
  EXPECT_TRUE(resultFolders(working.path).empty());

  // The second run reuses the same fake MCU1 with a scripted lock failure, which turns the run
  // into -1 and logs at error severity.
  mcu1.script.lock.push(tl::make_unexpected(std::wstring(L"no reply")));
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(logged(severity_level::error, L"Failed to lock the instrument: no reply"));
}

/// Every failure that stops the scenario: its message and that nothing is stored.
TEST_F(ControllerTestScenarioTest, FailuresStopTheScenarioWithTheirMessage) {
  using Result = tl::expected<void, std::wstring>;
  using State = tl::expected<InstrumentState, std::wstring>;
  // Builds the unexpected half of either result type from a wide literal.
  const auto failure = [](const wchar_t* text) { return tl::make_unexpected(std::wstring(text)); };
  struct Case {
    const char* name;
    std::function<void(TestSupport::FakeKelvoController&, ControllerTestOptions&)> arrange;
    severity_level severity;
    std::wstring message;
  };
  // Each case scripts one failure on a fresh controller. 'no images for the chamber' scripts
  // nothing and relies on the fake's default reply text. A refused start of initialisation is
  // logged only at info severity, yet it still stops the run.
  const std::vector<Case> cases = {
      {"init refused", [&](auto& c, auto&) { c.script.startInitialization.push(Result(failure(L"busy"))); },
       severity_level::info, L"Failed to start init Kelvo: busy"},
      {"init ends offline",
       [&](auto& c, auto&) {
         c.script.getState.push(State(InstrumentState::Offline));
         c.lastError = L"MCU1 does not answer";
       },
       severity_level::fatal, L"Init Failed: MCU1 does not answer"},
      {"state unreadable while initialising", [&](auto& c, auto&) { c.script.getState.push(State(failure(L"x"))); },
       severity_level::fatal, L"Init Failed"},
      {"missing layout file", [&](auto&, auto& o) { o.layoutPath = std::string("/nonexistent/plate.rudex"); },
       severity_level::fatal,
       L"Failed to set layout: Unable to open file on disk : /nonexistent/plate.rudex does not exist"},
      {"layout refused", [&](auto& c, auto&) { c.script.setLayout.push(Result(failure(L"bad layout"))); },
       severity_level::fatal, L"Failed to set layout: bad layout"},
      {"scan refused", [&](auto& c, auto&) { c.script.startScan.push(Result(failure(L"not ready"))); },
       severity_level::fatal, L"Failed to start scanning : not ready"},
      {"scan status unreadable",
       [&](auto& c, auto&) {
         c.script.getState.push(State(InstrumentState::Ready));
         c.script.getState.push(State(failure(L"gone")));
       },
       severity_level::fatal, L"Failed to get scan status: gone"},
      {"scan ends offline",
       [&](auto& c, auto&) {
         c.script.getState.push(State(InstrumentState::Ready));
         c.script.getState.push(State(InstrumentState::Scanning));
         c.script.getState.push(State(InstrumentState::Offline));
         c.script.getState.push(State(InstrumentState::Offline));
         c.lastError = L"Camera timeout";
       },
       severity_level::fatal, L"Scanning Failed: Camera timeout"},
      {"no images for the chamber", [&](auto&, auto&) {}, severity_level::fatal,
       L"Failed to get images: not scripted in the fake"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A capture and a controller per case keep earlier cases' lines and calls out of the checks.
    // MCU1, the scan device and the working folder are shared by all cases.
    TestSupport::LogCapture caseLog;
    TestSupport::FakeKelvoController fresh;
    // The options are copied, so a case's layout path does not carry over into later cases.
    ControllerTestOptions caseOptions = options;
    testCase.arrange(fresh, caseOptions);
    auto checked = checkScenarioParameters(caseOptions);
    ASSERT_TRUE(checked);
    // The progress callback returns 0 here, and progress is not checked.
    ScenarioInstrument instrument{fresh, mcu1, scanDevice, [] { return 0; }};
    EXPECT_EQ(runScenarioOnInstrument(*checked, instrument, working.path, settings), -1);
    std::vector<LoggedLine> stops;
    for (const auto& line : caseLog.lines()) {
      // Lines at error or above are collected together with the exact expected message, because
      // some stops are logged below error. Exactly one collected line means no other failure was
      // logged before or after.
      if (line.severity >= severity_level::error || line.message == testCase.message) stops.push_back(line);
    }
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_EQ(stops[0].severity, testCase.severity);
    EXPECT_EQ(stops[0].message, testCase.message);
    EXPECT_TRUE(resultFolders(working.path).empty());
  }
}

}  // namespace
