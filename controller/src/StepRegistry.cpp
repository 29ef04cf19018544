/*
 * Keeps one process-wide table of step names with a running flag, guarded by one mutex; mark adds
 * entries, clear only lowers their flag, and none is ever removed. Names are hashed with FNV-1a
 * over their UTF-16 code units, low byte first, so a name hashes the same whether wchar_t holds 16
 * or 32 bits.
 */
#include "controller/StepRegistry.h"

#include <cstdint>

namespace Ondara::LibKelvoController {

namespace {

constexpr std::uint64_t fnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t fnvPrime = 1099511628211ULL;

void hashByte(std::uint64_t& hash, std::uint8_t byte) {
  hash ^= byte;
  hash *= fnvPrime;
}

void hashCodeUnit(std::uint64_t& hash, std::uint16_t unit) {
  hashByte(hash, static_cast<std::uint8_t>(unit & 0xFFU));
  hashByte(hash, static_cast<std::uint8_t>(unit >> 8U));
}

}  // namespace

StepRegistry& StepRegistry::instance() {
  static StepRegistry registry;
  return registry;
}

std::size_t StepRegistry::NameHash::operator()(const std::wstring& name) const {
  std::uint64_t hash = fnvOffsetBasis;
  for (const wchar_t character : name) {
    const auto code = static_cast<std::uint32_t>(character);
    if (code < 0x10000U) {
      hashCodeUnit(hash, static_cast<std::uint16_t>(code));
    } else {
      // A code point beyond the basic plane is two UTF-16 code units (a surrogate pair).
      const std::uint32_t offset = code - 0x10000U;
      // For example U+1F600 gives offset 0xF600, hence the units 0xD83D and 0xDE00.
      hashCodeUnit(hash, static_cast<std::uint16_t>(0xD800U + (offset >> 10U)));
      hashCodeUnit(hash, static_cast<std::uint16_t>(0xDC00U + (offset & 0x3FFU)));
    }
  }
  return static_cast<std::size_t>(hash);
}

bool StepRegistry::mark(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(mutex);
  // emplace leaves an existing entry alone, so only the first mark of a name returns true, even
  // after clear has lowered its flag.
  return steps.emplace(name, true).second;
}

void StepRegistry::clear(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(mutex);
  const auto found = steps.find(name);
  if (found != steps.end() && found->second) found->second = false;
}

bool StepRegistry::isRunning(const std::wstring& name) const {
  std::lock_guard<std::mutex> guard(mutex);
  const auto found = steps.find(name);
  return found != steps.end() && found->second;
}

}  // namespace Ondara::LibKelvoController
