/*
 * Checks FileSystemMcu2Control, which serves a folder on disk through the MCU2 interfaces. Files
 * are read and listed from that folder. Operations without a board answer with fixed errors or
 * values. The settings live in one hardware interface shared by every view. Each test gets a
 * unique temporary root with a calib folder holding two files, removed after the test, and
 * creating the control logs the folder and fails when it is not a directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>

#include "ExpectedText.h"
#include "LogCapture.h"
#include "test_driver/FileSystemMcu2Control.h"

namespace Ondara::LibKelvoController {
namespace {

namespace fs = boost::filesystem;
namespace Log = LibUtils::Log;
using TestSupport::errorOf;
using TestSupport::LoggedLine;

class FileSystemMcu2ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / fs::unique_path("mcu2-stand-in-%%%%-%%%%");
    folder = root / "calib";
    fs::create_directories(folder);
    std::ofstream(folder / "Config.xml", std::ios::binary) << "<Config/>";
    // The length 6 is given because the literal contains a NUL byte, which would otherwise end the
    // string early. The test uses these bytes to check that reading is byte-exact.
    std::ofstream(folder / "LED_1.png", std::ios::binary) << std::string("\x89PNG\0\xFF", 6);
  }
  void TearDown() override {
    boost::system::error_code ignored;
    // The error_code form keeps a failed removal from throwing during teardown.
    fs::remove_all(root, ignored);
  }

  fs::path root;
  fs::path folder;
};

TEST_F(FileSystemMcu2ControlTest, ServesTheFolderAndAnswersForTheMissingBoardThroughOneView) {
  auto control = FileSystemMcu2Control::create(folder.wstring());
  ASSERT_TRUE(control) << TestSupport::ascii(control.error());
  IMcu2Control& mcu2 = **control;

  EXPECT_EQ(mcu2.readFile("LED_1.png"), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x00, 0xFF}));
  // The error for a missing file names its full path inside the served folder.
  EXPECT_EQ(errorOf(mcu2.readFile("Calib.xml")),
            L"Unable to open file on disk : " + (folder / "Calib.xml").wstring() + L" does not exist");
  auto names = mcu2.listFiles();
  ASSERT_TRUE(names);
  // The listing order is not relied on, so the names are sorted before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Config.xml", "LED_1.png"}));
  EXPECT_EQ(errorOf(mcu2.reservedOperation()), L"Not implemented");
  EXPECT_EQ(errorOf(mcu2.reservedFileOperation("Config.xml")), L"Not implemented");

  EXPECT_TRUE(mcu2.init());
  EXPECT_EQ(errorOf(mcu2.readBarcode()), L"No barcode reader in Mock");
  EXPECT_EQ(mcu2.getFirmwareVersion(), std::wstring(L"1.2.3"));
}

// The hardware interface is a virtual base of both the controller interface and the mock: the
// settings the initialisation hands over through one view must be what every other view reads.
TEST_F(FileSystemMcu2ControlTest, HoldsOneHardwareInterfaceForAllItsViews) {
  FileSystemMcu2Control control(folder.wstring());
  IMcu2Control& mcu2 = control;
  Mcu2MockHardwareControl& mock = control;
  IMcu2HardwareControl& hardware = control;

  // Before any setSettings call, each of the four sensors reads the defaults of 80 maximum and -40
  // minimum.
  const Mcu2Settings initial = hardware.getSettings();
  EXPECT_EQ(initial.maximum, (SensorTemperatures{80.0F, 80.0F, 80.0F, 80.0F}));
  EXPECT_EQ(initial.minimum, (SensorTemperatures{-40.0F, -40.0F, -40.0F, -40.0F}));

  Mcu2Settings settings;
  settings.maximum = {45.0F, 46.0F, 47.0F, 48.0F};
  settings.idle = {30, 40};
  mcu2.setSettings(settings);
  EXPECT_EQ(mock.getSettings().maximum, settings.maximum);
  EXPECT_EQ(hardware.getSettings().idle.fan1, 40);
  // The two views give the same address, so the member is one object shared by both.
  EXPECT_EQ(&mcu2.hatchOpened, &mock.hatchOpened);
}

TEST_F(FileSystemMcu2ControlTest, LogsTheFolderWhenBuiltAndNothingWhenDestroyed) {
  TestSupport::LogCapture log;
  auto control = FileSystemMcu2Control::create(folder.wstring());
  ASSERT_TRUE(control);
  EXPECT_EQ(log.lines(),
            (std::vector<LoggedLine>{{Log::info, Log::general, L"Opening directory " + folder.wstring()}}));
  // Resetting the held pointer destroys the control, and the line count stays at one.
  control->reset();
  EXPECT_EQ(log.lines().size(), 1U);
}

TEST_F(FileSystemMcu2ControlTest, RefusesAFolderThatIsNotADirectory) {
  const fs::path missing = root / "no-calib";
  const fs::path file = folder / "Config.xml";
  // A missing path and a regular file are refused alike, each logging the attempt at info and the
  // refusal at error.
  for (const fs::path& path : {missing, file}) {
    TestSupport::LogCapture log;
    const auto control = FileSystemMcu2Control::create(path.wstring());
    EXPECT_EQ(errorOf(control), L"No such file or directory " + path.wstring());
    EXPECT_EQ(log.lines(),
              (std::vector<LoggedLine>{{Log::info, Log::general, L"Opening directory " + path.wstring()},
                                       {Log::error, Log::general, L"No such file or directory " + path.wstring()}}));
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
