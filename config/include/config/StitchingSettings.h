#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// The values of "ImageProcessing.xml": tile geometry and match windows in pixels, the RANSAC
/// values of the tile-position solver, the reference channel and two switches.
struct StitchingSettings {
  std::uint64_t tileWidth{};
  std::uint64_t tileHeight{};
  std::uint64_t overlapVertical{};
  std::uint64_t overlapHorizontal{};
  std::uint64_t refWindowWidth12{};
  std::uint64_t refWindowHeight12{};
  std::uint64_t searchWidth12{};
  std::uint64_t searchHeight12{};
  std::uint64_t refWindowWidthAB{};
  std::uint64_t refWindowHeightAB{};
  std::uint64_t searchWidthAB{};
  std::uint64_t searchHeightAB{};
  std::uint64_t ransacThreshold{};
  double ransacDesiredInlierProbability{};
  double ransacEstimatedInlierRatio{};
  std::uint64_t referenceChannel{};
  bool writeFlatDebugImages{true};
  bool cropStitchedToFinalSize{false};
};

}  // namespace Ondara::LibKelvoController
