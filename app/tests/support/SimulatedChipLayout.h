#pragma once

#include <string>

namespace Ondara::TestSupport {

/// The plate layout of the simulated instrument's chip (its chambers where the simulated camera
/// draws them), as a client sends it.
std::string simulatedChipLayoutText();

}  // namespace Ondara::TestSupport
