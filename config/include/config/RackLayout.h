#pragma once

#include <cstdint>
#include <optional>

namespace Ondara::LibKelvoController {

/// The chip holder's grid of chambers as a plate layout gives it (millimetres, counts, minutes).
struct RackLayout {
  double offsetXMm{};
  double offsetYMm{};
  std::uint64_t nofWellsX{};
  std::uint64_t nofWellsY{};
  double wellSizeXMm{};
  double wellSizeYMm{};
  double wellDistXMm{};
  double wellDistYMm{};
  std::optional<std::int64_t> dropletMotionWaitInMinutes;
};

}  // namespace Ondara::LibKelvoController
