/*
 * Tests InitializationSequence against fakes that serve the simulated instrument's generated
 * setting files: a recording MCU2 control, a fake scan device and a fake image acquisition
 * workflow, all wired into one Bench. The table test breaks one step at a time and checks the
 * error text, the files read and the calls made. Together the cases pin down the run's order: MCU2
 * init, ImageProcessing.xml, configureStitcher, the six LED pictures,
 * configureFlatFieldCorrection, Config.xml, Calib.xml, scan device initialize, getHotPixels,
 * setHotPixels, then getSerialNumber. A serial number is kept only from a successful run, and a
 * later failed run leaves the earlier one in place.
 */
#include "controller/InitializationSequence.h"

#include "ExpectedText.h"
#include "FakeImageAcquisition.h"
#include "FakeMcu2Control.h"
#include "FakeVolpiControl.h"

#include <config/InstrumentSettingsReader.h>
#include <config/LedCalibrationImages.h>
#include <sim/CalibFolderGenerator.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace Ondara::TestSupport {
namespace {

using namespace LibKelvoController;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds the text RecordingMcu2 returns for a removed file, widening each char on its own, which
// suits the ASCII file names used here.
std::wstring missingText(const std::string& name) {
  return L"Unable to open file on disk : " + std::wstring(name.begin(), name.end()) + L" does not exist";
}

/// The fake MCU2 control, recording the name of every file read; a removed file is missing.
class RecordingMcu2 : public FakeMcu2Control {
 public:
  // Records the name before checking removal, so a failed read still shows up in filesRead; the
  // base read runs outside the lock.
  tl::expected<Bytes, std::wstring> readFile(const std::string& name) override {
    {
      std::lock_guard<std::mutex> guard(namesLock);
      names.push_back(name);
      if (removed.count(name) != 0) return tl::make_unexpected(missingText(name));
    }
    return FakeMcu2Control::readFile(name);
  }
  void remove(const std::string& name) {
    std::lock_guard<std::mutex> guard(namesLock);
    removed.insert(name);
  }
  // Returns a copy taken under the lock, so the caller never shares the live list.
  Names filesRead() {
    std::lock_guard<std::mutex> guard(namesLock);
    return names;
  }

 private:
  std::mutex namesLock;
  Names names;
  std::set<std::string> removed;
};

/// LED picture k (file LED k + 1) holds the byte k + 1 three times, so a test tells them apart.
Bytes ledPicture(std::size_t k) { return Bytes(3, static_cast<std::uint8_t>(k + 1)); }

/// A sequence over fakes that serve the setting files of the simulated instrument.
struct Bench {
  FakeVolpiControl scanDevice;
  RecordingMcu2 mcu2;
  FakeImageAcquisition workflow;
  // Declared after the three fakes, so the sequence is built with them already constructed.
  InitializationSequence sequence{scanDevice, mcu2, workflow};
  // Built after the sequence but used only in the constructor body, which runs once every member
  // exists.
  Sim::CalibFolderGenerator files;

  // Serves the three XML files and the six LED pictures. The fallbacks give the hot pixels and
  // serial "2048" whenever a test scripts no other reply.
  Bench() {
    mcu2.putFile("ImageProcessing.xml", bytesOf(files.imageProcessingXml()));
    mcu2.putFile("Config.xml", bytesOf(files.configXml()));
    mcu2.putFile("Calib.xml", bytesOf(files.calibXml()));
    for (std::size_t k = 0; k < ledCalibrationFileNames.size(); ++k) {
      mcu2.putFile(ledCalibrationFileNames[k], ledPicture(k));
    }
    scanDevice.script.getHotPixels.setFallback(std::vector<ImageProcessing::Point>{{3, 4}, {100, 7}});
    scanDevice.script.getSerialNumber.setFallback(std::wstring(L"2048"));
  }
  // Parses the same Config.xml and Calib.xml the fake serves, and dereferences the result on the
  // assumption that the generated files parse.
  InstrumentSettings settingsOfTheFiles() const {
    return *readInstrumentSettings(bytesOf(files.configXml()), bytesOf(files.calibXml()));
  }
};

/// The first count files in the order in which a full run reads them.
Names firstFiles(std::size_t count) {
  // The full order has 9 names (1 + 6 + 2), and resize cuts it to count; for example,
  // firstFiles(5) is ImageProcessing.xml plus LED files 1 to 4.
  Names names{"ImageProcessing.xml"};
  names.insert(names.end(), ledCalibrationFileNames.begin(), ledCalibrationFileNames.end());
  names.push_back("Config.xml");
  names.push_back("Calib.xml");
  names.resize(count);
  return names;
}
Names allFiles() { return firstFiles(9); }

TEST(InitializationSequenceTest, FailingStepEndsTheRunWithItsTextAndNothingAfterItRuns) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(Bench&)> breakIt;
    std::wstring error;
    Names filesRead;
    Calls workflowCalls;
    Calls scanDeviceCalls;
  };
  const std::string led4 = ledCalibrationFileNames[3];
  // Builds a failing reply carrying the given text, to be pushed into a fake's script.
  const auto fail = [](const wchar_t* text) { return tl::make_unexpected(std::wstring(text)); };
  const std::vector<Case> cases{
      {"MCU2 does not answer its reset",
       [&](Bench& b) { b.mcu2.script.init.push(fail(L"Reset timed out")); },
       L"Reset timed out",
       {},
       {},
       {}},
      {"ImageProcessing.xml is missing",
       [](Bench& b) { b.mcu2.remove("ImageProcessing.xml"); },
       missingText("ImageProcessing.xml"),
       firstFiles(1),
       {},
       {}},
      {"the stitcher refuses its settings",
       [&](Bench& b) { b.workflow.script.configureStitcher.push(fail(L"bad")); },
       L"bad",
       firstFiles(1),
       {"configureStitcher"},
       {}},
      {"the LED4 picture is missing",
       [&](Bench& b) { b.mcu2.remove(led4); },
       missingText(led4),
       firstFiles(5),
       {"configureStitcher"},
       {}},
      {"the flat-field correction refuses a picture",
       [&](Bench& b) { b.workflow.script.configureFlatFieldCorrection.push(fail(L"undecodable")); },
       L"undecodable",
       firstFiles(7),
       {"configureStitcher", "configureFlatFieldCorrection"},
       {}},
      {"Config.xml is missing",
       [](Bench& b) { b.mcu2.remove("Config.xml"); },
       missingText("Config.xml"),
       firstFiles(8),
       {"configureStitcher", "configureFlatFieldCorrection"},
       {}},
      {"Calib.xml is missing",
       [](Bench& b) { b.mcu2.remove("Calib.xml"); },
       missingText("Calib.xml"),
       allFiles(),
       {"configureStitcher", "configureFlatFieldCorrection"},
       {}},
      {"the scan device cannot initialise",
       [&](Bench& b) { b.scanDevice.script.initialize.push(fail(L"Camera not found")); },
       L"Camera not found",
       allFiles(),
       {"configureStitcher", "configureFlatFieldCorrection"},
       {"initialize"}},
      {"the camera gives no hot pixels",
       [&](Bench& b) { b.scanDevice.script.getHotPixels.push(fail(L"Camera not ready ")); },
       L"Camera not ready ",
       allFiles(),
       {"configureStitcher", "configureFlatFieldCorrection"},
       {"initialize", "getHotPixels"}},
      {"MCU1 gives no serial number",
       [&](Bench& b) { b.scanDevice.script.getSerialNumber.push(fail(L"no reply")); },
       L"no reply",
       allFiles(),
       {"configureStitcher", "configureFlatFieldCorrection", "setHotPixels"},
       {"initialize", "getHotPixels", "getSerialNumber"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh Bench, so one case's breakage never carries into the next.
    Bench bench;
    c.breakIt(bench);

    // The run must return exactly the text of the broken step, which shows that errors pass
    // through unchanged.
    EXPECT_EQ(errorOf(bench.sequence.run({})), c.error);

    EXPECT_EQ(bench.mcu2.filesRead(), c.filesRead);
    EXPECT_EQ(bench.workflow.calls.names(), c.workflowCalls);
    EXPECT_EQ(bench.scanDevice.calls.names(), c.scanDeviceCalls);
    // A failure on the first run leaves no serial number, even when only getSerialNumber itself
    // fails.
    EXPECT_EQ(bench.sequence.getSerialNumber(), L"");
    // MCU2 receives its settings exactly when the scan device is asked to initialise.
    const Mcu2Settings expected =
        c.scanDeviceCalls.empty() ? Bench{}.mcu2.getSettings() : bench.settingsOfTheFiles().mcu2;
    EXPECT_EQ(bench.mcu2.getSettings().maximum, expected.maximum);
    EXPECT_EQ(bench.mcu2.getSettings().scanning.fan0, expected.scanning.fan0);
  }
}

TEST(InitializationSequenceTest, FullRunConfiguresEverythingFromTheFilesAndKeepsTheSerialNumber) {
  Bench bench;
  ASSERT_EQ(errorOf(bench.sequence.run({})), succeededText);

  // Resetting MCU2 is the first thing a run does.
  EXPECT_EQ(bench.mcu2.calls.names().front(), "init");
  EXPECT_EQ(bench.mcu2.filesRead(), allFiles());
  const auto images = bench.workflow.ledCalibrationImages();
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 6u);
  // Walks the map in key order; key k must hold ledPicture(k), e.g. key 3 holds {4, 4, 4}, the
  // picture of file LED4.
  std::uint64_t key = 0;
  for (const auto& [channel, bytes] : *images) {
    EXPECT_EQ(channel.index, key);
    EXPECT_EQ(bytes, ledPicture(key)) << "key " << key << " holds the picture of LED" << key + 1;
    ++key;
  }
  EXPECT_TRUE(bench.workflow.stitchingSettings().has_value());
  EXPECT_EQ(bench.workflow.hotPixels(), (std::vector<ImageProcessing::Point>{{3, 4}, {100, 7}}));

  const InstrumentSettings expected = bench.settingsOfTheFiles();
  // Unless the file values differ from the defaults, the checks below would pass even if the
  // settings were never applied.
  ASSERT_NE(expected.mcu2.maximum, Bench{}.mcu2.getSettings().maximum) << "the files must differ from the defaults";
  const auto initializations = bench.scanDevice.initializeCalls();
  ASSERT_EQ(initializations.size(), 1u);
  // The first run asks the scan device for a hard reset.
  EXPECT_TRUE(initializations[0].hardReset);
  EXPECT_EQ(initializations[0].configuration.scan.parkPosition.tray, expected.mcu1.scan.parkPosition.tray);
  EXPECT_EQ(initializations[0].configuration.board.cameraTimings.pixelClockMhz,
            expected.mcu1.board.cameraTimings.pixelClockMhz);
  EXPECT_EQ(bench.mcu2.getSettings().maximum, expected.mcu2.maximum);
  EXPECT_EQ(bench.mcu2.getSettings().idle.fan1, expected.mcu2.idle.fan1);
  EXPECT_EQ(bench.sequence.getSerialNumber(), L"2048");
}

TEST(InitializationSequenceTest, SecondRunResetsBothBoardsAgainAndAFailedOneKeepsTheSerialNumber) {
  Bench bench;
  ASSERT_TRUE(bench.sequence.run({}).has_value());

  // The second run fails at the serial number step, yet the serial "2048" kept from the first run
  // survives.
  bench.scanDevice.script.getSerialNumber.push(tl::make_unexpected(std::wstring(L"no reply")));
  EXPECT_EQ(errorOf(bench.sequence.run({})), L"no reply");
  EXPECT_EQ(bench.sequence.getSerialNumber(), L"2048");

  // The third run receives "4096" and replaces the kept serial number.
  bench.scanDevice.script.getSerialNumber.push(std::wstring(L"4096"));
  ASSERT_TRUE(bench.sequence.run({}).has_value());
  EXPECT_EQ(bench.sequence.getSerialNumber(), L"4096");
  // Three MCU2 inits and three hard-reset initialisations show that every run resets both boards
  // again, the failed one included.
  EXPECT_EQ(bench.mcu2.calls.count("init"), 3u);
  const auto initializations = bench.scanDevice.initializeCalls();
  ASSERT_EQ(initializations.size(), 3u);
  for (const auto& call : initializations) EXPECT_TRUE(call.hardReset);
}

}  // namespace
}  // namespace Ondara::TestSupport
