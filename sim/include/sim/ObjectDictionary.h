#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace Ondara::Sim {

/// A board's numbered objects: a 24-bit address and a 32-bit value with an access right.
/// Not synchronised: its board uses it under the board's lock.
class ObjectDictionary {
 public:
  enum class Access { read, write, readWrite };

  void define(std::uint32_t address, Access access, std::uint32_t value = 0);
  /// count objects at base, base + stride, ...
  void defineFamily(std::uint32_t base, std::uint32_t count, std::uint32_t stride, Access access,
                    std::uint32_t value = 0);

  bool contains(std::uint32_t address) const;
  /// What a read request gets: nothing when the object does not exist or cannot be read.
  std::optional<std::uint32_t> read(std::uint32_t address) const;
  /// What a write request does: false when the object does not exist or cannot be written.
  bool write(std::uint32_t address, std::uint32_t value);

  /// The board's own access, whatever the access right: nothing when the object does not exist.
  std::optional<std::uint32_t> value(std::uint32_t address) const;
  /// Sets an existing object's value from the board's side; false when it does not exist.
  bool set(std::uint32_t address, std::uint32_t value);

 private:
  struct Object {
    Access access;
    std::uint32_t value;
  };
  std::map<std::uint32_t, Object> objects;
};

}  // namespace Ondara::Sim
