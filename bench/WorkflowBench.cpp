// The final processing of a chamber scan: a 4 x 3 chamber in six channels (synthetic chamber of
// the image-processing tests, tiles of 768 x 576 after binning, so 1536 x 1152 camera pictures),
// scanned through ImageAcquisition over a scan device that answers each tile at once with fresh
// copies of its pictures on a thread of its own, as the instrument's device does, and processed,
// shifted and stitched by the real correctors and chamber stitcher.
//
// - Workflow/parallel: the whole scan with the tasks on their own threads, as the instrument runs
//   it (the tile loop itself costs microseconds; the time is that of produceFinalImages).
// - Workflow/single: the same with every task on the calling thread.
// - StitcherAlone: stitchBestFit of the same chamber's tiles, without the tile processing.
//
// Counters: tiles_per_s; raw_mb the bytes of the chamber's camera pictures, output_mb those of
// the stitched images; peak_rss_mb the process's peak resident memory at the end of the benchmark
// and baseline_mb its resident memory before the first scan (the fake device's source pictures
// and the libraries); run one benchmark per process with --benchmark_filter for figures of its own.
#include <controller/ImageAcquisition.h>
#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/ImageFiles.h>
#include <imageprocessing/SaturatedPixelsFactory.h>

#include "FakeVolpiControl.h"
#include "SyntheticChamber.h"
#include "VirtualClock.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace Ondara;
using namespace Ondara::LibKelvoController;
namespace IP = Ondara::ImageProcessing;

constexpr std::size_t columns = 4;
constexpr std::size_t rows = 3;
constexpr std::size_t tileCount = columns * rows;

double statusMb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0.0;
}

double peakRssMb() { return statusMb("VmHWM:"); }
double rssMb() { return statusMb("VmRSS:"); }

struct Chamber {
  IP::Testing::SyntheticChamber synthetic;
  /// Camera pictures per stitcher tile index and channel: the synthetic tile doubled in size.
  std::map<std::size_t, std::map<std::size_t, IP::Image>> raw;
  double rawBytes = 0.0;
};

const Chamber& chamber() {
  static const Chamber made = [] {
    IP::Testing::SyntheticChamberLayout layout;
    layout.grid = IP::TileGrid(columns, rows);
    layout.tileSize = IP::Size{768, 576};
    layout.overlap = IP::Size{100, 80};
    layout.jitter = 4;
    layout.channelMotion = 0;
    layout.noise = 0.002;
    Chamber result{IP::Testing::makeSyntheticChamber(layout), {}, 0.0};
    for (const auto& [channel, tiles] : result.synthetic.tiles) {
      for (const auto& [index, tile] : tiles) {
        cv::Mat doubled;
        cv::resize(tile.mat(), doubled, cv::Size(), 2.0, 2.0, cv::INTER_NEAREST);
        result.rawBytes += static_cast<double>(doubled.total() * doubled.elemSize());
        result.raw[index].emplace(channel, IP::Image(doubled));
      }
    }
    return result;
  }();
  return made;
}

StitchingSettings settingsFor(const Chamber& c) {
  auto settings = IP::Testing::stitchingSettingsFor(c.synthetic.layout);
  settings.writeFlatDebugImages = false;
  settings.cropStitchedToFinalSize = false;
  return settings;
}

/// A plate whose chamber A1 is planned as exactly columns x rows tiles of the settings' size.
RackLayout layoutFor(const StitchingSettings& settings) {
  const double pitch = 0.0048;
  RackLayout layout;
  layout.wellSizeXMm = (columns * settings.tileWidth - (columns - 1) * settings.overlapHorizontal) * pitch - 0.001;
  layout.wellSizeYMm = (rows * settings.tileHeight - (rows - 1) * settings.overlapVertical) * pitch - 0.001;
  layout.wellDistXMm = 10.0;
  layout.wellDistYMm = 10.0;
  return layout;
}

void runScan(benchmark::State& state, bool parallel) {
  const Chamber& c = chamber();
  TestSupport::FakeVolpiControl volpi;
  IP::DarkFieldCorrectorFactory darkFactory;
  IP::FlatFieldCorrectorFactory flatFactory;
  IP::SaturatedPixelsFactory saturatedFactory;
  IP::ChamberStitcher stitcher;
  TestSupport::VirtualClock clock;
  const IP::Size rawSize{c.raw.at(0).at(0).width(), c.raw.at(0).at(0).height()};
  volpi.script.acquireImage.setFallback(IP::Image(rawSize, 0.0));
  // As on the instrument, each tile's pictures come on the device's own thread, and the next
  // tile is requested from there.
  volpi.script.scanEnding.setFallback(
      TestSupport::ActionEnding::succeeds(TestSupport::ActionEnding::Timing::anotherThread));
  std::atomic<std::size_t> scanNumber{0};
  volpi.pictures = [&](const TestSupport::FakeVolpiControl::StartScanCall& call) {
    // Serpentine scan order to the tile's place in the grid, then to its stitcher index.
    const std::size_t scan = scanNumber++ % tileCount;
    const std::size_t row = scan / columns;
    const std::size_t column = row % 2 == 0 ? scan % columns : columns - 1 - scan % columns;
    const std::size_t index = tileCount - 1 - (row * columns + column);
    ImageStack stack;
    for (const auto& channel : call.sequence.channels) {
      stack.emplace_back(channel.channel, std::vector<IP::Image>{c.raw.at(index).at(channel.channel.index)});
    }
    return stack;
  };
  ImageAcquisitionSettings processing;
  processing.parallelProcessing = parallel;
  ImageAcquisition workflow(volpi, darkFactory, flatFactory, saturatedFactory, stitcher, std::nullopt, clock,
                            processing);
  const auto settings = settingsFor(c);
  if (const auto configured = workflow.configureStitcher(settings); !configured) {
    state.SkipWithError(std::string(configured.error().begin(), configured.error().end()).c_str());
    return;
  }
  (void)workflow.setLayout(layoutFor(settings));
  LedCalibrationImages calibration;
  for (std::uint64_t led = 0; led < 6; ++led) {
    calibration.emplace(ChannelVolpiIndex{led}, *IP::encodeTiff(IP::Image(IP::Size{768, 576}, 0.5)));
  }
  if (!workflow.configureFlatFieldCorrection(calibration)) {
    state.SkipWithError("configureFlatFieldCorrection");
    return;
  }
  workflow.setTileMotionCorrection(TileMotionCorrectionSettings{});
  std::mutex mutex;
  std::condition_variable ended;
  bool scanEnded = false;
  double outputBytes = 0.0;
  std::wstring error;
  workflow.scanFinished.connect([&](ScanResult result) {
    std::lock_guard<std::mutex> guard(mutex);
    outputBytes = 0.0;
    for (const auto& [channel, image] : **result) outputBytes += static_cast<double>(image.mat().total() * 4);
    scanEnded = true;
    ended.notify_all();
  });
  workflow.errorOccurred.connect([&](std::wstring text) {
    std::lock_guard<std::mutex> guard(mutex);
    error = std::move(text);
    scanEnded = true;
    ended.notify_all();
  });
  const double baselineMb = rssMb();
  StartScanParameters request;
  request.chamber = L"A1";
  for (std::uint64_t channel = 0; channel < 6; ++channel) request.exposures.emplace(ChannelIndex{channel}, 100);
  for (auto _ : state) {
    scanNumber = 0;
    {
      std::lock_guard<std::mutex> guard(mutex);
      scanEnded = false;
    }
    const auto started = workflow.startScan(request);
    std::unique_lock<std::mutex> lock(mutex);
    if (!started) {
      error = started.error();
    } else if (!ended.wait_for(lock, std::chrono::minutes(5), [&] { return scanEnded; })) {
      error = L"no outcome within five minutes";
    }
    if (!error.empty()) {
      state.SkipWithError(std::string(error.begin(), error.end()).c_str());
      break;
    }
  }
  state.counters["tiles_per_s"] = benchmark::Counter(tileCount, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["raw_mb"] = c.rawBytes / 1e6;
  state.counters["output_mb"] = outputBytes / 1e6;
  state.counters["peak_rss_mb"] = peakRssMb();
  // What the process held before the first scan: the chamber's pictures that the fake device
  // hands out, and the libraries. The workflow's own peak is peak_rss_mb minus this.
  state.counters["baseline_mb"] = baselineMb;
}

void Workflow(benchmark::State& state) { runScan(state, state.range(0) != 0); }
BENCHMARK(Workflow)->ArgName("parallel")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void StitcherAlone(benchmark::State& state) {
  const Chamber& c = chamber();
  IP::ChamberStitcher stitcher;
  if (!stitcher.configure(settingsFor(c))) state.SkipWithError("configure");
  for (auto _ : state) {
    auto stitched = stitcher.stitchBestFit(c.synthetic.tiles, c.synthetic.layout.grid);
    if (!stitched) {
      state.SkipWithError("stitch failed");
      break;
    }
    benchmark::DoNotOptimize(stitched);
  }
  state.counters["tiles_per_s"] = benchmark::Counter(tileCount, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(StitcherAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
