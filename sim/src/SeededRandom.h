#pragma once

#include <cstdint>

namespace Ondara::Sim {

/// A small reproducible generator (SplitMix64): the same seed gives the same numbers on every
/// platform and standard library, which the simulated instrument's reproducibility rests on.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  /// Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  /// Uniform in [low, high).
  double uniform(double low, double high) { return low + (high - low) * uniform(); }

  /// A seed derived from a base seed and a number, for streams that must not overlap.
  static std::uint64_t derive(std::uint64_t seed, std::uint64_t number) {
    SeededRandom mixer(seed ^ (number * 0xD1B54A32D192ED03ull));
    return mixer.next();
  }

 private:
  std::uint64_t state;
};

}  // namespace Ondara::Sim
