#pragma once

#include "single_tile/PondrelSettings.h"

#include <controller/IVolpiControl.h>

#include <tl/expected.hpp>

#include <string>

namespace Ondara::Pondrel {

/// Checks the heat foil until it is within its working band: a failed reading ends the wait with
/// its text, a foil still warming up is logged and checked again after the check interval, and
/// after the wait limit the wait gives up.
[[nodiscard]] tl::expected<void, std::wstring> waitForStableHeatfoil(LibKelvoController::IVolpiControl& scanDevice,
                                                                     const PondrelSettings& settings = {});

}  // namespace Ondara::Pondrel
