#pragma once

#include "single_tile/PondrelOptions.h"

#include <hal/AcquisitionSequence.h>

#include <tl/expected.hpp>

#include <string>

namespace Ondara::Pondrel {

/// Checks the options in the tool's order (the exposures channel by channel, the gain, that one
/// exposure is given, the focus) and builds the capture plan: one entry per channel given, in
/// channel order, each with its one unsplit exposure. The first failing check's text is the error.
[[nodiscard]] tl::expected<LibKelvoController::AcquisitionSequence, std::wstring> checkOptions(
    const PondrelOptions& options);

}  // namespace Ondara::Pondrel
