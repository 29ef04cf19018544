#pragma once

#include "sim/PseudoTerminal.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// The far end of a serial line under a test's direct control: the test writes exactly the bytes
/// a board would send and reads what the driver wrote.
class ScriptedPeer {
 public:
  ScriptedPeer();

  const std::string& path() const { return terminal->slavePath(); }
  void send(const std::vector<std::uint8_t>& bytes);
  /// Reads until count bytes have come or the time is up; returns what came.
  std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void hangUp() { terminal->close(); }
  /// Waits (at most 5 s) until the driver has read every byte sent. A serial port reads one byte
  /// at a time and takes each in before it reads the next: by then all but the last are in its
  /// buffer, and the read of the last has returned (its handler runs next on the I/O thread).
  void waitUntilDrained() const;

 private:
  std::unique_ptr<Sim::PseudoTerminal> terminal;
  std::vector<std::uint8_t> pending;
};

}  // namespace Ondara::TestSupport
