#include "ScriptedPeer.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace Ondara::TestSupport {

ScriptedPeer::ScriptedPeer() {
  auto opened = Sim::PseudoTerminal::open();
  if (!opened) throw std::runtime_error("no pseudo-terminal");
  terminal = std::move(*opened);
  reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (reads < 0 || ::inotify_add_watch(reads, path().c_str(), IN_ACCESS) < 0) {
    throw std::runtime_error("cannot watch the line");
  }
}

ScriptedPeer::~ScriptedPeer() {
  if (reads >= 0) ::close(reads);
}

void ScriptedPeer::send(const std::vector<std::uint8_t>& bytes) {
  // Reads from now on are reads of these bytes (or of ones before them still unread).
  (void)takeReads();
  if (!terminal->write(bytes)) throw std::runtime_error("peer write failed");
}

bool ScriptedPeer::takeReads() {
  bool any = false;
  alignas(inotify_event) char buffer[4096];
  while (::read(reads, buffer, sizeof buffer) > 0) any = true;
  return any;
}

std::vector<std::uint8_t> ScriptedPeer::receive(std::size_t count, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pending.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{terminal->masterDescriptor(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    const auto bytes = terminal->readAvailable();
    pending.insert(pending.end(), bytes.begin(), bytes.end());
  }
  const std::size_t taken = std::min(count, pending.size());
  std::vector<std::uint8_t> result(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  return result;
}

}  // namespace Ondara::TestSupport

namespace Ondara::TestSupport {

void ScriptedPeer::waitUntilDrained() {
  using namespace std::chrono_literals;
  // The bytes reach the driver's side of the line a moment after they were written, all at once:
  // the line is drained once the driver has read since then and nothing is left unread.
  const auto end = std::chrono::steady_clock::now() + 5s;
  bool read = false;
  for (;;) {
    read = takeReads() || read;
    if (read && terminal->unreadBySlave() == 0) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{reads, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
  // The read of the last byte has returned, but the port may not have taken that byte in yet, and
  // it offers nothing to wait on for that: give its I/O thread a moment.
  std::this_thread::sleep_for(20ms);
}

}  // namespace Ondara::TestSupport
