#pragma once

#include "hal/Mcu1ControlSettings.h"
#include "hal/Mcu1Defines.h"
#include "hal/McuFrame.h"
#include "hal/McuRequestHelpers.h"
#include "hal/SerialPort.h"

#include <boost/core/noncopyable.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

class Mcu1Control;

namespace Impl {

/// The state and protocol of the MCU1 control. Every operation goes through the request path:
/// build and send a frame, wait for the reply, check and decode it, and recover once from a
/// failure when the request names a retry description.
///
/// It has no lock of its own: requests from several threads (the keep-alive task, callers, the
/// detached threads of moves and scans) share the port, which hands each reply to the pending
/// request with its function code.
class Mcu1Control : public Mcu1Defines, private boost::noncopyable {
 public:
  using Payload = std::vector<std::uint8_t>;
  using ValueBytes = McuFrame::ValueBytes;
  /// Empty: the port's default reply time-out.
  using Timeout = std::optional<ReplyTimeout>;

  /// Takes the port over; sends nothing and starts no thread. The owner is the public control
  /// whose signals the implementation emits; the request path itself emits nothing.
  Mcu1Control(std::unique_ptr<SerialPort> port, LibKelvoController::Mcu1Control* owner, Mcu1ControlSettings settings);
  virtual ~Mcu1Control();

  virtual tl::expected<void, std::wstring> abort();

  // Request path.
  tl::expected<void, std::wstring> sendFrame(McuFunctionCode functionCode, std::uint32_t address, ReplyHandler onReply,
                                             const ValueBytes& value, Timeout timeout);
  tl::expected<Payload, std::wstring> request(McuFunctionCode functionCode, std::uint32_t address,
                                              const ValueBytes& value, Timeout timeout,
                                              std::optional<std::wstring> retryDescription);
  tl::expected<Payload, std::wstring> readObject(Mcu1Object object, const std::wstring& description,
                                                 std::uint32_t index = 0);
  tl::expected<void, std::wstring> writeObject(Mcu1Object object, const std::uint8_t& value,
                                               const std::wstring& description, std::uint32_t index = 0);
  tl::expected<void, std::wstring> writeObject(Mcu1Object object, const std::uint32_t& value,
                                               const std::wstring& description, std::uint32_t index = 0);
  tl::expected<void, std::wstring> executeAction(Mcu1ActionId action, const std::wstring& description,
                                                 Timeout timeout, std::optional<std::wstring> retryDescription);
  /// The port's outcome of one exchange, decoded, into the waiting caller's promise (I/O thread).
  void onReply(FrameResult result, std::promise<FrameResult>& promise);
  /// Checks the CRC and turns the reply code into a payload or an error text (I/O thread).
  tl::expected<Payload, std::wstring> decodeReply(const Payload& frame);

  /// The time of the last frame handed to the port, in 100 ns units of the steady clock.
  std::int64_t lastSendTime() const { return lastSend.load(); }

 private:
  struct Exchange {
    McuFunctionCode functionCode;
    std::uint32_t address;
    ValueBytes value;
    Timeout timeout;
  };

  tl::expected<Payload, std::wstring> exchange(const Exchange& exchange);
  tl::expected<Payload, std::wstring> recoverFrameError(const std::wstring& error, const Exchange& exchange,
                                                        const std::wstring& retryDescription);
  tl::expected<Payload, std::wstring> decodeSuccessWithMessage(const Payload& frame);
  tl::expected<Payload, std::wstring> decodeNoSuccessWithMessage(const Payload& frame);
  void catchSecondComErrorFrame();

  const Mcu1ControlSettings settings;
  std::unique_ptr<SerialPort> port;
  LibKelvoController::Mcu1Control* const owner;
  std::atomic<std::int64_t> lastSend{0};
};

}  // namespace Impl
}  // namespace Ondara::LibKelvoController
