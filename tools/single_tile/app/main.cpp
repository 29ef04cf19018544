// Pondrel: scans one tile at a position given on the command line and saves each channel's
// picture raw, dark-corrected and flat-corrected. With KELVO_SIMULATE set it runs on the
// simulated instrument, whose setting folder it writes as "calib" in the working directory.

#include <single_tile/PondrelRun.h>

#include <hal/NoCameraSdk.h>
#include <imageprocessing/OpenCvThreads.h>
#include <libutils/ImageMemory.h>
#include <sim/SimulationRun.h>
#include <sim/SimulationSwitch.h>

#include <chrono>

#include <memory>

namespace {

using namespace Ondara;

/// The real instrument: the serial port names lead to the boards, and the platform's camera SDK
/// finds the camera.
class RealInstrument : public Pondrel::InstrumentSession {
 public:
  std::unique_ptr<LibHal::ICameraSdk> cameraSdk() override { return std::make_unique<LibHal::NoCameraSdk>(); }
};

/// The simulated instrument, kept while the run's drivers live.
class SimulatedInstrument : public Pondrel::InstrumentSession {
 public:
  explicit SimulatedInstrument(std::unique_ptr<Sim::SimulationRun> run) : run(std::move(run)) {}
  std::unique_ptr<LibHal::ICameraSdk> cameraSdk() override { return run->cameraSdk(); }

 private:
  std::unique_ptr<Sim::SimulationRun> run;
};

tl::expected<std::unique_ptr<Pondrel::InstrumentSession>, std::wstring> startInstrument(
    const boost::filesystem::path& calibFolder) {
  auto simulation = Sim::SimulationRun::startIfRequested(calibFolder);
  if (!simulation) return tl::make_unexpected(simulation.error());
  if (!*simulation) return std::make_unique<RealInstrument>();
  return std::make_unique<SimulatedInstrument>(std::move(*simulation));
}

}  // namespace

int main(int argc, char* argv[]) {
  LibUtils::keepImageMemoryInProcess();
  ImageProcessing::keepOpenCvOnCallingThreads();
  Pondrel::PondrelSettings settings;
  // The simulated boards are threads of this process: their replies wait for this process's
  // threads to be scheduled, not for a serial line, and on a loaded machine (or under a
  // sanitizer) they can come later than a real board's would.
  if (Sim::simulationRequested()) settings.mcu1ReplyTimeout = std::chrono::seconds(10);
  return Pondrel::runPondrel(argc, argv, startInstrument, settings);
}
