// The final processing of a chamber scan: a 4 x 3 chamber in six channels (synthetic chamber of
// the image-processing tests, tiles of 768 x 576 after binning, so 1536 x 1152 camera pictures),
// scanned through ImageAcquisition over a scan device that answers each tile at once with its
// pictures on a thread of its own, as the instrument's device does, and processed, shifted and
// stitched by the real correctors and chamber stitcher.
//
// - Workflow/parallel: the whole scan with the tasks on their own threads, as the instrument runs
//   it (the tile loop itself costs microseconds; the time is that of produceFinalImages).
// - Workflow/single: the same with every task on the calling thread.
// - WorkflowMemory: 30 scans one after another, as a service runs them for days; prints the
//   process's resident and peak resident memory after each scan.
// - StitcherAlone: stitchBestFit of the same chamber's tiles, without the tile processing.
//
// The fake device's copies of the camera pictures (what the camera's driver would have filled)
// are made before each scan with the timer stopped; the device hands them over without copying.
// Workflow scans once before it times: a process's first scan also pays for the first touch of
// the memory its heap grows by, which a service that has run a scan does not.
//
// Counters: tiles_per_s over the whole timed scan; processing_ms and processing_tiles_per_s for
// produceFinalImages alone (from the last tile's pictures to the signalled images); raw_mb the
// bytes of the chamber's camera pictures, output_mb those of the stitched images; peak_rss_mb
// the process's peak resident memory at the end of the benchmark and baseline_mb its resident
// memory before the first scan (the chamber's source pictures and the libraries); run one
// benchmark per process with --benchmark_filter for figures of its own. The label holds a hash
// of the last scan's stitched images, so two builds can be checked for identical results.
#include <controller/ImageAcquisition.h>
#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/ImageFiles.h>
#include <imageprocessing/OpenCvThreads.h>
#include <imageprocessing/SaturatedPixelsFactory.h>
#include <libutils/ImageMemory.h>

#include "FakeVolpiControl.h"
#include "SyntheticChamber.h"
#include "VirtualClock.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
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

/// FNV-1a over the pixels of every stitched image, in channel order, as 16 hexadecimal digits.
std::string hashOf(const ChannelImages& images) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const auto& [channel, image] : images) {
    const cv::Mat& pixels = image.mat();
    for (int row = 0; row < pixels.rows; ++row) {
      const auto* bytes = pixels.ptr<unsigned char>(row);
      for (std::size_t i = 0; i < pixels.cols * pixels.elemSize(); ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ULL;
      }
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

enum class Mode { parallel, single, memory };

void runScan(benchmark::State& state, Mode mode) {
  using Clock = std::chrono::steady_clock;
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
  // The next scan's pictures, per stitcher tile index and channel, copied before the scan.
  std::map<std::size_t, std::map<std::size_t, IP::Image>> pictures;
  std::atomic<std::size_t> scanNumber{0};
  std::mutex mutex;
  Clock::time_point lastTileDelivered;
  volpi.pictures = [&](const TestSupport::FakeVolpiControl::StartScanCall& call) {
    // Serpentine scan order to the tile's place in the grid, then to its stitcher index.
    const std::size_t scan = scanNumber++ % tileCount;
    const std::size_t row = scan / columns;
    const std::size_t column = row % 2 == 0 ? scan % columns : columns - 1 - scan % columns;
    const std::size_t index = tileCount - 1 - (row * columns + column);
    ImageStack stack;
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& channel : call.sequence.channels) {
      auto& picture = pictures[index][channel.channel.index];
      // A tile scanned twice in one scan gets a copy the second time.
      stack.emplace_back(channel.channel,
                         std::vector<IP::Image>{picture.width() != 0 ? std::move(picture)
                                                                     : c.raw.at(index).at(channel.channel.index)});
      picture = IP::Image();
    }
    if (scan == tileCount - 1) lastTileDelivered = Clock::now();
    return stack;
  };
  ImageAcquisitionSettings processing;
  processing.parallelProcessing = mode != Mode::single;
  ImageAcquisition workflow(volpi, darkFactory, flatFactory, saturatedFactory, stitcher, std::nullopt, clock,
                            processing);
  const auto settings = settingsFor(c);
  if (const auto configured = workflow.configureStitcher(settings, {}); !configured) {
    state.SkipWithError(std::string(configured.error().begin(), configured.error().end()).c_str());
    return;
  }
  (void)workflow.setLayout(layoutFor(settings));
  LedCalibrationImages calibration;
  for (std::uint64_t led = 0; led < 6; ++led) {
    calibration.emplace(ChannelVolpiIndex{led}, *IP::encodeTiff(IP::Image(IP::Size{768, 576}, 0.5)));
  }
  if (!workflow.configureFlatFieldCorrection(calibration, {})) {
    state.SkipWithError("configureFlatFieldCorrection");
    return;
  }
  if (!workflow.setTileMotionCorrection(TileMotionCorrectionSettings{}, {})) {
    state.SkipWithError("setTileMotionCorrection");
    return;
  }
  std::condition_variable ended;
  bool scanEnded = false;
  bool keepResult = false;
  std::shared_ptr<const ChannelImages> kept;
  double outputBytes = 0.0;
  double processingSeconds = 0.0;
  std::wstring error;
  workflow.scanFinished.connect([&](IImageAcquisition::ScanId, ScanResult result) {
    const auto finished = Clock::now();
    std::lock_guard<std::mutex> guard(mutex);
    processingSeconds += std::chrono::duration<double>(finished - lastTileDelivered).count();
    outputBytes = 0.0;
    for (const auto& [channel, image] : **result) outputBytes += static_cast<double>(image.mat().total() * 4);
    if (keepResult) kept = *result;
    scanEnded = true;
    ended.notify_all();
  });
  workflow.errorOccurred.connect([&](IImageAcquisition::ScanId, std::wstring text) {
    std::lock_guard<std::mutex> guard(mutex);
    error = std::move(text);
    scanEnded = true;
    ended.notify_all();
  });
  const double baselineMb = rssMb();
  StartScanParameters request;
  request.chamber = L"A1";
  for (std::uint64_t channel = 0; channel < 6; ++channel) request.exposures.emplace(ChannelIndex{channel}, 100);
  // The device's copies of the pictures for the next scan, made outside the timed region.
  const auto copyPictures = [&](bool keep) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& [index, channels] : c.raw) {
      for (const auto& [channel, picture] : channels) pictures[index][channel] = picture;
    }
    scanNumber = 0;
    scanEnded = false;
    keepResult = keep;
  };
  // One scan to its outcome; false with the error recorded.
  const auto scanOnce = [&] {
    const auto started = workflow.startScan(request);
    std::unique_lock<std::mutex> lock(mutex);
    if (!started) {
      error = started.error();
    } else if (!ended.wait_for(lock, std::chrono::minutes(5), [&] { return scanEnded; })) {
      error = L"no outcome within five minutes";
    }
    return error.empty();
  };
  if (mode != Mode::memory) {
    // The first scan of a process also pays for the first touch of the memory its heap grows
    // by; a service has run scans before. The memory mode shows that first scan instead.
    copyPictures(false);
    if (!scanOnce()) {
      state.SkipWithError(std::string(error.begin(), error.end()).c_str());
      return;
    }
    processingSeconds = 0.0;
  }
  std::size_t scans = 0;
  double peakAfterSecond = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    copyPictures(++scans == static_cast<std::size_t>(state.max_iterations));
    state.ResumeTiming();
    if (!scanOnce()) {
      state.SkipWithError(std::string(error.begin(), error.end()).c_str());
      break;
    }
    if (mode == Mode::memory) {
      state.PauseTiming();
      // What the allocator hands out against what the process holds: a growing difference is
      // fragmentation, a growing use a leak.
      const struct mallinfo2 heap = mallinfo2();
      std::fprintf(stderr, "scan %zu: rss_mb %.0f peak_rss_mb %.0f heap_in_use_mb %.0f heap_mb %.0f\n", scans, rssMb(),
                   peakRssMb(), static_cast<double>(heap.uordblks + heap.hblkhd) / 1e6,
                   static_cast<double>(heap.arena + heap.hblkhd) / 1e6);
      if (scans == 2) peakAfterSecond = peakRssMb();
      state.ResumeTiming();
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["tiles_per_s"] = benchmark::Counter(tileCount, benchmark::Counter::kIsIterationInvariantRate);
  if (processingSeconds > 0.0) {
    state.counters["processing_ms"] = 1000.0 * processingSeconds / iterations;
    state.counters["processing_tiles_per_s"] = tileCount * iterations / processingSeconds;
  }
  state.counters["raw_mb"] = c.rawBytes / 1e6;
  state.counters["output_mb"] = outputBytes / 1e6;
  state.counters["peak_rss_mb"] = peakRssMb();
  // What the process held before the first scan: the chamber's pictures that the fake device
  // hands out, and the libraries. The workflow's own peak is peak_rss_mb minus this.
  state.counters["baseline_mb"] = baselineMb;
  if (mode == Mode::memory && peakAfterSecond > 0.0) {
    // The creep over the scans: 1 when the peak after the last scan is that after the second.
    state.counters["peak_growth"] = peakRssMb() / peakAfterSecond;
  }
  if (kept) state.SetLabel("hash=" + hashOf(*kept));
}

void Workflow(benchmark::State& state) { runScan(state, state.range(0) != 0 ? Mode::parallel : Mode::single); }
BENCHMARK(Workflow)->ArgName("parallel")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void WorkflowMemory(benchmark::State& state) { runScan(state, Mode::memory); }
BENCHMARK(WorkflowMemory)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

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

int main(int argc, char** argv) {
  // As the programs set them up: the processing's memory stays in the process from scan to scan,
  // and OpenCV keeps nothing of the task threads that end.
  Ondara::LibUtils::keepImageMemoryInProcess();
  Ondara::ImageProcessing::keepOpenCvOnCallingThreads();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
