#pragma once

#include <atomic>
#include <boost/core/noncopyable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "hal/Mcu2Command.h"
#include "hal/Mcu2ControlSettings.h"
#include "hal/McuFrame.h"
#include "hal/McuFunctionCode.h"
#include "hal/SerialPort.h"

namespace Ondara::LibKelvoController {

/// The part of the MCU2 board driver that owns the serial line and the MCU2 command lock and runs
/// one request/reply exchange with the board: it builds the frame, waits for the reply, decodes it
/// and recovers once from a failed exchange.
///
/// None of the exchange operations takes the command lock; their callers hold it.
class IMcu2SerialBase : private boost::noncopyable {
 public:
  using Payload = std::vector<std::uint8_t>;
  using ValueBytes = McuFrame::ValueBytes;
  /// Empty: the port's default reply time-out.
  using Timeout = std::optional<ReplyTimeout>;

  /// Takes the port over.
  IMcu2SerialBase(std::unique_ptr<SerialPort> port, Mcu2ControlSettings timing);
  virtual ~IMcu2SerialBase();

 protected:
  /// Hands the frame to the port, which writes it and later calls onReply exactly once.
  [[nodiscard]] tl::expected<void, std::wstring> sendFrame(McuFunctionCode functionCode, std::uint32_t command,
                                                           const ValueBytes& value, ReplyHandler onReply,
                                                           Timeout timeout);
  /// One exchange with at most one recovery; the reply's payload (four bytes after a reply with
  /// data, none after a plain success) or the error text.
  [[nodiscard]] tl::expected<Payload, std::wstring> executeCommand(McuFunctionCode functionCode, std::uint32_t command,
                                                                   const ValueBytes& value, Timeout timeout);
  /// Reads command + index; an error is the description followed by the error text.
  [[nodiscard]] tl::expected<Payload, std::wstring> readCommand(Mcu2Command command, const std::wstring& description,
                                                                std::int32_t index = 0, Timeout timeout = std::nullopt);
  /// Writes a byte, sent zero-extended, to command + index.
  [[nodiscard]] tl::expected<void, std::wstring> writeCommand(Mcu2Command command, std::uint8_t value,
                                                              const std::wstring& description, std::int32_t index = 0,
                                                              Timeout timeout = std::nullopt);
  /// Writes a 32-bit value to command + index.
  [[nodiscard]] tl::expected<void, std::wstring> writeCommand(Mcu2Command command, std::int32_t value,
                                                              const std::wstring& description, std::int32_t index = 0,
                                                              Timeout timeout = std::nullopt);
  /// Checks the CRC and turns the reply code into a payload or an error text.
  [[nodiscard]] tl::expected<Payload, std::wstring> decodeReply(const std::vector<std::uint8_t>& frame) const;

  /// Takes the command lock for an operation. Callers waiting here go before the monitor's next
  /// poll, so a board that keeps every poll long cannot starve them.
  std::unique_lock<std::mutex> lockForCommand();
  /// True while some caller waits in lockForCommand.
  bool callersWaiting() const { return waitingCallers.load() > 0; }

  const Mcu2ControlSettings timing;
  std::unique_ptr<SerialPort> port;
  /// The MCU2 command lock: one hardware operation or one monitor poll at a time.
  std::mutex lock;

 private:
  struct Request {
    McuFunctionCode functionCode;
    std::uint32_t command;
    ValueBytes value;
    Timeout timeout;
  };

  [[nodiscard]] tl::expected<Payload, std::wstring> exchange(const Request& request);
  [[nodiscard]] tl::expected<Payload, std::wstring> recoverFrameError(const std::wstring& error,
                                                                      const Request& request);

  std::atomic<int> waitingCallers{0};
};

}  // namespace Ondara::LibKelvoController
