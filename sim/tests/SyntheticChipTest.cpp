/*
 * Checks SyntheticChip's droplet layout and emission: every droplet lies inside its chamber, and
 * each chamber holds a plausible count. All 64 six-channel patterns occur, with each channel's
 * positive share near positiveFraction. Equal seeds give equal chips. emissionAt returns zero,
 * oil, negative or droplet values where expected, and renderEmission agrees with emissionAt at
 * pixel centres.
 */
#include "sim/SyntheticChip.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <bitset>
#include <cmath>
#include <set>

namespace Ondara::Sim {
namespace {

TEST(SyntheticChipTest, DropletsFillEveryChamberWithoutLeavingIt) {
  const SyntheticChip chip;
  const auto& settings = chip.settings();
  std::vector<std::size_t> perChamber(settings.rows * settings.columns, 0);
  for (const auto& droplet : chip.droplets()) {
    // Chamber index from offset and pitch: with an offset of 1, a pitch of 5 and x = 7.2,
    // floor(6.2 / 5) gives column 1.
    const double column = std::floor((droplet.xMm - settings.offsetXMm) / settings.wellDistXMm);
    const double row = std::floor((droplet.yMm - settings.offsetYMm) / settings.wellDistYMm);
    ASSERT_GE(column, 0);
    ASSERT_GE(row, 0);
    const double left = settings.offsetXMm + column * settings.wellDistXMm;
    const double top = settings.offsetYMm + row * settings.wellDistYMm;
    // The bounds use the chamber size, not the pitch, so a droplet lying in the gap between
    // chambers fails here.
    EXPECT_GE(droplet.xMm - droplet.radiusMm, left);
    EXPECT_LE(droplet.xMm + droplet.radiusMm, left + settings.wellSizeXMm);
    EXPECT_GE(droplet.yMm - droplet.radiusMm, top);
    EXPECT_LE(droplet.yMm + droplet.radiusMm, top + settings.wellSizeYMm);
    // at() throws for a row or column past the grid, so a droplet beyond the last chamber fails
    // the test.
    ++perChamber.at(static_cast<std::size_t>(row) * settings.columns + static_cast<std::size_t>(column));
  }
  // A 4 × 3 mm chamber at a 0.11 mm hexagonal pitch holds about a thousand droplets.
  for (const std::size_t count : perChamber) {
    // Bounds are loose since the count per chamber depends on the layout, not on an exact number.
    EXPECT_GT(count, 800u);
    EXPECT_LT(count, 1200u);
  }
}

TEST(SyntheticChipTest, DifferentDropletsLightUpInDifferentChannels) {
  const SyntheticChip chip;
  std::set<std::uint8_t> patterns;
  // Counts, per channel, the droplets whose bit for that channel is set.
  std::array<std::size_t, 6> positives{};
  for (const auto& droplet : chip.droplets()) {
    patterns.insert(droplet.positiveChannels);
    for (std::size_t channel = 0; channel < 6; ++channel)
      positives[channel] += (droplet.positiveChannels >> channel) & 1u;
  }
  // Every combination of the six dyes occurs among thousands of droplets.
  EXPECT_EQ(patterns.size(), 64u);
  for (std::size_t channel = 0; channel < 6; ++channel) {
    // Each channel is checked on its own against the same fraction, within 0.03.
    const double share = static_cast<double>(positives[channel]) / chip.droplets().size();
    EXPECT_NEAR(share, chip.settings().positiveFraction, 0.03) << "channel " << channel;
  }
}

TEST(SyntheticChipTest, TheSameSeedBuildsTheSameChip) {
  const SyntheticChip first;
  const SyntheticChip second;
  SyntheticChipSettings other;
  other.seed = 12;
  const SyntheticChip third(other);
  ASSERT_EQ(first.droplets().size(), second.droplets().size());
  for (std::size_t i = 0; i < first.droplets().size(); ++i) {
    EXPECT_EQ(first.droplets()[i].xMm, second.droplets()[i].xMm);
    EXPECT_EQ(first.droplets()[i].positiveChannels, second.droplets()[i].positiveChannels);
  }
  // Only the first droplet's position is compared to show that another seed changes the layout.
  EXPECT_NE(first.droplets()[0].xMm, third.droplets()[0].xMm);
}

TEST(SyntheticChipTest, EmissionIsZeroOutsideChambersAndOilBetweenDroplets) {
  const SyntheticChip chip;
  const auto& settings = chip.settings();
  // Half a millimetre left of the first chamber, where there is no chamber at all.
  EXPECT_EQ(chip.emissionAt(settings.offsetXMm - 0.5, settings.offsetYMm + 1, 0), 0.0f);
  EXPECT_EQ(chip.emissionAt(settings.offsetXMm + settings.wellSizeXMm + 1, settings.offsetYMm + 1, 0), 0.0f);
  // The chamber's corner lies outside every droplet.
  EXPECT_EQ(chip.emissionAt(settings.offsetXMm + 0.001, settings.offsetYMm + 0.001, 2), settings.oilEmission);

  // Index 100 is valid since the first test expects more than 800 droplets per chamber.
  const Droplet& droplet = chip.droplets()[100];
  for (std::size_t channel = 0; channel < 6; ++channel) {
    const bool positive = (droplet.positiveChannels >> channel) & 1u;
    EXPECT_EQ(chip.emissionAt(droplet.xMm, droplet.yMm, channel),
              positive ? droplet.brightness : settings.negativeEmission);
  }
  // A channel past the six dyes emits nothing, even at a droplet's centre.
  EXPECT_EQ(chip.emissionAt(droplet.xMm, droplet.yMm, 6), 0.0f);
}

TEST(SyntheticChipTest, ARenderedViewHasColumnsAlongXAndRowsAlongY) {
  const SyntheticChip chip;
  constexpr int width = 400;
  constexpr int height = 300;
  constexpr double pixel = 0.0024;
  const double centreX = 12.3;
  const double centreY = 21.7;
  const std::size_t channel = 3;
  // The arguments are the view's centre in mm, its size in pixels, the pixel size in mm and the
  // channel; the result is one float per pixel.
  const cv::Mat view = chip.renderEmission(centreX, centreY, width, height, pixel, channel);
  ASSERT_EQ(view.type(), CV_32FC1);

  // Every pixel whose centre lies clearly inside or outside each droplet shows the emission at
  // its centre; pixels on an outline may go either way.
  std::size_t compared = 0;
  // A step of 7 samples 43 rows by 58 columns, 2494 pixels in all.
  for (int row = 0; row < height; row += 7) {
    for (int column = 0; column < width; column += 7) {
      // The centre of pixel column 0 lies at centreX − 200 × 0.0024 + 0.0012 = centreX − 0.4788
      // mm.
      const double x = centreX - width * pixel / 2 + (column + 0.5) * pixel;
      const double y = centreY - height * pixel / 2 + (row + 0.5) * pixel;
      bool onOutline = false;
      for (const auto& droplet : chip.droplets()) {
        const double distance = std::hypot(x - droplet.xMm, y - droplet.yMm);
        // A band of 1.5 pixels (0.0036 mm) on either side of any outline is excluded, since
        // coverage there may tip a pixel either way.
        onOutline = onOutline || std::abs(distance - droplet.radiusMm) < 1.5 * pixel;
      }
      if (onOutline) continue;
      // Exact equality: the renderer must give each pixel the emission at its centre.
      EXPECT_EQ(view.at<float>(row, column), chip.emissionAt(x, y, channel)) << "row " << row << " column " << column;
      ++compared;
    }
  }
  // At most 994 of the 2494 samples may be skipped as lying on an outline.
  EXPECT_GT(compared, 1500u);
}

TEST(SyntheticChipTest, AViewBetweenTheChambersIsDark) {
  const SyntheticChip chip;
  const auto& settings = chip.settings();
  // Midway across the gap between the first and second chamber columns.
  const double between = settings.offsetXMm + settings.wellSizeXMm + (settings.wellDistXMm - settings.wellSizeXMm) / 2;
  // The view covers 640 × 0.0024 = 1.536 mm by 1.2288 mm, and all of it must fall outside the
  // chambers.
  const cv::Mat view = chip.renderEmission(between, settings.offsetYMm + 1.5, 640, 512, 0.0024, 0);
  EXPECT_EQ(cv::countNonZero(view), 0);
}

}  // namespace
}  // namespace Ondara::Sim
