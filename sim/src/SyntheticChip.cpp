/*
 * Builds a reproducible synthetic chip. The constructor seeds a random source and lays droplets in
 * staggered rows inside each chamber of a rows × columns grid, each droplet with a jittered
 * position, a brightness and a random set of positive dye channels. emissionAt and renderEmission
 * then report a channel's emission, either at one point or for every pixel of an image. Outside
 * chambers the emission is zero, in oil it is the oil value, and over a droplet it is that
 * droplet's value.
 */
#include "sim/SyntheticChip.h"

#include "SeededRandom.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace Ondara::Sim {

namespace {

// Channels at or beyond this count emit nothing and are never positive.
constexpr std::size_t dyeChannels = 6;

struct Chamber {
  double x0;
  double y0;
  double x1;
  double y1;
};

// For example, an offset of 1 mm, a distance of 9 mm and a size of 8 mm put column 2 at x from 19
// to 27.
Chamber chamberOf(const SyntheticChipSettings& settings, std::size_t row, std::size_t column) {
  const double x0 = settings.offsetXMm + static_cast<double>(column) * settings.wellDistXMm;
  const double y0 = settings.offsetYMm + static_cast<double>(row) * settings.wellDistYMm;
  return Chamber{x0, y0, x0 + settings.wellSizeXMm, y0 + settings.wellSizeYMm};
}

}  // namespace

SyntheticChip::SyntheticChip(SyntheticChipSettings settings) : chipSettings(settings) {
  // The droplets depend on the seed and on the order of the draws: x, y, brightness, then one draw
  // per channel, for each droplet.
  SeededRandom random(chipSettings.seed);
  const double radius = chipSettings.dropletDiameterMm / 2;
  const double pitch = chipSettings.dropletPitchMm;
  // Rows are √3/2 pitch apart with odd rows shifted half a pitch; for example, a pitch of 0.1 mm
  // gives rows about 0.0866 mm apart.
  const double rowPitch = pitch * std::sqrt(3.0) / 2;
  const double jitter = chipSettings.dropletJitterMm;
  for (std::size_t row = 0; row < chipSettings.rows; ++row) {
    for (std::size_t column = 0; column < chipSettings.columns; ++column) {
      const Chamber chamber = chamberOf(chipSettings, row, column);
      // Whole droplets only: each stays inside the chamber whatever its jitter.
      const double margin = radius + jitter;
      std::size_t line = 0;
      for (double y = chamber.y0 + margin; y <= chamber.y1 - margin; y += rowPitch, ++line) {
        const double shift = (line % 2 == 1) ? pitch / 2 : 0.0;
        for (double x = chamber.x0 + margin + shift; x <= chamber.x1 - margin; x += pitch) {
          Droplet droplet{};
          droplet.xMm = x + random.uniform(-jitter, jitter);
          droplet.yMm = y + random.uniform(-jitter, jitter);
          droplet.radiusMm = radius;
          droplet.brightness =
              static_cast<float>(random.uniform(chipSettings.minimumBrightness, chipSettings.maximumBrightness));
          for (std::size_t channel = 0; channel < dyeChannels; ++channel) {
            // Each channel is positive on its own draw, so with positiveFraction 0.25 a droplet
            // has 1.5 of its 6 channels positive on average. Bit n of positiveChannels stands for
            // channel n.
            if (random.uniform() < chipSettings.positiveFraction) {
              droplet.positiveChannels = static_cast<std::uint8_t>(droplet.positiveChannels | (1u << channel));
            }
          }
          allDroplets.push_back(droplet);
        }
      }
    }
  }
}

float SyntheticChip::dropletEmission(const Droplet& droplet, std::size_t channel) const {
  if (channel >= dyeChannels) return 0.0f;
  return (droplet.positiveChannels >> channel) & 1u ? droplet.brightness : chipSettings.negativeEmission;
}

float SyntheticChip::emissionAt(double xMm, double yMm, std::size_t channel) const {
  if (channel >= dyeChannels) return 0.0f;
  bool inChamber = false;
  for (std::size_t row = 0; row < chipSettings.rows && !inChamber; ++row) {
    for (std::size_t column = 0; column < chipSettings.columns && !inChamber; ++column) {
      const Chamber chamber = chamberOf(chipSettings, row, column);
      // Bounds are half-open, as in renderEmission, so a point on a chamber's right or bottom edge
      // lies outside it.
      inChamber = xMm >= chamber.x0 && xMm < chamber.x1 && yMm >= chamber.y0 && yMm < chamber.y1;
    }
  }
  if (!inChamber) return 0.0f;
  // Every droplet is searched, and the first one in the list that covers the point gives the
  // value.
  for (const auto& droplet : allDroplets) {
    const double dx = xMm - droplet.xMm;
    const double dy = yMm - droplet.yMm;
    if (dx * dx + dy * dy <= droplet.radiusMm * droplet.radiusMm) return dropletEmission(droplet, channel);
  }
  return chipSettings.oilEmission;
}

cv::Mat SyntheticChip::renderEmission(double centreXMm, double centreYMm, int width, int height, double pixelSizeMm,
                                      std::size_t channel) const {
  cv::Mat emission(height, width, CV_32FC1, cv::Scalar(0.0));
  if (channel >= dyeChannels || width <= 0 || height <= 0) return emission;
  // Pixel (c, r) has its centre at x0 + (c + 0.5) × pixel size, y0 + (r + 0.5) × pixel size.
  const double x0 = centreXMm - width * pixelSizeMm / 2;
  const double y0 = centreYMm - height * pixelSizeMm / 2;
  // These lambdas give the fractional pixel index whose centre lies at the coordinate, so ceil
  // gives the first pixel whose centre is at or after it.
  const auto column = [&](double x) { return (x - x0) / pixelSizeMm - 0.5; };
  const auto row = [&](double y) { return (y - y0) / pixelSizeMm - 0.5; };

  for (std::size_t r = 0; r < chipSettings.rows; ++r) {
    for (std::size_t c = 0; c < chipSettings.columns; ++c) {
      const Chamber chamber = chamberOf(chipSettings, r, c);
      // Pixels with centres in [x0, x1) take oil. For example, with the image edge at 0, 0.1 mm
      // pixels and a chamber from 0.23 to 0.57, the indices are 1.8 and 5.2, so pixels 2 to 5,
      // with centres 0.25 to 0.55, are filled.
      const int left = std::max(0, static_cast<int>(std::ceil(column(chamber.x0))));
      const int right = std::min(width, static_cast<int>(std::ceil(column(chamber.x1))));
      const int top = std::max(0, static_cast<int>(std::ceil(row(chamber.y0))));
      const int bottom = std::min(height, static_cast<int>(std::ceil(row(chamber.y1))));
      if (left < right && top < bottom) {
        emission(cv::Rect(left, top, right - left, bottom - top)).setTo(cv::Scalar(chipSettings.oilEmission));
      }
    }
  }

  // A pixel belongs to a droplet when its centre lies inside it, as emissionAt decides.
  for (const auto& droplet : allDroplets) {
    const double px = column(droplet.xMm);
    const double py = row(droplet.yMm);
    const double radiusPx = droplet.radiusMm / pixelSizeMm;
    // Droplets lying wholly outside the image are skipped.
    if (px < -radiusPx - 1 || py < -radiusPx - 1 || px > width + radiusPx || py > height + radiusPx) continue;
    const float value = dropletEmission(droplet, channel);
    const int firstRow = std::max(0, static_cast<int>(std::ceil(py - radiusPx)));
    const int lastRow = std::min(height - 1, static_cast<int>(std::floor(py + radiusPx)));
    for (int r = firstRow; r <= lastRow; ++r) {
      const double dy = r - py;
      // This is half the droplet's chord at this row, so each pixel of the row whose centre lies
      // within the radius is set. Values are set, not added, so a later droplet writes over an
      // earlier one.
      const double half = std::sqrt(std::max(0.0, radiusPx * radiusPx - dy * dy));
      const int first = std::max(0, static_cast<int>(std::ceil(px - half)));
      const int last = std::min(width - 1, static_cast<int>(std::floor(px + half)));
      if (first > last) continue;
      float* pixels = emission.ptr<float>(r);
      std::fill(pixels + first, pixels + last + 1, value);
    }
  }
  return emission;
}

}  // namespace Ondara::Sim
