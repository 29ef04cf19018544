/*
 * Talks to the MCU1 over a serial port. Each request builds a frame, records the send time, waits
 * for the reply, and decodes the reply code into a payload or an error text. Requests that share a
 * function-code slot are serialized by a mutex for that slot. A failed exchange is retried through
 * a recovery pass only when the caller gives a retry description. Actions must first obtain a
 * claim before they are sent. close runs once: it stops emissions under asyncLock, wakes waiting
 * threads, shuts down, and stops the keep-alive task and the workers, and the destructor then
 * drops the port.
 */
#include "Mcu1ControlImpl.h"

#include "hal/Mcu1ErrorCode.h"
#include "libutils/ChannelLogger.h"

#include <chrono>

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu1};

// These message values arrive in bytes 4-7 of an abort reply or a refused request and are compared
// as whole 32-bit values.
constexpr std::uint32_t abortDone = 0x10020002;
constexpr std::uint32_t nothingToAbort = 0x10020001;
constexpr std::uint32_t invalidFunctionCode = 1;
constexpr std::uint32_t functionCodeNotAllowed = 2;
constexpr std::uint32_t notACommandObject = 0x10013;

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// Gives steady-clock time as a count of 100 ns ticks, so the last send time can be kept as a plain
// integer with store and load.
std::int64_t steadyTicks() {
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The range from first to first + count must lie inside the frame. The callers read bytes 4-7 only
// after decodeReply has turned away frames shorter than McuFrame::size.
std::uint32_t bigEndianValue(const std::vector<std::uint8_t>& frame, std::size_t first, std::size_t count) {
  return bytesToInteger(std::vector<std::uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(first),
                                                  frame.begin() + static_cast<std::ptrdiff_t>(first + count)),
                        true);
}

}  // namespace

// The configuration starts as a default-constructed object held behind a shared pointer to const.
Mcu1Control::Mcu1Control(std::unique_ptr<SerialPort> port, LibKelvoController::Mcu1Control* owner,
                         Mcu1ControlSettings settings)
    : settings(settings),
      port(std::move(port)),
      owner(owner),
      configuration(std::make_shared<const Mcu1Configuration>()) {}

void Mcu1Control::close() {
  {
    // From now on no signal goes out: the owner is on its way out, and a slot must not find it
    // half destroyed. Threads waiting for an outcome end here.
    std::lock_guard<std::mutex> guard(asyncLock);
    // A second call, such as the destructor's after the owner has already called close, returns
    // here.
    if (closing) return;
    closing = true;
    emissions->refuse();
    // Nothing is reported from now on, so an action that has ended keeps no claim: the shut-down
    // below may park.
    if (endedActionClaim) releaseActionLocked(*endedActionClaim);
  }
  logger(L"~Mcu1Control", Log::debug);
  // The notify comes after asyncLock is released, so woken threads can take the lock at once and
  // see closing set.
  asyncChanged.notify_all();
  // A failed shutdown is only logged, and the keep-alive task and the workers are stopped either
  // way.
  if (auto shutDown = shutdown(); !shutDown) logger(shutDown.error(), Log::error);
  stopKeepAliveTask();
  workers.stopAll();
}

Mcu1Control::~Mcu1Control() {
  close();
  // The port completes its pending requests while it goes; their handlers may still use us.
  port.reset();
}

void Mcu1Control::markSent() { lastSend.store(steadyTicks()); }

std::chrono::steady_clock::duration Mcu1Control::sinceLastSend() const {
  // Turns the tick difference back into steady_clock's own duration type.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ticks(steadyTicks() - lastSend.load()));
}

tl::expected<void, std::wstring> Mcu1Control::sendFrame(McuFunctionCode functionCode, std::uint32_t address,
                                                        ReplyHandler onReply, const ValueBytes& value,
                                                        Timeout timeout) {
  const auto frame = McuFrame::build(static_cast<std::uint8_t>(functionCode), address, value);
  // The send time is marked before the port is asked, so sinceLastSend counts from the last
  // attempt, whether or not the write succeeded.
  markSent();
  return port->sendRequest(frame, &McuFrame::isIncomplete, std::move(onReply), timeout);
}

tl::expected<Mcu1Control::Payload, std::wstring> Mcu1Control::request(McuFunctionCode functionCode,
                                                                      std::uint32_t address, const ValueBytes& value,
                                                                      Timeout timeout,
                                                                      std::optional<std::wstring> retryDescription) {
  const Exchange request{functionCode, address, value, timeout};
  auto outcome = exchange(request);
  // Without a retry description, the first error is returned unchanged.
  if (!outcome && retryDescription) return recoverFrameError(outcome.error(), request, *retryDescription);
  return outcome;
}

tl::expected<Mcu1Control::Payload, std::wstring> Mcu1Control::exchange(const Exchange& exchange) {
  // The port hands a reply to a pending request of its function code; with one request per code
  // on the line, that is always the request it answers.
  std::lock_guard<std::mutex> guard(exchangeLocks[static_cast<std::size_t>(exchange.functionCode) & 0x0F]);
  return executeSynchronously([this, &exchange](FramePromise promise) {
    // A failed write reaches the handler too, so its result adds nothing here.
    (void)sendFrame(
        exchange.functionCode, exchange.address,
        [this, promise](FrameResult result) { onReply(std::move(result), *promise); }, exchange.value,
        exchange.timeout);
  });
}

void Mcu1Control::onReply(FrameResult result, std::promise<FrameResult>& promise) {
  // A port error passes through as it is, and only a received frame is decoded.
  promise.set_value(result ? decodeReply(*result) : std::move(result));
}

tl::expected<Mcu1Control::Payload, std::wstring> Mcu1Control::recoverFrameError(const std::wstring& error,
                                                                                const Exchange& exchange,
                                                                                const std::wstring& retryDescription) {
  const FrameRecovery recovery{settings.recoveryPause,
                               settings.recoveryFlush,
                               logger,
                               Log::debug,
                               Log::debug,
                               Log::debug,
                               L"Gogo gadgeto retry " + retryDescription};
  // The call is written as this->exchange because the parameter named exchange hides the member
  // function.
  return retryAfterRecovery(error, *port, recovery, [this, &exchange] { return this->exchange(exchange); });
}

tl::expected<Mcu1Control::Payload, std::wstring> Mcu1Control::readObject(Mcu1Object object,
                                                                         const std::wstring& description,
                                                                         std::uint32_t index) {
  // Object reads pass std::nullopt as the timeout and are retried after recovery under the name
  // "read data".
  auto payload = request(FunctionCode::read, address(object) + index, McuFrame::toValueBytes(0), std::nullopt,
                         std::wstring(L"read data"));
  if (!payload) return tl::make_unexpected(description + payload.error());
  return payload;
}

tl::expected<void, std::wstring> Mcu1Control::writeObject(Mcu1Object object, const std::uint8_t& value,
                                                          const std::wstring& description, std::uint32_t index) {
  // The byte is widened to 32 bits before the write, so 0xFF goes out as 255.
  const std::uint32_t extended = value;
  return writeObject(object, extended, description, index);
}

tl::expected<void, std::wstring> Mcu1Control::writeObject(Mcu1Object object, const std::uint32_t& value,
                                                          const std::wstring& description, std::uint32_t index) {
  auto written = request(FunctionCode::write, address(object) + index, McuFrame::toValueBytes(value), std::nullopt,
                         std::wstring(L"write data"));
  if (!written) return tl::make_unexpected(description + written.error());
  return {};
}

tl::expected<void, std::wstring> Mcu1Control::executeAction(Mcu1ActionId action, const std::wstring& description,
                                                            Timeout timeout,
                                                            std::optional<std::wstring> retryDescription) {
  // A refused claim stops the action before anything is sent. Otherwise claim stays in scope until
  // runAction returns.
  const auto claim = claimAction();
  if (!claim) return tl::make_unexpected(description + claim.error());
  return runAction(action, description, timeout, std::move(retryDescription));
}

tl::expected<void, std::wstring> Mcu1Control::runAction(Mcu1ActionId action, const std::wstring& description,
                                                        Timeout timeout, std::optional<std::wstring> retryDescription) {
  // The action id is sent as the single-byte value, addressed to the action handler object.
  auto done = request(FunctionCode::executeAction, address(Mcu1Object::actionHandler),
                      McuFrame::toValueBytes(static_cast<std::uint8_t>(action)), timeout, std::move(retryDescription));
  if (!done) return tl::make_unexpected(description + done.error());
  return {};
}

tl::expected<void, std::wstring> Mcu1Control::abort() {
  // Abort goes to address 0 with a zero value and a std::nullopt timeout, and it is retried after
  // recovery under the name "abort action".
  auto aborted =
      request(FunctionCode::abortAction, 0, McuFrame::toValueBytes(0), std::nullopt, std::wstring(L"abort action"));
  if (!aborted) return tl::make_unexpected(aborted.error());
  // The warning is logged only after the board accepts the abort. "Nothing to abort" comes back
  // from decodeSuccessWithMessage as an error, so that case returns earlier.
  logger(L"Aborting current action", Log::warn);
  return {};
}

tl::expected<Mcu1Control::Payload, std::wstring> Mcu1Control::decodeReply(const Payload& frame) {
  if (frame.size() < McuFrame::size) {
    return tl::make_unexpected(L"The reply is shorter than a frame: " + toHexString(frame));
  }
  if (auto crc = checkFrameCrc(frame); !crc) {
    logger(L"Data with the wrong checksum: " + toHexString(frame), Log::error);
    return tl::make_unexpected(crc.error());
  }
  const auto replyCode = getReplyCode(frame);
  const auto functionCode = getFunctionCode(frame);
  // Every listed case returns, so the last line is reached only by a value outside these cases.
  switch (static_cast<ReplyCode>(replyCode)) {
    case ReplyCode::SuccessWithData:
    case ReplyCode::DataReply: return McuFrame::payload(frame);
    case ReplyCode::Success: return Payload{};
    case ReplyCode::SuccessWithMessage: return decodeSuccessWithMessage(frame);
    case ReplyCode::NoSuccessWithData: return tl::make_unexpected(describeMcu1Error(frame[4], frame[5]));
    case ReplyCode::NoSuccessWithoutMessage: return tl::make_unexpected(std::wstring(L"No success without message"));
    case ReplyCode::NoSuccessWithMessage: return decodeNoSuccessWithMessage(frame);
    case ReplyCode::Busy: return tl::make_unexpected(std::wstring(L"System is busy running an action"));
    case ReplyCode::ResetFrame:
      // A reset frame is the expected answer only to a reset request, and it carries no payload.
      if (functionCode == static_cast<int>(FunctionCode::reset)) return Payload{};
      return tl::make_unexpected(std::wstring(L"Unexpected reset frame!"));
    case ReplyCode::ComError: catchSecondComErrorFrame(); return tl::make_unexpected(std::wstring(L"COM Error"));
  }
  return tl::make_unexpected(L"Success code unknow: " + std::to_wstring(replyCode));
}

tl::expected<Mcu1Control::Payload, std::wstring> Mcu1Control::decodeSuccessWithMessage(const Payload& frame) {
  // Only an abort reply may carry a success message, and its 32-bit value in bytes 4-7 tells a
  // finished abort apart from nothing to abort.
  if (getFunctionCode(frame) != static_cast<int>(FunctionCode::abortAction)) {
    return tl::make_unexpected(std::wstring(L"Returned a SuccessWithMessage with wrong function code"));
  }
  switch (bigEndianValue(frame, 4, 4)) {
    case abortDone: return Payload{};
    case nothingToAbort: return tl::make_unexpected(std::wstring(L"Nothing to abort"));
    default: return tl::make_unexpected(std::wstring(L"Unexpected message with the SuccessWithMessage function code"));
  }
}

tl::expected<Mcu1Control::Payload, std::wstring> Mcu1Control::decodeNoSuccessWithMessage(const Payload& frame) {
  // The message value fills bytes 4-7 like the SuccessWithMessage values: two bytes could not hold
  // "not a command object" (0x10013).
  switch (bigEndianValue(frame, 4, 4)) {
    case invalidFunctionCode: return tl::make_unexpected(std::wstring(L"Invalid function code"));
    case functionCodeNotAllowed: return tl::make_unexpected(std::wstring(L"Function code not allowed in that role"));
    case notACommandObject: return tl::make_unexpected(std::wstring(L"Not a command object"));
    default: return tl::make_unexpected(std::wstring(L"Unexpected message with the NoSuccessWithMessage"));
  }
}

void Mcu1Control::catchSecondComErrorFrame() {
  // The board follows a ComError reply with a second frame; swallow it so that it cannot be taken
  // for the reply of the next request. We run inside the port's reply handler here.
  logger(L"trying to catch the second COM error message", Log::debug);
  // The catcher is registered for FunctionCode::any and waits up to comErrorCatchTime. It only
  // logs a failure, and a frame it does catch is dropped.
  port->registerRequest(
      static_cast<std::uint8_t>(FunctionCode::any), &McuFrame::isIncomplete,
      [](FrameResult result) {
        if (!result) logger(L"Failed to catch the second COM error message: " + result.error(), Log::warn);
      },
      settings.comErrorCatchTime);
}

}  // namespace Ondara::LibKelvoController::Impl
