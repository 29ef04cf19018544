#pragma once

#include <chrono>

namespace Ondara::TestSupport {

/// The default reply time-out of the serial ports that tests open to the simulated boards.
///
/// The simulated MCU1 board renders the camera's picture of each flash before it reads its line
/// again, which takes seconds under a sanitizer on a loaded machine. A keep-alive sent meanwhile
/// must not time out: its late reply would then be taken for the end of the scan that is waited
/// for, since the port matches replies by function code. A reply ends the wait at once, so the
/// time-out can stand far from the expected reply time; no test here waits for one to pass.
constexpr std::chrono::seconds simulatedReplyTimeout{30};

}  // namespace Ondara::TestSupport
