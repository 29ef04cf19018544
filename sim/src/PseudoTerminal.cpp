/*
 * Wraps a POSIX pseudo-terminal for a simulated serial device. The simulator writes to and reads
 * from the non-blocking master, while the slave, named by path, is also held open here so that its
 * unread input can be counted and its output suspended. close drops only the master; the held
 * slave stays open until destruction.
 */
#include "sim/PseudoTerminal.h"

#include "libutils/Text.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Ondara::Sim {

namespace {

std::wstring systemError(const char* what) {
  return LibUtils::toWStringLenient(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

tl::expected<std::unique_ptr<PseudoTerminal>, std::wstring> PseudoTerminal::open() {
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  ::cfsetspeed(&raw, B115200);
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, &raw, nullptr) != 0) return tl::make_unexpected(systemError("openpty"));
  const int flags = ::fcntl(master, F_GETFL);
  // On any fcntl failure both descriptors are closed before the error is returned, since no object
  // exists yet to own them.
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
    const auto error = systemError("fcntl");
    ::close(master);
    ::close(slave);
    return tl::make_unexpected(error);
  }
  return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(master, slave, name));
}

PseudoTerminal::PseudoTerminal(int master, int slave, std::string path)
    : master(master), heldSlave(slave), path(std::move(path)) {}

PseudoTerminal::~PseudoTerminal() {
  close();
  if (heldSlave >= 0) ::close(heldSlave);
}

bool PseudoTerminal::write(const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  // Partial writes resume where the previous one stopped; if the master is already closed, the
  // call returns false.
  while (master >= 0 && written < bytes.size()) {
    const ssize_t count = ::write(master, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && errno == EAGAIN) {
      pollfd room{master, POLLOUT, 0};
      // With the master full, the call waits up to one second for room; a timeout or poll error
      // returns false, and some bytes may already have been written.
      if (::poll(&room, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return master >= 0;
}

std::vector<std::uint8_t> PseudoTerminal::readAvailable() {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[256];
  while (master >= 0) {
    // Non-blocking reads drain everything pending in 256-byte chunks and stop at EAGAIN, end of
    // file or any other error.
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count > 0) {
      bytes.insert(bytes.end(), buffer, buffer + count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return bytes;
}

std::size_t PseudoTerminal::unreadBySlave() const {
  // Bytes written here reach the slave's input queue through the kernel's flip buffer, a moment
  // later; a poll of the slave moves them there first, so that the count below holds them.
  pollfd input{heldSlave, POLLIN, 0};
  if (heldSlave >= 0) (void)::poll(&input, 1, 0);
  int queued = 0;
  // A missing slave, a failed ioctl or a negative count all report 0.
  if (heldSlave < 0 || ::ioctl(heldSlave, FIONREAD, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

void PseudoTerminal::holdDriverWrites() {
  // TCOOFF suspends output written to the slave until output is resumed.
  if (heldSlave >= 0) ::tcflow(heldSlave, TCOOFF);
}

void PseudoTerminal::close() {
  if (master >= 0) ::close(master);
  master = -1;
}

}  // namespace Ondara::Sim
