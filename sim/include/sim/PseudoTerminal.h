#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ondara::Sim {

/// A pseudo-terminal pair. The simulated device owns the master side; a driver opens the slave
/// path like any serial device. The pair is raw from the start (no echo, no translation), and the
/// slave stays held open here so the master never reads EIO before the driver has opened it.
class PseudoTerminal {
 public:
  [[nodiscard]] static tl::expected<std::unique_ptr<PseudoTerminal>, std::wstring> open();
  ~PseudoTerminal();

  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return path; }
  /// The non-blocking master descriptor, or -1 once the line has been closed.
  int masterDescriptor() const { return master; }
  bool isOpen() const { return master >= 0; }

  /// Writes all bytes (waiting up to a second for room); false when the line is closed or stuck.
  bool write(const std::vector<std::uint8_t>& bytes);
  /// Reads what is available without waiting.
  std::vector<std::uint8_t> readAvailable();
  /// Hangs the line up: the driver's reads end and its writes fail.
  void close();
  /// Stops the driver's output as a flow-control stop would: its writes find no room, while what
  /// was sent to it stays readable. Hanging up then fails a write that waits.
  void holdDriverWrites();
  /// Bytes written here that the slave side has not read yet.
  std::size_t unreadBySlave() const;

 private:
  PseudoTerminal(int master, int slave, std::string path);

  int master;
  int heldSlave;
  std::string path;
};

}  // namespace Ondara::Sim
