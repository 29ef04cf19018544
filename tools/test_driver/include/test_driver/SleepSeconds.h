#pragma once

#include <chrono>
#include <cstdint>

namespace Ondara::TestDriver {

/// The deadline n whole seconds after now on the steady clock; the largest time value when that
/// would overflow.
std::chrono::steady_clock::time_point secondsFrom(std::chrono::steady_clock::time_point now, std::uint64_t seconds);

/// Blocks the calling thread until n whole seconds have passed on the steady clock.
void sleepSeconds(std::uint64_t seconds);

}  // namespace Ondara::TestDriver
