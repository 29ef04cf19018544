#pragma once

#include <chrono>

namespace Ondara::LibUtils {

/// Sleeps at least this long, measured on the steady clock (a plain sleep may wake early on a
/// signal or follow the system clock). For pauses only: a wait for a condition or one that a stop
/// must cut short goes through a condition or an OwnedThread's StopToken instead.
void sleepFor(std::chrono::steady_clock::duration duration);

}  // namespace Ondara::LibUtils
