#include "hal/SerialPort.h"

#include "hal/SerialPortName.h"
#include "libutils/StopToken.h"
#include "libutils/Text.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

namespace Ondara::LibKelvoController {

namespace asio = boost::asio;
namespace Log = LibUtils::Log;
using Bytes = std::vector<std::uint8_t>;
using Result = tl::expected<Bytes, std::wstring>;

namespace {

const wchar_t* const timeoutText = L"Timeout, didn't receive any response";
const wchar_t* const destroyedText = L"The serial port has been closed";
const wchar_t* const closedText = L"Write failed because the port is closed";
const wchar_t* const lineFullText = L"Write failed: the line took no more data before the deadline";
constexpr std::size_t writeChunkSize = 20;
constexpr std::size_t flushOverflow = 1000;

std::wstring systemErrorText(const boost::system::error_code& error) {
  return LibUtils::toWStringLenient(error.message());
}

}  // namespace

int getFunctionCode(const Bytes& bytes) { return bytes.empty() ? 0 : bytes.front() >> 4; }

std::uint8_t getReplyCode(const Bytes& bytes) {
  return bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes.front() & 0x0F);
}

std::wstring toHexString(const Bytes& bytes) {
  std::wstring text = L"0x";
  text.reserve(3 + 2 * bytes.size());
  for (const std::uint8_t byte : bytes) text += LibUtils::hexDigits(byte, 2);
  text += L'\n';
  return text;
}

SerialPort::SerialPort(std::string portName, std::wstring wideName, Log::channel logChannel,
                       ReplyTimeout defaultTimeout, SerialPortSettings settings)
    : defaultTimeout(defaultTimeout),
      settings(settings),
      keepRunning(asio::make_work_guard(ioContext)),
      port(ioContext),
      portName(std::move(portName)),
      wideName(std::move(wideName)),
      logChannel(logChannel) {}

tl::expected<std::unique_ptr<SerialPort>, std::wstring> SerialPort::create(
    std::string portName, Log::channel logChannel, ReplyTimeout defaultTimeout, unsigned baudRate, int flowControl,
    int parity, int stopBits, unsigned characterSize, SerialPortSettings settings) {
  std::wstring wideName;
  try {
    wideName = LibUtils::toWString(portName);
  } catch (const std::range_error&) {
    return tl::make_unexpected(std::wstring(L"Failed to init the serial port (name is not UTF-8)"));
  }
  const std::wstring initFailure = L"Failed to init the serial port " + wideName;

  std::unique_ptr<SerialPort> serial(
      new SerialPort(std::move(portName), wideName, logChannel, defaultTimeout, settings));
  boost::system::error_code error;
  serial->port.open(resolveSerialPortName(serial->portName), error);
  if (error) return tl::make_unexpected(initFailure);
  if (!serial->configureLine(baudRate, flowControl, parity, stopBits, characterSize)) {
    return tl::make_unexpected(initFailure);
  }

  serial->start();
  if (auto flushed = serial->flush(settings.openFlushTime); !flushed) {
    return tl::make_unexpected(L"Failed to flush serial port: " + flushed.error());
  }
  serial->log(L"serial port created", Log::debug);
  return serial;
}

tl::expected<void, std::wstring> SerialPort::configureLine(unsigned baudRate, int flowControl, int parity, int stopBits,
                                                           unsigned characterSize) {
  const int device = port.native_handle();
  // Keep other programs off the line while we own it, as the boards' driver does on Windows.
  if (::ioctl(device, TIOCEXCL) != 0) return tl::make_unexpected(std::wstring(L"exclusive access"));
  // Frames carry any byte value: no echo, no canonical mode, no translation, no flow control.
  termios line{};
  if (::tcgetattr(device, &line) != 0) return tl::make_unexpected(std::wstring(L"tcgetattr"));
  ::cfmakeraw(&line);
  line.c_cflag |= CLOCAL | CREAD;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  if (::tcsetattr(device, TCSANOW, &line) != 0) return tl::make_unexpected(std::wstring(L"tcsetattr"));
  // Writes wait for room with a deadline of their own (poll), never inside the write call.
  const int flags = ::fcntl(device, F_GETFL);
  if (flags < 0 || ::fcntl(device, F_SETFL, flags | O_NONBLOCK) != 0) {
    return tl::make_unexpected(std::wstring(L"fcntl"));
  }

  try {
    boost::system::error_code error;
    port.set_option(asio::serial_port_base::baud_rate(baudRate), error);
    if (!error) {
      port.set_option(
          asio::serial_port_base::flow_control(static_cast<asio::serial_port_base::flow_control::type>(flowControl)),
          error);
    }
    if (!error) {
      port.set_option(asio::serial_port_base::parity(static_cast<asio::serial_port_base::parity::type>(parity)), error);
    }
    if (!error) {
      port.set_option(asio::serial_port_base::stop_bits(static_cast<asio::serial_port_base::stop_bits::type>(stopBits)),
                      error);
    }
    if (!error) port.set_option(asio::serial_port_base::character_size(characterSize), error);
    if (error) return tl::make_unexpected(systemErrorText(error));
  } catch (const std::exception&) {
    // The option types refuse values outside their enumerations by throwing.
    return tl::make_unexpected(std::wstring(L"set_option"));
  }
  return {};
}

void SerialPort::start() {
  // The first read is started before the thread, so the descriptor's state is settled before any
  // other thread writes.
  descriptor = port.native_handle();
  startRead();
  // The context ends by running out of work (see the destructor), not through the stop token.
  ioThread = LibUtils::OwnedThread([this](const LibUtils::StopToken&) {
    ioThreadId.store(std::this_thread::get_id());
    ioContext.run();
  });
}

SerialPort::~SerialPort() {
  log(L"killing serial port " + wideName, Log::debug);
  {
    // Waits for a write in progress, which ends by its deadline at the latest.
    std::lock_guard<std::mutex> guard(writeLock);
    writesClosed = true;
  }
  if (ioThread.joinable()) {
    asio::post(ioContext, [this] { shutDownOnIoThread(); });
    // The context runs out of work once the read has ended and the last timer has gone.
    keepRunning.reset();
    ioThread.join();
  } else if (port.is_open()) {
    boost::system::error_code ignored;
    port.close(ignored);
  }
  log(L"serial port killed " + wideName, Log::debug);
}

void SerialPort::shutDownOnIoThread() {
  std::lock_guard<std::mutex> guard(lock);
  lineClosed = destroyedText;
  boost::system::error_code ignored;
  port.cancel(ignored);
  port.close(ignored);
  failAllLocked(destroyedText);
}

tl::expected<void, std::wstring> SerialPort::sendRequest(const Bytes& frame, FrameIncomplete isIncomplete,
                                                         ReplyHandler onReply, std::optional<ReplyTimeout> timeout) {
  const auto functionCode = static_cast<std::uint8_t>(getFunctionCode(frame));
  awaitLateReply(functionCode);
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(defaultTimeout);
  const std::uint64_t id = addRequest(functionCode, std::move(isIncomplete), std::move(onReply), timeout);
  bool late = false;
  auto written = writeBefore(frame, deadline, late);
  // A line that stayed full: the request's own time-out, due now, ends it with its time-out text.
  if (!written && !late) withdraw(id, written.error());
  return written;
}

void SerialPort::awaitLateReply(std::uint8_t functionCode) {
  // A handler on the I/O thread holds the lock: nothing could arrive while it waited.
  if (functionCode == 0 || std::this_thread::get_id() == ioThreadId.load()) return;
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto owed = std::find_if(lateReplies.begin(), lateReplies.end(), [functionCode, now](const LateReply& late) {
      return late.functionCode == functionCode && late.expiresAt > now;
    });
    if (owed == lateReplies.end()) return;
    // A copy: the entry goes while we wait.
    const auto until = owed->expiresAt;
    lateReplyGone.wait_until(guard, until);
  }
}

std::size_t SerialPort::pendingRequests() const {
  std::lock_guard<std::mutex> guard(lock);
  return pending.size();
}

void SerialPort::registerRequest(std::uint8_t functionCode, FrameIncomplete isIncomplete, ReplyHandler onReply,
                                 std::optional<ReplyTimeout> timeout) {
  addRequest(functionCode, std::move(isIncomplete), std::move(onReply), timeout);
}

std::uint64_t SerialPort::addRequest(std::uint8_t functionCode, FrameIncomplete isIncomplete, ReplyHandler onReply,
                                     std::optional<ReplyTimeout> timeout) {
  // A reply handler registering a follow-up request runs on the I/O thread under the lock already.
  std::unique_lock<std::mutex> guard(lock, std::defer_lock);
  const bool fromHandler = std::this_thread::get_id() == ioThreadId.load() && inDelivery;
  if (!fromHandler) guard.lock();

  const std::uint64_t id = nextRequestId++;
  if (lineClosed) {
    // Nothing more can come; bytes that came before the line ended may still be this request's
    // reply (a board that answers, then hangs up). Otherwise the request ends at once, still on
    // the I/O thread.
    pending.push_back(PendingRequest{id, functionCode, std::move(isIncomplete), nullptr, std::move(onReply), false});
    asio::post(ioContext, [this, id, reason = *lineClosed] {
      std::lock_guard<std::mutex> lateGuard(lock);
      dispatchIfCompleteLocked();
      const auto left = std::find_if(pending.begin(), pending.end(),
                                     [id](const PendingRequest& request) { return request.id == id; });
      if (left != pending.end()) deliverLocked(extractLocked(left), tl::make_unexpected(reason));
    });
    return id;
  }

  auto timer = std::make_unique<asio::steady_timer>(ioContext);
  const auto now = asio::steady_timer::clock_type::now();
  const auto wait = timeout.value_or(defaultTimeout);
  const auto room = asio::steady_timer::clock_type::time_point::max() - now;
  timer->expires_at(wait >= room ? asio::steady_timer::clock_type::time_point::max() : now + wait);
  timer->async_wait([this, id](const boost::system::error_code& error) {
    if (error != asio::error::operation_aborted) onTimeout(id);
  });
  pending.push_back(
      PendingRequest{id, functionCode, std::move(isIncomplete), std::move(timer), std::move(onReply), false});

  if (!received.empty()) {
    if (const auto target = findTargetLocked(); target && !target->request->isIncomplete(received)) {
      asio::post(ioContext, [this] {
        std::lock_guard<std::mutex> lateGuard(lock);
        dispatchIfCompleteLocked();
      });
    }
  }
  return id;
}

void SerialPort::withdraw(std::uint64_t id, std::wstring error) {
  asio::post(ioContext, [this, id, error = std::move(error)] {
    std::lock_guard<std::mutex> guard(lock);
    const auto found =
        std::find_if(pending.begin(), pending.end(), [id](const PendingRequest& request) { return request.id == id; });
    if (found != pending.end()) deliverLocked(extractLocked(found), tl::make_unexpected(error));
  });
}

tl::expected<void, std::wstring> SerialPort::write(const Bytes& bytes) {
  bool late = false;
  return writeBefore(bytes, std::chrono::steady_clock::now() + defaultTimeout, late);
}

tl::expected<void, std::wstring> SerialPort::writeBefore(const Bytes& bytes,
                                                         std::chrono::steady_clock::time_point deadline, bool& late) {
  // Only the write lock: the I/O thread must stay free to read, dispatch and end requests by
  // their time-outs while a write waits for room on the line.
  std::lock_guard<std::mutex> guard(writeLock);
  if (writesClosed || descriptor < 0) return tl::make_unexpected(std::wstring(closedText));
  LibUtils::sleepFor(settings.writePause);
  if (bytes.empty()) return tl::make_unexpected(std::wstring(L"Empty buffer"));

  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t chunk = std::min(writeChunkSize, bytes.size() - written);
    const auto count = writeChunk(bytes.data() + written, chunk, deadline, late);
    if (!count) return tl::make_unexpected(count.error());
    written += *count;
    if (*count < chunk) return tl::make_unexpected(L"Could only write" + std::to_wstring(written));
  }
  log(L"wrote: " + toHexString(bytes), Log::debug);
  return {};
}

tl::expected<std::size_t, std::wstring> SerialPort::writeChunk(const std::uint8_t* bytes, std::size_t count,
                                                               std::chrono::steady_clock::time_point deadline,
                                                               bool& late) {
  // One write call per chunk, as on the instrument; waiting for room happens in poll, so that the
  // deadline holds however long the line stays full.
  for (;;) {
    const ssize_t written = ::write(descriptor, bytes, count);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return tl::make_unexpected(L"Write failed: " + LibUtils::toWStringLenient(std::strerror(errno)));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      return tl::make_unexpected(std::wstring(lineFullText));
    }
    pollfd room{descriptor, POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) {
      return tl::make_unexpected(L"Write failed: " + LibUtils::toWStringLenient(std::strerror(errno)));
    }
  }
}

tl::expected<void, std::wstring> SerialPort::flush(ReplyTimeout timeout) {
  auto promise = std::make_shared<std::promise<tl::expected<void, std::wstring>>>();
  auto future = promise->get_future();
  registerRequest(
      0, [](const Bytes& bytes) { return bytes.size() < flushOverflow; },
      [promise](Result result) {
        if (result) {
          promise->set_value(tl::make_unexpected(std::wstring(L"This shouldn't happen")));
        } else if (result.error() == timeoutText) {
          promise->set_value({});
        } else {
          promise->set_value(tl::make_unexpected(result.error()));
        }
      },
      timeout);
  return future.get();
}

void SerialPort::startRead() {
  port.async_read_some(asio::buffer(&readByte, 1),
                       [this](const boost::system::error_code& error, std::size_t count) { onRead(error, count); });
}

void SerialPort::onRead(const boost::system::error_code& error, std::size_t count) {
  if (error) {
    endReading(L"Reading from the serial port failed: " + systemErrorText(error));
    return;
  }
  if (count == 1) {
    std::lock_guard<std::mutex> guard(lock);
    received.push_back(readByte);
    dispatchIfCompleteLocked();
    dropOverflowLocked();
    ++takenIn;
  }
  startRead();
}

void SerialPort::endReading(std::wstring reason) {
  std::lock_guard<std::mutex> guard(lock);
  // When the port is being destroyed the read ends because of that; keep that reason.
  if (!lineClosed) lineClosed = std::move(reason);
  forgetLateRepliesLocked();
  // The requests waiting now had no complete reply in what came; what came stays for requests
  // registered later.
  while (!pending.empty()) deliverLocked(extractLocked(pending.begin()), tl::make_unexpected(*lineClosed));
}

void SerialPort::onTimeout(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(lock);
  const auto expired =
      std::find_if(pending.begin(), pending.end(), [id](const PendingRequest& request) { return request.id == id; });
  // Completed already (by a reply whose dispatch raced the expiry): nothing more to do.
  if (expired == pending.end()) return;
  bool replyBegun = false;
  if (!received.empty()) {
    if (const auto target = findTargetLocked(); target && target->request == expired) {
      // The reply has begun. A reader that ran late finds the reply's first bytes and the time-out
      // due together; throwing the beginning away would leave the rest to run into the next reply.
      // So the rest is waited for once more, for the grace of a late reply.
      if (!target->mismatch && expired->functionCode != 0 && !expired->extended &&
          settings.lateReplyGrace.count() > 0) {
        expired->extended = true;
        expired->timer->expires_after(settings.lateReplyGrace);
        expired->timer->async_wait([this, id](const boost::system::error_code& error) {
          if (error != asio::error::operation_aborted) onTimeout(id);
        });
        return;
      }
      // Bytes on their way to the expired request are the rest of its lost reply.
      log(L"Throwing away these data: " + toHexString(received), Log::warn);
      received.clear();
      replyBegun = true;
    }
  }
  // The board may still answer; its answer must not be taken for that of a later request.
  if (expired->functionCode != 0 && !replyBegun && settings.lateReplyGrace.count() > 0) {
    lateReplies.push_back(LateReply{expired->functionCode, expired->isIncomplete,
                                    std::chrono::steady_clock::now() + settings.lateReplyGrace});
  }
  deliverLocked(extractLocked(expired), tl::make_unexpected(std::wstring(timeoutText)));
}

std::optional<SerialPort::Target> SerialPort::findTargetLocked() {
  if (pending.empty() || received.empty()) return std::nullopt;
  const int functionCode = getFunctionCode(received);
  if (functionCode != 0) {
    for (auto request = pending.end(); request != pending.begin();) {
      --request;
      if (request->functionCode == functionCode) return Target{request, false};
    }
  }
  for (auto request = pending.end(); request != pending.begin();) {
    --request;
    if (request->functionCode == 0) return Target{request, false};
  }
  return Target{std::prev(pending.end()), functionCode != 0};
}

std::list<SerialPort::LateReply>::iterator SerialPort::findLateReplyLocked() {
  const auto now = std::chrono::steady_clock::now();
  lateReplies.remove_if([now](const LateReply& late) { return late.expiresAt <= now; });
  const int functionCode = getFunctionCode(received);
  if (received.empty() || functionCode == 0) return lateReplies.end();
  return std::find_if(lateReplies.begin(), lateReplies.end(),
                      [functionCode](const LateReply& late) { return late.functionCode == functionCode; });
}

void SerialPort::forgetLateRepliesLocked() {
  lateReplies.clear();
  lateReplyGone.notify_all();
}

void SerialPort::dispatchIfCompleteLocked() {
  if (const auto late = findLateReplyLocked(); late != lateReplies.end()) {
    if (late->isIncomplete(received)) return;
    log(L"Throwing away these data: " + toHexString(received), Log::warn);
    received.clear();
    lateReplies.erase(late);
    lateReplyGone.notify_all();
    return;
  }
  const auto target = findTargetLocked();
  if (!target || target->request->isIncomplete(received)) return;

  log(L"Received: " + toHexString(received), Log::debug);
  Bytes bytes;
  bytes.swap(received);
  PendingRequest request = extractLocked(target->request);
  if (target->mismatch) {
    std::wstring error = L"The message received is not matching the function code: expected: " +
                         std::to_wstring(request.functionCode) + L", received: " +
                         std::to_wstring(getFunctionCode(bytes)) + L", the received frame is: " + toHexString(bytes);
    deliverLocked(std::move(request), tl::make_unexpected(std::move(error)));
  } else {
    deliverLocked(std::move(request), std::move(bytes));
  }
}

void SerialPort::dropOverflowLocked() {
  if (received.size() < settings.receiveLimit) return;
  log(L"Throwing away these data: " + toHexString(received), Log::warn);
  received.clear();
}

SerialPort::PendingRequest SerialPort::extractLocked(PendingList::iterator request) {
  PendingRequest extracted = std::move(*request);
  pending.erase(request);
  if (extracted.timer) extracted.timer->cancel();
  return extracted;
}

void SerialPort::deliverLocked(PendingRequest request, Result result) {
  struct DeliveryFlag {
    bool& flag;
    bool previous;
    explicit DeliveryFlag(bool& flag) : flag(flag), previous(flag) { flag = true; }
    ~DeliveryFlag() { flag = previous; }
  } flag(inDelivery);
  request.onReply(std::move(result));
}

void SerialPort::failAllLocked(const std::wstring& reason) {
  received.clear();
  forgetLateRepliesLocked();
  while (!pending.empty()) deliverLocked(extractLocked(pending.begin()), tl::make_unexpected(reason));
}

void SerialPort::log(const std::wstring& message, Log::severity_level severity) const {
  Log::log(message, severity, logChannel);
}

}  // namespace Ondara::LibKelvoController
