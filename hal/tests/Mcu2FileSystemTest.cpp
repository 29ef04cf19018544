/*
 * Tests of Mcu2FileSystem, which reads and lists the plain files of one folder on disk, and of
 * HybridMcu2Control, which serves that file half alongside a serial control of the simulated MCU2
 * board. The fixture gives each test a fresh temporary root containing a calib folder and removes
 * the root afterwards. Tests write bytes there, open the folder, and compare read bytes, listings,
 * error texts and log records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>

#include "LogCapture.h"
#include "Mcu2TestBench.h"
#include "config/LedCalibrationImages.h"
#include "hal/HybridMcu2Control.h"
#include "hal/Mcu2FileSystem.h"

namespace Ondara::LibKelvoController {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TestSupport::ascii;
using TestSupport::errorOf;

class Mcu2FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each %% becomes a random hex digit, so concurrent runs get separate roots.
    root = fs::temp_directory_path() / fs::unique_path("mcu2-files-%%%%-%%%%");
    folder = root / "calib";
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The error_code overload keeps teardown from throwing when a test has already removed the
    // folder.
    boost::system::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Binary mode writes bytes unchanged, including NUL and line endings.
  void write(const fs::path& path, const Bytes& bytes) const {
    std::ofstream file(path.string(), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path root;
  fs::path folder;
};

TEST_F(Mcu2FileSystemTest, ReadsFilesOfItsFolderExactly) {
  // NUL, 0xFF and CR/LF bytes show that readFile does no text translation.
  const Bytes config{'<', '?', 0x00, 0xFF, '\n', '\r'};
  write(folder / "Config.xml", config);
  Mcu2FileSystem files(folder);
  EXPECT_EQ(files.readFile("Config.xml").value(), config);
  EXPECT_EQ(errorOf(files.readFile("Calib.xml")),
            L"Unable to open file on disk : " + (folder / "Calib.xml").wstring() + L" does not exist");
}

// Every name here is refused with the same text, even where the file it points to exists.
TEST_F(Mcu2FileSystemTest, NamesThatLeaveTheFolderAreRefused) {
  write(root / "Config.xml", {'x'});
  fs::create_directories(folder / "sub");
  write(folder / "sub" / "inner.xml", {'y'});
  Mcu2FileSystem files(folder);
  for (const std::string name : {"../Config.xml", "/etc/hostname", "sub/inner.xml", "..", ".", "", "a\\b"}) {
    EXPECT_EQ(errorOf(files.readFile(name)), L"Not a plain file name: " + std::wstring(name.begin(), name.end()))
        << name;
  }
}

TEST_F(Mcu2FileSystemTest, ListsEveryEntryByItsNameAlone) {
  write(folder / "Config.xml", {'a'});
  write(folder / "Calib.xml", {'b'});
  fs::create_directories(folder / "old");
  Mcu2FileSystem files(folder);
  // Names come without their folder and include subfolders; the order is not fixed, so the test
  // sorts them.
  auto names = files.listFiles();
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Calib.xml", "Config.xml", "old"}));

  fs::remove_all(folder);
  const auto gone = files.listFiles();
  ASSERT_FALSE(gone);
  // Only the prefix is compared; the rest comes from the failing directory listing.
  EXPECT_EQ(gone.error().rfind(L"Unable to list the directory " + folder.wstring() + L": ", 0), 0U);
}

// Both reserved operations return Not implemented and leave the named file on disk.
TEST_F(Mcu2FileSystemTest, ReservedOperationsAreNotImplemented) {
  write(folder / "keep", {'k'});
  Mcu2FileSystem files(folder);
  EXPECT_EQ(errorOf(files.reservedOperation()), L"Not implemented");
  EXPECT_EQ(errorOf(files.reservedFileOperation("keep")), L"Not implemented");
  EXPECT_TRUE(fs::exists(folder / "keep"));
}

// Opening a folder logs exactly one info record on the general channel. create on a missing path
// returns an error and logs that same text.
TEST_F(Mcu2FileSystemTest, ConstructionLogsTheFolderAndAnUnusableFolderIsRefused) {
  {
    TestSupport::LogCapture log;
    Mcu2FileSystem files(folder);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].message, L"Opening directory " + folder.wstring());
    EXPECT_EQ(records[0].severity, LibUtils::Log::info);
    EXPECT_EQ(records[0].channel, LibUtils::Log::general);
  }
  TestSupport::LogCapture log;
  const fs::path missing = root / "missing";
  EXPECT_EQ(errorOf(Mcu2FileSystem::create(missing)), L"No such file or directory " + missing.wstring());
  EXPECT_TRUE(log.contains(L"No such file or directory " + missing.wstring()));
  EXPECT_TRUE(Mcu2FileSystem::create(folder));
}

TEST_F(Mcu2FileSystemTest, LedCalibrationPicturesLoadThroughTheFileHalf) {
  for (std::size_t led = 0; led < ledCalibrationFileNames.size(); ++led) {
    // File i holds i+1 bytes of value 0x80+i, so each loaded image shows by size and content which
    // file it came from.
    write(folder / ledCalibrationFileNames[led], Bytes(led + 1, static_cast<std::uint8_t>(0x80 + led)));
  }
  Mcu2FileSystem files(folder);
  IMcu2FileControl& fileHalf = files;
  const auto images = loadLedCalibrationImages(fileHalf);
  ASSERT_TRUE(images) << ascii(images.error());
  ASSERT_EQ(images->size(), 6U);
  EXPECT_EQ(images->at(ChannelVolpiIndex{0}), Bytes(1, 0x80));
  EXPECT_EQ(images->at(ChannelVolpiIndex{5}), Bytes(6, 0x85));

  // Removing the third file makes loading fail with that file's path.
  fs::remove(folder / ledCalibrationFileNames[2]);
  EXPECT_EQ(errorOf(loadLedCalibrationImages(fileHalf)),
            L"Unable to open file on disk : " +
                (folder / "calibrationIllumination_binned2_LED3_mirrored.png").wstring() + L" does not exist");
}

// Nothing reaches the board before init, while files can already be read. Leaving the block
// destroys the control, which logs its farewell and leaves the LEDs off. A missing folder makes
// create fail.
TEST_F(Mcu2FileSystemTest, HybridControlServesBothHalvesAndStopsItsMonitorBeforeItsBasesGo) {
  write(folder / "Config.xml", {'c'});
  auto board = Sim::SimulatedMcu2Board::create().value();
  TestSupport::LogCapture log;
  {
    auto created =
        HybridMcu2Control::create(TestSupport::openPort(board->devicePath(), TestSupport::Mcu2TestBench::replyTimeout),
                                  folder, TestSupport::fastMcu2Settings());
    ASSERT_TRUE(created);
    std::unique_ptr<IMcu2Control> control = std::move(*created);
    EXPECT_TRUE(board->recorder().entries().empty());  // nothing goes to the board before init
    EXPECT_EQ(control->readFile("Config.xml").value(), Bytes{'c'});
    const auto initialised = control->init();
    ASSERT_TRUE(initialised) << ascii(initialised.error());
    EXPECT_EQ(control->getSettings().maximum[2], 80.0F);
  }
  EXPECT_TRUE(log.contains(L"Bye bye MCU2"));
  EXPECT_EQ(board->leds(), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(errorOf(HybridMcu2Control::create(
                TestSupport::openPort(board->devicePath(), TestSupport::Mcu2TestBench::replyTimeout), root / "none")),
            L"No such file or directory " + (root / "none").wstring());
}

}  // namespace
}  // namespace Ondara::LibKelvoController
