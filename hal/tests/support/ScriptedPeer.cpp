/*
 * Drives the master side of a pseudo-terminal whose slave path the driver opens. send writes bytes
 * and adds them to a running count that waitUntilTakenIn compares against the port's own count.
 * receive polls the master descriptor and buffers what the driver wrote, and bytes beyond the
 * asked-for count stay buffered for the next call.
 */
#include "ScriptedPeer.h"

#include <poll.h>

#include <stdexcept>

#include "PortTestSupport.h"

namespace Ondara::TestSupport {

ScriptedPeer::ScriptedPeer() {
  auto opened = Sim::PseudoTerminal::open();
  if (!opened) throw std::runtime_error("no pseudo-terminal");
  terminal = std::move(*opened);
}

void ScriptedPeer::send(const std::vector<std::uint8_t>& bytes) {
  if (!terminal->write(bytes)) throw std::runtime_error("peer write failed");
  // The count grows only after a write that succeeded; a failed write throws before it.
  sent += bytes.size();
}

std::vector<std::uint8_t> ScriptedPeer::receive(std::size_t count, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pending.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The loop also ends when the deadline has passed or when poll reports nothing readable or an
    // error; what came so far is returned either way.
    if (left.count() <= 0) break;
    pollfd readable{terminal->masterDescriptor(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    const auto bytes = terminal->readAvailable();
    pending.insert(pending.end(), bytes.begin(), bytes.end());
  }
  const std::size_t taken = std::min(count, pending.size());
  // With five bytes pending and a count of 3, the first three are returned and the other two stay
  // pending.
  std::vector<std::uint8_t> result(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  return result;
}

// Uses the polling waitUntil with its default bound of ten seconds.
bool ScriptedPeer::waitUntilTakenIn(const LibKelvoController::SerialPort& port) const {
  // The port counts each byte once it has matched it against its requests.
  return waitUntil([&] { return port.bytesTakenIn() >= sent; });
}

}  // namespace Ondara::TestSupport
