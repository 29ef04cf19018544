#pragma once

#include "sim/BoardFrame.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::Sim::TestSupport {

/// A bare serial client on the driver's side of a simulated board's line.
class RawLineClient {
 public:
  explicit RawLineClient(const std::string& path);
  ~RawLineClient();
  RawLineClient(const RawLineClient&) = delete;
  RawLineClient& operator=(const RawLineClient&) = delete;

  void send(const std::vector<std::uint8_t>& bytes);
  void send(const BoardFrame& frame) { send(frame.encode()); }
  /// Up to count bytes, whatever came within the time.
  std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// The next reply frame, decoded (nothing when none came or its CRC is wrong).
  std::optional<BoardFrame> receiveFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// Sends the frame and gives the reply frame; throws when none comes.
  BoardFrame exchange(const BoardFrame& frame);
  /// True once the board has hung the line up.
  bool hungUp(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int descriptor;
  std::vector<std::uint8_t> pending;
};

BoardFrame request(std::uint8_t functionCode, std::uint32_t address, std::uint32_t value = 0);

}  // namespace Ondara::Sim::TestSupport
