#include "ScriptedPeer.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace Ondara::TestSupport {

ScriptedPeer::ScriptedPeer() {
  auto opened = Sim::PseudoTerminal::open();
  if (!opened) throw std::runtime_error("no pseudo-terminal");
  terminal = std::move(*opened);
}

void ScriptedPeer::send(const std::vector<std::uint8_t>& bytes) {
  if (!terminal->write(bytes)) throw std::runtime_error("peer write failed");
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

void ScriptedPeer::waitUntilDrained() const {
  using namespace std::chrono_literals;
  // Every read the driver makes on the line is a file access: wait for those events instead of
  // polling the queue. The watch is in place before the first look, so no read goes unseen.
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (events < 0) throw std::runtime_error("no inotify");
  if (::inotify_add_watch(events, path().c_str(), IN_ACCESS) < 0) {
    ::close(events);
    throw std::runtime_error("cannot watch the line");
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (terminal->unreadBySlave() > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{events, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    alignas(inotify_event) char buffer[4096];
    while (::read(events, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(events);
}

}  // namespace Ondara::TestSupport
