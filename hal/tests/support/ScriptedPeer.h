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
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& path() const { return terminal->slavePath(); }
  void send(const std::vector<std::uint8_t>& bytes);
  /// Reads until count bytes have come or the time is up; returns what came.
  std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void hangUp() { terminal->close(); }
  /// Waits (at most 5 s) until the driver has read every byte sent. A serial port reads one byte
  /// at a time and takes each in before it reads the next: by then all but the last are in its
  /// buffer, and the read of the last has returned; a short pause lets its handler run.
  void waitUntilDrained();

 private:
  /// Whether the driver has read from the line since the last look.
  bool takeReads();

  std::unique_ptr<Sim::PseudoTerminal> terminal;
  std::vector<std::uint8_t> pending;
  /// Every read the driver makes on the line is a file access, reported here.
  int reads = -1;
};

}  // namespace Ondara::TestSupport
