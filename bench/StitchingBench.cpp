// Best-fit stitching of synthetic chambers (tiles of 1024 x 768, overlaps of 100 and 80 pixels,
// jitter of up to 8 pixels, six channels) on grids of 2 x 2, 4 x 3 and 8 x 6 tiles.
//
// - Matching, Solving and Composing time the three steps of the chamber stitcher on their own
//   (matching and solving on the reference channel, composing all six channels); BestFit times
//   the whole stitchBestFit call.
// - CopyFloor copies the bytes of all tiles once into a buffer allocated beforehand: the
//   memory-bandwidth floor of any stitcher that touches every pixel. CopyFloorFreshMemory copies
//   into new memory each time, as a stitcher that returns new images must; on machines where
//   first-touch page faults are dear (virtual machines) this, not CopyFloor, bounds Composing and
//   BestFit. CopyFloorFreshMemoryThreaded does the same on as many threads as the stitcher
//   composes with (a TaskPool of the same size, one tile per part): the floor the stitcher is
//   held to. BestFit also times the three floors right after its own runs and reports its ratio
//   to each (over_*_floor), so that a load that changes between benchmarks does not skew them.
// - OpenCvStitcher runs OpenCV's cv::Stitcher in SCANS mode on the reference channel's tiles
//   (8 bit, three channels, since it refuses one), as the mode makes it ("default") and with SIFT
//   features and a lower pair confidence ("sift"), which these round droplets need. It reports
//   how far its tile positions lie from the truth (infinite when it leaves tiles out) and times
//   our stitching of the same tiles, and of all six channels, for the ratios.
//
// The allocator is set up as the programs set it up (see main): freed pictures stay in the
// process, so the stitch is timed as a service runs it from one chamber to the next. The floors'
// buffers, larger than any picture, are still mapped fresh for each copy.
//
// Counters: peak_rss_mb is the process's peak resident memory during the benchmark (the cached
// chamber included, its size in data_mb); threads counts the process's threads afterwards and
// opencv_threads OpenCV's worker pool.
#include <imageprocessing/BestFitCalibrator.h>
#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/MatchDetector.h>
#include <imageprocessing/TaskPool.h>
#include <imageprocessing/TileComposer.h>
#include <imageprocessing/TilePositionSolver.h>
#include <libutils/ImageMemory.h>

#include "SyntheticChamber.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Ondara::ImageProcessing;
using Testing::makeSyntheticChamber;
using Testing::stitchingSettingsFor;
using Testing::SyntheticChamber;
using Testing::SyntheticChamberLayout;

const TileGrid grids[] = {TileGrid(2, 2), TileGrid(4, 3), TileGrid(8, 6)};

/// The chamber of a grid, generated on first use; only one chamber is held at a time, so the
/// peak memory of a benchmark is that of its own grid.
const SyntheticChamber& chamberFor(std::size_t gridIndex) {
  static std::size_t cachedIndex = std::numeric_limits<std::size_t>::max();
  static std::unique_ptr<SyntheticChamber> cached;
  if (cachedIndex != gridIndex) {
    cached.reset();
    SyntheticChamberLayout layout;
    layout.grid = grids[gridIndex];
    layout.seed = 1000 + gridIndex;
    cached = std::make_unique<SyntheticChamber>(makeSyntheticChamber(layout));
    cachedIndex = gridIndex;
  }
  return *cached;
}

const TileImages& referenceTiles(const SyntheticChamber& chamber) {
  return chamber.tiles.at(chamber.layout.referenceChannel);
}

MatchDetector detectorFor(const SyntheticChamber& chamber) {
  const auto s = stitchingSettingsFor(chamber.layout);
  return MatchDetector::create(Size{s.tileWidth, s.tileHeight}, Size{s.overlapHorizontal, s.overlapVertical},
                               Size{s.refWindowWidthAB, s.refWindowHeightAB}, Size{s.searchWidthAB, s.searchHeightAB},
                               Size{s.refWindowWidth12, s.refWindowHeight12}, Size{s.searchWidth12, s.searchHeight12})
      .value();
}

/// The benchmark's own set-up must not fail; when it does, there is nothing to measure.
void require(const tl::expected<void, std::wstring>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s failed: %ls\n", what, done.error().c_str());
    std::abort();
  }
}

RansacSettings ransacFor(const SyntheticChamber& chamber) {
  const auto s = stitchingSettingsFor(chamber.layout);
  RansacSettings ransac;
  require(ransac.configure(static_cast<double>(s.ransacThreshold), s.ransacDesiredInlierProbability,
                           s.ransacEstimatedInlierRatio),
          "RANSAC settings");
  return ransac;
}

ChamberStitcher stitcherFor(const SyntheticChamber& chamber) {
  ChamberStitcher stitcher;
  require(stitcher.configure(stitchingSettingsFor(chamber.layout)), "Stitcher configuration");
  return stitcher;
}

double tileBytes(const SyntheticChamber& chamber) {
  double bytes = 0.0;
  for (const auto& [channel, tiles] : chamber.tiles) {
    for (const auto& [t, tile] : tiles) {
      bytes += static_cast<double>(tile.mat().total() * tile.mat().elemSize());
    }
  }
  return bytes;
}

/// A value of /proc/self/status in its own unit (kB for memory).
double processStatus(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::stod(line.substr(key.size() + 1));
    }
  }
  return 0.0;
}

/// Starts a new peak of the resident memory (Linux: writing 5 to clear_refs).
void resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void reportProcess(benchmark::State& state, const SyntheticChamber& chamber) {
  state.counters["peak_rss_mb"] = processStatus("VmHWM") / 1024.0;
  state.counters["data_mb"] = tileBytes(chamber) / (1024.0 * 1024.0);
  state.counters["threads"] = processStatus("Threads");
  state.counters["opencv_threads"] = cv::getNumThreads();
  state.counters["tiles"] = static_cast<double>(chamber.layout.grid.tileCount());
}

template <typename Work>
double secondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class CopyTarget { preallocated, freshMemory, freshMemoryThreaded };

/// Copies every tile's bytes into one buffer: a buffer allocated beforehand (the bandwidth
/// floor), or a new one for each copy, as a stitcher that returns new images must (the floor
/// including the cost of fresh memory, which the system pays on first touch), written by one
/// thread or by all of the pool's, one tile per part.
class TileCopier {
 public:
  TileCopier(const SyntheticChamber& chamber, CopyTarget target)
      : target(target), pool(target == CopyTarget::freshMemoryThreaded ? TaskPool::defaultWorkerCount() : 0) {
    for (const auto& [channel, tiles] : chamber.tiles) {
      for (const auto& [t, tile] : tiles) {
        sources.push_back(&tile.mat());
        offsets.push_back(bytes);
        bytes += tile.mat().total() * tile.mat().elemSize();
      }
    }
    buffer.reset(new unsigned char[bytes]);
    std::memset(buffer.get(), 0, bytes);
  }

  void copy() {
    if (target != CopyTarget::preallocated) {
      buffer.reset();
      buffer.reset(new unsigned char[bytes]);
    }
    pool.run(sources.size(), [this](std::size_t i) {
      const cv::Mat& m = *sources[i];
      unsigned char* out = buffer.get() + offsets[i];
      const std::size_t rowBytes = m.cols * m.elemSize();
      for (int row = 0; row < m.rows; ++row) {
        std::memcpy(out, m.ptr(row), rowBytes);
        out += rowBytes;
      }
    });
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }

  std::size_t size() const { return bytes; }
  std::size_t threads() const { return pool.threadCount(); }

 private:
  CopyTarget target;
  TaskPool pool;
  std::vector<const cv::Mat*> sources;
  std::vector<std::size_t> offsets;
  std::size_t bytes = 0;
  std::unique_ptr<unsigned char[]> buffer;
};

void copyTiles(benchmark::State& state, std::size_t grid, CopyTarget target) {
  const SyntheticChamber& chamber = chamberFor(grid);
  TileCopier copier(chamber, target);
  resetPeakMemory();
  for (auto _ : state) {
    copier.copy();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copier.size()));
  state.counters["copy_threads"] = static_cast<double>(copier.threads());
  reportProcess(state, chamber);
}

void CopyFloor(benchmark::State& state, std::size_t grid) { copyTiles(state, grid, CopyTarget::preallocated); }

void CopyFloorFreshMemory(benchmark::State& state, std::size_t grid) {
  copyTiles(state, grid, CopyTarget::freshMemory);
}

void CopyFloorFreshMemoryThreaded(benchmark::State& state, std::size_t grid) {
  copyTiles(state, grid, CopyTarget::freshMemoryThreaded);
}

/// The best of five runs of the copy.
double floorSeconds(const SyntheticChamber& chamber, CopyTarget target) {
  TileCopier copier(chamber, target);
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 5; ++run) {
    best = std::min(best, secondsOf([&] { copier.copy(); }));
  }
  return best;
}

void Matching(benchmark::State& state, std::size_t grid) {
  const SyntheticChamber& chamber = chamberFor(grid);
  const MatchDetector detector = detectorFor(chamber);
  resetPeakMemory();
  std::size_t measurements = 0;
  for (auto _ : state) {
    const auto measured = computeRelativePositions(detector, referenceTiles(chamber), chamber.layout.grid);
    measurements = measured ? flattenRelativePositions(*measured).size() : 0;
    benchmark::DoNotOptimize(measurements);
  }
  state.counters["measurements"] = static_cast<double>(measurements);
  reportProcess(state, chamber);
}

void Solving(benchmark::State& state, std::size_t grid) {
  const SyntheticChamber& chamber = chamberFor(grid);
  const RansacSettings ransac = ransacFor(chamber);
  const std::size_t tileCount = chamber.layout.grid.tileCount();
  const auto measured = computeRelativePositions(detectorFor(chamber), referenceTiles(chamber), chamber.layout.grid);
  if (!measured) {
    state.SkipWithError("matching failed");
    return;
  }
  resetPeakMemory();
  bool exact = false;
  for (auto _ : state) {
    RansacGenerator generator(ransacSeed);
    const auto result = runRansac(ransac, *measured, tileCount, generator);
    exact = result.has_value();
    if (exact) {
      const TilePositions expected = chamber.expectedPositions();
      for (std::size_t t = 0; t < tileCount; ++t) {
        exact = exact && result->positions[t] == expected.at(t);
      }
    }
    benchmark::DoNotOptimize(exact);
  }
  state.counters["iterations"] = static_cast<double>(ransacIterationCount(ransac, tileCount));
  state.counters["exact"] = exact ? 1 : 0;
  reportProcess(state, chamber);
}

void Composing(benchmark::State& state, std::size_t grid) {
  const SyntheticChamber& chamber = chamberFor(grid);
  TileComposer composer;
  require(composer.configure(Size{60, 60}), "Composer configuration");
  TaskPool pool(TaskPool::defaultWorkerCount());
  const TilePositions positions = chamber.expectedPositions();
  resetPeakMemory();
  for (auto _ : state) {
    // Every channel's image is kept until all are built, as the stitcher returns them.
    StitchedImages images;
    for (const auto& [channel, tiles] : chamber.tiles) {
      auto image = composer.compose(tiles, chamber.layout.grid, positions, pool);
      if (!image) {
        state.SkipWithError("composing failed");
        return;
      }
      images.emplace(channel, std::move(*image));
    }
    benchmark::DoNotOptimize(images);
  }
  state.counters["channels"] = static_cast<double>(chamber.tiles.size());
  state.counters["compose_threads"] = static_cast<double>(pool.threadCount());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tileBytes(chamber)));
  reportProcess(state, chamber);
}

void BestFit(benchmark::State& state, std::size_t grid) {
  const SyntheticChamber& chamber = chamberFor(grid);
  const ChamberStitcher stitcher = stitcherFor(chamber);
  resetPeakMemory();
  bool succeeded = false;
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto images = stitcher.stitchBestFit(chamber.tiles, chamber.layout.grid);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    succeeded = images.has_value();
    benchmark::DoNotOptimize(images);
  }
  state.counters["succeeded"] = succeeded ? 1 : 0;
  state.counters["channels"] = static_cast<double>(chamber.tiles.size());
  state.counters["compose_threads"] = static_cast<double>(stitcher.threadCount());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tileBytes(chamber)));
  reportProcess(state, chamber);
  // Best runs against best runs, measured one after the other.
  state.counters["best_ms"] = best * 1e3;
  state.counters["over_copy_floor"] = best / floorSeconds(chamber, CopyTarget::preallocated);
  state.counters["over_fresh_memory_floor"] = best / floorSeconds(chamber, CopyTarget::freshMemory);
  state.counters["over_threaded_fresh_memory_floor"] = best / floorSeconds(chamber, CopyTarget::freshMemoryThreaded);
}

/// Largest distance, per axis, between cv::Stitcher's tile positions and the truth; infinite
/// when it left tiles out. In SCANS mode each camera's R holds an affine transform between the
/// panorama and its tile at the registration scale: the panorama position of the tile's origin
/// is the translation of its inverse, taken relative to tile n - 1 and brought to full scale.
double openCvPositionError(const cv::Stitcher& stitcher, const SyntheticChamber& chamber) {
  const std::size_t tileCount = chamber.layout.grid.tileCount();
  if (stitcher.component().size() != tileCount) {
    return std::numeric_limits<double>::infinity();
  }
  const auto cameras = stitcher.cameras();
  const auto origin = [&](std::size_t t) {
    cv::Mat transform;
    cameras[t].R.convertTo(transform, CV_64F);
    const cv::Mat inverse = transform.inv();
    return cv::Point2d(inverse.at<double>(0, 2), inverse.at<double>(1, 2)) / stitcher.workScale();
  };
  const TilePositions expected = chamber.expectedPositions();
  const cv::Point2d reference = origin(tileCount - 1);
  double error = 0.0;
  for (std::size_t t = 0; t < tileCount; ++t) {
    const cv::Point2d miss = origin(t) - reference - cv::Point2d(expected.at(t));
    error = std::max({error, std::fabs(miss.x), std::fabs(miss.y)});
  }
  return error;
}

/// Variant 0: cv::Stitcher as SCANS mode makes it. Variant 1: SIFT features and a pair
/// confidence of 0.3, which this round, repetitive content needs (ORB finds few corners on the
/// droplets, and the narrow overlaps give few matches per pair).
cv::Ptr<cv::Stitcher> openCvStitcher(int variant) {
  cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::SCANS);
  if (variant == 1) {
    stitcher->setFeaturesFinder(cv::SIFT::create());
    stitcher->setPanoConfidenceThresh(0.3);
  }
  return stitcher;
}

void OpenCvStitcher(benchmark::State& state, std::size_t grid, int variant) {
  const SyntheticChamber& chamber = chamberFor(grid);
  std::vector<cv::Mat> pictures;
  for (const auto& [t, tile] : referenceTiles(chamber)) {
    cv::Mat bytes;
    tile.mat().convertTo(bytes, CV_8U, 255.0);
    cv::Mat colour;
    cv::cvtColor(bytes, colour, cv::COLOR_GRAY2BGR);
    pictures.push_back(colour);
  }
  resetPeakMemory();
  cv::Ptr<cv::Stitcher> stitcher;
  cv::Stitcher::Status status = cv::Stitcher::OK;
  double openCvSeconds = 0.0;
  for (auto _ : state) {
    stitcher = openCvStitcher(variant);
    cv::Mat panorama;
    openCvSeconds = secondsOf([&] { status = stitcher->stitch(pictures, panorama); });
    benchmark::DoNotOptimize(panorama.data);
  }
  state.counters["status"] = static_cast<double>(status);
  state.counters["max_position_error_px"] =
      status == cv::Stitcher::OK ? openCvPositionError(*stitcher, chamber) : std::numeric_limits<double>::infinity();
  state.counters["tiles_used"] = status == cv::Stitcher::OK ? static_cast<double>(stitcher->component().size()) : 0;
  reportProcess(state, chamber);

  // Ours on the same tiles (reference channel only), and on all six channels.
  const ChamberStitcher ours = stitcherFor(chamber);
  const ChannelTiles referenceOnly{{chamber.layout.referenceChannel, referenceTiles(chamber)}};
  // The best of three runs, as the timings of the other benchmarks settle on repetition.
  const auto bestOfThree = [&](const ChannelTiles& tiles) {
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run) {
      best = std::min(best, secondsOf([&] { (void)ours.stitchBestFit(tiles, chamber.layout.grid); }));
    }
    return best;
  };
  const double oursReference = bestOfThree(referenceOnly);
  const double oursAll = bestOfThree(chamber.tiles);
  BestFitCalibrator calibrator;
  require(calibrator.configure(std::make_unique<MatchDetector>(detectorFor(chamber)), ransacFor(chamber)),
          "Calibrator configuration");
  const auto calibration = calibrator.calibrate(referenceTiles(chamber), chamber.layout.grid);
  double oursError = std::numeric_limits<double>::infinity();
  if (calibration && !calibration->nominalFallback) {
    oursError = 0.0;
    for (const auto& [t, p] : chamber.expectedPositions()) {
      const cv::Point2d miss = cv::Point2d(calibration->positions.at(t)) - cv::Point2d(p);
      oursError = std::max({oursError, std::fabs(miss.x), std::fabs(miss.y)});
    }
  }
  state.counters["ours_max_position_error_px"] = oursError;
  state.counters["opencv_s"] = openCvSeconds;
  state.counters["ours_reference_channel_s"] = oursReference;
  state.counters["ours_six_channels_s"] = oursAll;
  state.counters["opencv_over_ours_same_tiles"] = openCvSeconds / oursReference;
  state.counters["opencv_one_channel_over_ours_six"] = openCvSeconds / oursAll;
}

// Benchmarks run grid by grid, so that only one chamber is held at a time.
void registerAll() {
  for (std::size_t grid = 0; grid < std::size(grids); ++grid) {
    const std::string suffix = "/" + std::to_string(grids[grid].columns) + "x" + std::to_string(grids[grid].rows);
    const auto add = [&](const std::string& name, void (*run)(benchmark::State&, std::size_t)) {
      benchmark::RegisterBenchmark((name + suffix).c_str(), run, grid)->Unit(benchmark::kMillisecond);
    };
    add("Matching", Matching);
    add("Solving", Solving);
    add("Composing", Composing);
    add("BestFit", BestFit);
    add("CopyFloor", CopyFloor);
    add("CopyFloorFreshMemory", CopyFloorFreshMemory);
    add("CopyFloorFreshMemoryThreaded", CopyFloorFreshMemoryThreaded);
    for (const int variant : {0, 1}) {
      benchmark::RegisterBenchmark(("OpenCvStitcher" + suffix + (variant == 0 ? "/default" : "/sift")).c_str(),
                                   OpenCvStitcher, grid, variant)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Setting the mapping threshold alone would also freeze glibc's trim threshold at its default,
  // and the matcher's buffers would go back to the system and fault in again on every call: the
  // benchmark would time page faults. The programs' own set-up keeps them.
  Ondara::LibUtils::keepImageMemoryInProcess();
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
