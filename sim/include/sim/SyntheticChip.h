#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ondara::Sim {

/// The layout and make-up of the simulated chip, in plate millimetres (x along a row of chambers,
/// y from row to row), as a plate layout describes it.
struct SyntheticChipSettings {
  std::size_t rows = 2;
  std::size_t columns = 3;
  double offsetXMm = 10.0;
  double offsetYMm = 20.0;
  double wellDistXMm = 9.0;
  double wellDistYMm = 9.0;
  double wellSizeXMm = 4.0;
  double wellSizeYMm = 3.0;
  /// Droplets sit on a hexagonal lattice inside each chamber, shifted at random by up to the jitter.
  double dropletDiameterMm = 0.09;
  double dropletPitchMm = 0.11;
  double dropletJitterMm = 0.008;
  /// The share of droplets that hold the dye of a channel; each channel is drawn on its own.
  double positiveFraction = 0.3;
  /// Emission of the oil between the droplets, and of a droplet in a channel whose dye it lacks.
  float oilEmission = 0.04f;
  float negativeEmission = 0.10f;
  /// Emission of a droplet in a channel whose dye it holds, drawn per droplet.
  float minimumBrightness = 0.6f;
  float maximumBrightness = 1.4f;
  std::uint64_t seed = 11;
};

struct Droplet {
  double xMm;
  double yMm;
  double radiusMm;
  float brightness;
  /// Bit c set: the droplet holds the dye of light-engine channel c.
  std::uint8_t positiveChannels;
};

/// A chip of chambers filled with droplets; different droplets light up in different channels.
/// It is built once from its settings and its seed, so every run sees the same chip.
class SyntheticChip {
 public:
  explicit SyntheticChip(SyntheticChipSettings settings = {});

  const SyntheticChipSettings& settings() const { return chipSettings; }
  const std::vector<Droplet>& droplets() const { return allDroplets; }

  /// The emission at one point of the plate in a channel: 0 outside the chambers.
  float emissionAt(double xMm, double yMm, std::size_t channel) const;

  /// The emission seen by a picture of width × height pixels of pixelSizeMm, centred on the plate
  /// point (centreXMm, centreYMm); columns grow with x, rows with y. Single-channel 32-bit float.
  cv::Mat renderEmission(double centreXMm, double centreYMm, int width, int height, double pixelSizeMm,
                         std::size_t channel) const;

 private:
  float dropletEmission(const Droplet& droplet, std::size_t channel) const;

  SyntheticChipSettings chipSettings;
  std::vector<Droplet> allDroplets;
};

}  // namespace Ondara::Sim
