#pragma once

#include <boost/optional.hpp>

#include <array>
#include <cstddef>

namespace Ondara::Pondrel {

/// The values of Pondrel's command line; the int options keep their initial values unless given.
struct PondrelOptions {
  static constexpr std::size_t channelCount = 6;

  int optics = 67700;
  int tray = 12845;
  int focus = 200;
  int gain = 100;
  /// The exposure in ms of channel 1 to 6 (index 0 to 5); empty when not given.
  std::array<boost::optional<int>, channelCount> exposures;
  bool doubleScan = false;
  bool ignoreCalib = false;
  bool boost = false;
};

}  // namespace Ondara::Pondrel
