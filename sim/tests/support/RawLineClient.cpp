/*
 * Drives a simulated board's serial line from the driver's side. The device is opened non-blocking
 * and switched to raw mode. receive polls and reads in chunks until it holds the requested number
 * of bytes or the deadline passes. Bytes beyond the request stay in pending for the next call.
 * Frame helpers build on this: receiveFrame decodes exactly one frame's worth, exchange pairs a
 * send with that receive, and hungUp watches for end of file.
 */
#include "RawLineClient.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace Ondara::Sim::TestSupport {

// O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK keeps
// open and read from waiting; waiting is left to poll.
RawLineClient::RawLineClient(const std::string& path)
    : descriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (descriptor < 0) throw std::runtime_error("cannot open " + path);
  // Raw mode turns off echo, line editing and character translation, so frame bytes pass unchanged
  // both ways.
  termios line{};
  ::tcgetattr(descriptor, &line);
  ::cfmakeraw(&line);
  ::tcsetattr(descriptor, TCSANOW, &line);
}

RawLineClient::~RawLineClient() { ::close(descriptor); }

void RawLineClient::send(const std::vector<std::uint8_t>& bytes) {
  // A partial write, or a failed one (−1, for instance when the non-blocking line is full),
  // throws.
  if (::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("short write");
  }
}

// Each read takes up to 256 bytes, which may be more than count; the surplus is kept in pending.
std::vector<std::uint8_t> RawLineClient::receive(std::size_t count, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pending.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The remaining time is recomputed each pass, so the whole call is bounded by one deadline.
    if (left.count() <= 0) break;
    pollfd readable{descriptor, POLLIN, 0};
    // A timeout or a poll error ends the wait with whatever has arrived so far.
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buffer[256];
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    // A read of zero is end of file; the board has hung up.
    if (got <= 0) break;
    pending.insert(pending.end(), buffer, buffer + got);
  }
  const std::size_t taken = std::min(count, pending.size());
  std::vector<std::uint8_t> bytes(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  return bytes;
}

std::optional<BoardFrame> RawLineClient::receiveFrame(std::chrono::milliseconds timeout) {
  // At most BoardFrame::size bytes are handed to decode, so bytes of a following frame stay
  // pending.
  return BoardFrame::decode(receive(BoardFrame::size, timeout));
}

BoardFrame RawLineClient::exchange(const BoardFrame& frame) {
  send(frame);
  auto reply = receiveFrame();
  if (!reply) throw std::runtime_error("no reply");
  return *reply;
}

// A byte that arrives instead of the hang-up is consumed and discarded, and the call returns
// false; a timeout also gives false.
bool RawLineClient::hungUp(std::chrono::milliseconds timeout) {
  pollfd readable{descriptor, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return false;
  std::uint8_t byte = 0;
  return ::read(descriptor, &byte, 1) == 0;
}

// Builds a request frame; fields other than these three keep BoardFrame's defaults.
BoardFrame request(std::uint8_t functionCode, std::uint32_t address, std::uint32_t value) {
  BoardFrame frame;
  frame.functionCode = functionCode;
  frame.address = address;
  frame.value = value;
  return frame;
}

}  // namespace Ondara::Sim::TestSupport
