// A whole run of the tool in this process on the simulated instrument, with a fault put into the
// MCU1 board: the scan that the board accepted ends with an error instead of pictures.

#include "single_tile/PondrelRun.h"

#include "TempFolder.h"

#include <libutils/Files.h>
#include <libutils/Log.h>
#include <sim/SimulatedMcu1Board.h>
#include <sim/SimulationRun.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <string>

namespace Ondara::Pondrel {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

constexpr std::uint8_t scanAction = 0x22;
constexpr std::uint8_t flashingTimeout = 0x51;

class SimulatedSession : public InstrumentSession {
 public:
  explicit SimulatedSession(std::unique_ptr<Sim::SimulationRun> run) : run(std::move(run)) {}
  std::unique_ptr<LibHal::ICameraSdk> cameraSdk() override { return run->cameraSdk(); }

 private:
  std::unique_ptr<Sim::SimulationRun> run;
};

/// The tool works in its working directory; the test gives it a folder of its own for one run.
class PondrelScanErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(work.path);
  }
  void TearDown() override {
    LibUtils::Log::shutdown();
    fs::current_path(previous);
  }

  std::string logText() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(work.path / "Pondrel")) {
      if (entry.path().extension() != ".log") continue;
      auto bytes = LibUtils::readAllBytes(LibUtils::openFileForReading(entry.path()));
      if (bytes) text.append(bytes->begin(), bytes->end());
    }
    return text;
  }

  TestSupport::TempFolder work{true};
  fs::path previous;
};

TEST_F(PondrelScanErrorTest, ScanErrorEndsTheToolWithMinusOneInsteadOfAHang) {
  const InstrumentStarter startFaultyInstrument =
      [](const fs::path& calib) -> tl::expected<std::unique_ptr<InstrumentSession>, std::wstring> {
    auto run = Sim::SimulationRun::start(calib);
    if (!run) return tl::make_unexpected(run.error());
    (*run)->instrument().mcu1().setActionBehaviour(scanAction,
                                                   Sim::SimulatedMcu1Board::ActionBehaviour::failing(flashingTimeout));
    return std::make_unique<SimulatedSession>(std::move(*run));
  };
  PondrelSettings settings;
  settings.mcu1ReplyTimeout = 10s;  // a loaded machine under a sanitizer answers late
  settings.pictureWaitLimit = 60s;  // far beyond the scan's end: only the error can end the wait in time
  const char* const arguments[] = {"Pondrel", "--CH1_expo=20"};

  EXPECT_EQ(runPondrel(2, arguments, startFaultyInstrument, settings), -1);

  const std::string log = logText();
  EXPECT_NE(log.find("Scan started!"), std::string::npos) << log;
  EXPECT_NE(log.find("Error on the Scan!: Flashing timeout"), std::string::npos) << log;
  EXPECT_EQ(log.find("No pictures arrived"), std::string::npos) << log;
  EXPECT_EQ(log.find("Scan done!"), std::string::npos) << log;
}

}  // namespace
}  // namespace Ondara::Pondrel
