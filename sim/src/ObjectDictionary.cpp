/*
 * Keeps one access mode and 32-bit value per address. read and write honour the access mode, while
 * value and set reach any defined object regardless of it; none of them creates objects, which
 * only define and defineFamily do.
 */
#include "sim/ObjectDictionary.h"

namespace Ondara::Sim {

void ObjectDictionary::define(std::uint32_t address, Access access, std::uint32_t value) {
  // Redefining an address replaces both its access mode and its value.
  objects[address] = Object{access, value};
}

void ObjectDictionary::defineFamily(std::uint32_t base, std::uint32_t count, std::uint32_t stride, Access access,
                                    std::uint32_t value) {
  // Addresses are base + i × stride in unsigned 32-bit arithmetic, e.g. base 0x100, count 3 and
  // stride 4 give 0x100, 0x104 and 0x108; a count of 0 defines nothing.
  for (std::uint32_t i = 0; i < count; ++i) define(base + i * stride, access, value);
}

bool ObjectDictionary::contains(std::uint32_t address) const { return objects.count(address) != 0; }

std::optional<std::uint32_t> ObjectDictionary::read(std::uint32_t address) const {
  const auto found = objects.find(address);
  if (found == objects.end() || found->second.access == Access::write) return std::nullopt;
  return found->second.value;
}

bool ObjectDictionary::write(std::uint32_t address, std::uint32_t value) {
  const auto found = objects.find(address);
  if (found == objects.end() || found->second.access == Access::read) return false;
  found->second.value = value;
  return true;
}

std::optional<std::uint32_t> ObjectDictionary::value(std::uint32_t address) const {
  const auto found = objects.find(address);
  if (found == objects.end()) return std::nullopt;
  return found->second.value;
}

bool ObjectDictionary::set(std::uint32_t address, std::uint32_t value) {
  const auto found = objects.find(address);
  if (found == objects.end()) return false;
  found->second.value = value;
  return true;
}

}  // namespace Ondara::Sim
