#pragma once

#include "hal/SerialPortSettings.h"
#include "libutils/Log.h"
#include "libutils/OwnedThread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ondara::LibKelvoController {

/// True while the bytes received so far do not yet form a whole reply.
using FrameIncomplete = std::function<bool(const std::vector<std::uint8_t>&)>;
/// Receives, exactly once, the bytes of a reply or an error text.
using ReplyHandler = std::function<void(tl::expected<std::vector<std::uint8_t>, std::wstring>)>;
/// Reply time-outs. The instrument's values are whole seconds; the finer unit lets tests shorten them.
using ReplyTimeout = std::chrono::milliseconds;

/// The function code of a frame: the high nibble of its first byte (0 for no bytes).
int getFunctionCode(const std::vector<std::uint8_t>& bytes);
/// The reply code of a frame: the low nibble of its first byte (0 for no bytes).
std::uint8_t getReplyCode(const std::vector<std::uint8_t>& bytes);
/// "0x", then each byte as two lower-case hexadecimal digits, then a line feed.
std::wstring toHexString(const std::vector<std::uint8_t>& bytes);

/// One serial line to a board, with an I/O thread of its own that reads, matches replies to the
/// pending requests, ends unanswered requests after their time-out and runs every reply handler
/// (with the port's lock held).
///
/// Guarantees to its users:
/// - every registered request's handler runs exactly once, on the I/O thread: with a reply, with
///   "Timeout, didn't receive any response", with the function-code mismatch text, with the error
///   of its failed write (`sendRequest`), or with an error when reading has ended for good or the
///   port is destroyed;
/// - a reply goes to the newest pending request with the reply's function code; a frame no such
///   request claims goes to the newest catch-all request (function code 0); failing that, a frame
///   with function code 0 goes to the newest request and any other frame ends the newest request
///   with the mismatch text;
/// - a reply whose first bytes have come when its request's time-out fires is waited for up to
///   `SerialPortSettings::lateReplyGrace` longer, so that a time-out never splits a frame;
/// - a reply that comes late, after its request ended with its time-out, reaches no other request:
///   for `SerialPortSettings::lateReplyGrace` after the time-out the first frame of that function
///   code is dropped, and `sendRequest` of that code waits until it came or the grace passed.
///
/// Writes never hold the lock that reads, dispatches and time-outs take, and a write that the line
/// does not take within its deadline gives up: a board that stops reading delays no reply, no
/// time-out and no other caller beyond that deadline.
class SerialPort {
 public:
  [[nodiscard]] static tl::expected<std::unique_ptr<SerialPort>, std::wstring> create(
      std::string portName, LibUtils::Log::channel logChannel, ReplyTimeout defaultTimeout, unsigned baudRate,
      int flowControl, int parity, int stopBits, unsigned characterSize, SerialPortSettings settings = {});

  /// Registers the request under the frame's function code, then writes the frame, giving up when
  /// the line takes no more bytes until the request's time-out. When the write fails at once
  /// (closed port, device error) the request is withdrawn and its handler receives the same error
  /// as the result; when the line stays full, the request ends with its time-out like one whose
  /// reply never came.
  [[nodiscard]] tl::expected<void, std::wstring> sendRequest(const std::vector<std::uint8_t>& frame,
                                                             FrameIncomplete isIncomplete, ReplyHandler onReply,
                                                             std::optional<ReplyTimeout> timeout = std::nullopt);

  /// Registers a request without writing anything; function code 0 takes any frame. May be called
  /// from inside a reply handler.
  void registerRequest(std::uint8_t functionCode, FrameIncomplete isIncomplete, ReplyHandler onReply,
                       std::optional<ReplyTimeout> timeout = std::nullopt);

  /// Writes the bytes whole, after the write pause; gives up when the line takes no more bytes
  /// within the default reply time-out. Must not be called from a reply handler.
  [[nodiscard]] tl::expected<void, std::wstring> write(const std::vector<std::uint8_t>& bytes);

  /// Drops every byte that arrives within the time-out. Fails when 1000 bytes or more arrive in
  /// that time. Blocks; must not be called from a reply handler.
  [[nodiscard]] tl::expected<void, std::wstring> flush(ReplyTimeout timeout);

  /// How many bytes the I/O thread has taken in from the line since the port was opened; a byte
  /// counts once it has been matched against the pending requests (or dropped).
  std::uint64_t bytesTakenIn() const { return takenIn.load(); }
  /// How many requests wait for their reply or time-out now.
  std::size_t pendingRequests() const;

  /// Ends every pending request with an error, closes the device and joins the I/O thread.
  ~SerialPort();

  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  SerialPort(SerialPort&&) = delete;
  SerialPort& operator=(SerialPort&&) = delete;

 private:
  struct PendingRequest {
    std::uint64_t id;
    std::uint8_t functionCode;
    FrameIncomplete isIncomplete;
    std::unique_ptr<boost::asio::steady_timer> timer;
    ReplyHandler onReply;
    /// The time-out found the reply begun and gave it the late-reply grace to end.
    bool extended = false;
  };
  using PendingList = std::list<PendingRequest>;
  /// The reply still owed to a request that ended with its time-out.
  struct LateReply {
    std::uint8_t functionCode;
    FrameIncomplete isIncomplete;
    std::chrono::steady_clock::time_point expiresAt;
  };
  /// The request that the buffered bytes belong to, and whether they carry a foreign function code.
  struct Target {
    PendingList::iterator request;
    bool mismatch;
  };

  SerialPort(std::string portName, std::wstring wideName, LibUtils::Log::channel logChannel,
             ReplyTimeout defaultTimeout, SerialPortSettings settings);

  [[nodiscard]] tl::expected<void, std::wstring> configureLine(unsigned baudRate, int flowControl, int parity,
                                                               int stopBits, unsigned characterSize);
  void start();
  std::uint64_t addRequest(std::uint8_t functionCode, FrameIncomplete isIncomplete, ReplyHandler onReply,
                           std::optional<ReplyTimeout> timeout);
  void withdraw(std::uint64_t id, std::wstring error);
  /// The write itself; `late` is set when it gave up because the deadline passed.
  [[nodiscard]] tl::expected<void, std::wstring> writeBefore(const std::vector<std::uint8_t>& bytes,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             bool& late);
  [[nodiscard]] tl::expected<std::size_t, std::wstring> writeChunk(const std::uint8_t* bytes, std::size_t count,
                                                                   std::chrono::steady_clock::time_point deadline,
                                                                   bool& late);

  // I/O thread; the functions named *Locked expect the lock to be held.
  void startRead();
  void onRead(const boost::system::error_code& error, std::size_t count);
  void endReading(std::wstring reason);
  void onTimeout(std::uint64_t id);
  /// Waits (at most the grace) until no late reply of the function code is owed any longer.
  void awaitLateReply(std::uint8_t functionCode);
  /// The owed late reply that the buffered bytes are, if any; drops those that expired.
  std::list<LateReply>::iterator findLateReplyLocked();
  /// Drops the owed late replies: nothing more arrives, or the line was emptied.
  void forgetLateRepliesLocked();
  void shutDownOnIoThread();
  std::optional<Target> findTargetLocked();
  void dispatchIfCompleteLocked();
  void dropOverflowLocked();
  PendingRequest extractLocked(PendingList::iterator request);
  void deliverLocked(PendingRequest request, tl::expected<std::vector<std::uint8_t>, std::wstring> result);
  void failAllLocked(const std::wstring& reason);
  void log(const std::wstring& message, LibUtils::Log::severity_level severity) const;

  const ReplyTimeout defaultTimeout;
  const SerialPortSettings settings;
  mutable std::mutex lock;
  boost::asio::io_context ioContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning;
  boost::asio::serial_port port;
  const std::string portName;
  const std::wstring wideName;
  /// The device's descriptor for writes, set before the I/O thread starts.
  int descriptor = -1;
  /// Serialises the writes (whole, paced) and guards writesClosed; never held with `lock`.
  std::mutex writeLock;
  bool writesClosed = false;
  LibUtils::OwnedThread ioThread;
  std::atomic<std::thread::id> ioThreadId{};
  std::uint8_t readByte = 0;
  std::vector<std::uint8_t> received;
  std::atomic<std::uint64_t> takenIn{0};
  PendingList pending;
  std::list<LateReply> lateReplies;
  /// Signalled when an owed late reply has come or is no longer awaited.
  std::condition_variable lateReplyGone;
  const LibUtils::Log::channel logChannel;
  bool inDelivery = false;  // I/O thread only: a reply handler is running under the lock
  std::uint64_t nextRequestId = 1;
  std::optional<std::wstring> lineClosed;  // why every new request fails at once
};

}  // namespace Ondara::LibKelvoController
