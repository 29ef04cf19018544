#include "hal/BoardLines.h"
#include "hal/SerialPort.h"
#include "hal/SerialPortName.h"

#include "LogCapture.h"
#include "PortTestSupport.h"
#include "ReplyCollector.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TestSupport::ReplyCollector;
using TestSupport::ScriptedPeer;

using TestSupport::timeoutText;

bool fewerThanTen(const Bytes& bytes) { return bytes.size() < 10; }

// Ten bytes whose first byte is given; the port looks at nothing else.
Bytes replyBytes(std::uint8_t first, std::uint8_t fill = 0x11) {
  Bytes bytes(10, fill);
  bytes[0] = first;
  return bytes;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { port = TestSupport::openPort(peer.path(), 5s); }

  std::shared_ptr<ReplyCollector> expect(std::uint8_t functionCode, std::optional<ReplyTimeout> timeout = {}) {
    auto collector = ReplyCollector::make();
    port->registerRequest(functionCode, fewerThanTen, collector->handler(), timeout);
    return collector;
  }

  /// Returns once every time-out due within `after` from now has fired: the port's time-outs fire
  /// in the order they fall due, and this one's request takes no reply.
  void passTimeoutsDueWithin(ReplyTimeout after) {
    auto barrier = ReplyCollector::make();
    port->registerRequest(
        0, [](const Bytes&) { return true; }, barrier->handler(), after);
    ASSERT_TRUE(barrier->wait());
  }

  // First, so that it outlives the port's I/O thread, which logs.
  TestSupport::LogCapture logs;
  ScriptedPeer peer;
  std::unique_ptr<SerialPort> port;
};

TEST(SerialPortNameTest, NamesResolveToDevices) {
  ::unsetenv("KELVO_COM1");
  ::unsetenv("KELVO_COM2");
  ::setenv("KELVO_COM9", "/dev/pts/77", 1);
  struct Case {
    const char* name;
    const char* device;
  } cases[] = {{"COM1", "/dev/ttyS0"},       {"COM2", "/dev/ttyS1"}, {"COM12", "/dev/ttyS11"}, {"COM9", "/dev/pts/77"},
               {"/dev/pts/3", "/dev/pts/3"}, {"COM", "COM"},         {"COMX", "COMX"},         {"COM0", "COM0"}};
  for (const Case& c : cases) EXPECT_EQ(resolveSerialPortName(c.name), c.device) << c.name;
  ::unsetenv("KELVO_COM9");
}

// A write to a line that stopped draining blocked while it held the port's lock: no time-out could
// fire, and every caller (and the destructor) hung with it.
TEST(SerialPortFullLineTest, RequestOnALineThatStoppedDrainingEndsWithItsTimeout) {
  TestSupport::LogCapture logs;
  ScriptedPeer peer;  // reads nothing
  auto port = TestSupport::openPort(peer.path(), 300ms);
  const Bytes block(4000, 0x55);
  tl::expected<void, std::wstring> written;
  for (int i = 0; i < 1000; ++i) {
    written = port->write(block);
    if (!written && written.error().rfind(L"Write failed", 0) == 0) break;
  }
  ASSERT_FALSE(written) << "the line never filled up";
  EXPECT_EQ(written.error(), L"Write failed: the line took no more data before the deadline");

  // Two requests on the full line, from two threads: each ends with its own time-out.
  auto first = ReplyCollector::make();
  auto second = ReplyCollector::make();
  auto other = std::async(std::launch::async,
                          [&] { return port->sendRequest(replyBytes(0x70), fewerThanTen, second->handler(), 200ms); });
  const auto sent = port->sendRequest(replyBytes(0x60), fewerThanTen, first->handler(), 200ms);
  EXPECT_FALSE(sent);
  EXPECT_FALSE(other.get());
  for (const auto& collector : {first, second}) {
    const auto outcome = collector->wait();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), timeoutText);
    EXPECT_EQ(collector->calls(), 1u);
  }
  port.reset();  // returns: nothing holds the line any more
}

TEST(SerialPortCreateTest, MissingDeviceGivesTheInitText) {
  auto port = openBoardLine("/dev/kelvo-no-such-device", LibUtils::Log::mcu1Frame, 2s, TestSupport::fastPortSettings());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), L"Failed to init the serial port /dev/kelvo-no-such-device");
}

// Settings the line refuses used to escape create as Boost system errors or range errors.
TEST(SerialPortCreateTest, RefusedSettingsAreReturnedAsErrorText) {
  struct Case {
    int flowControl, parity, stopBits;
    unsigned characterSize;
  } cases[] = {{0, 0, 1, 8} /* one and a half stop bits */, {7, 0, 0, 8}, {0, 9, 0, 8}, {0, 0, 0, 3}};
  for (const Case& c : cases) {
    ScriptedPeer peer;
    tl::expected<std::unique_ptr<SerialPort>, std::wstring> port = tl::make_unexpected(std::wstring());
    ASSERT_NO_THROW(port = SerialPort::create(peer.path(), LibUtils::Log::mcu1Frame, 2s, 115200, c.flowControl,
                                              c.parity, c.stopBits, c.characterSize, TestSupport::fastPortSettings()));
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), L"Failed to init the serial port " + std::wstring(peer.path().begin(), peer.path().end()));
  }
}

TEST(SerialPortCreateTest, PortNameFromTheEnvironmentOpensThatDevice) {
  ScriptedPeer peer;
  ::setenv("KELVO_COM42", peer.path().c_str(), 1);
  auto port = openBoardLine("COM42", LibUtils::Log::mcu1Frame, 2s, TestSupport::fastPortSettings());
  ::unsetenv("KELVO_COM42");
  ASSERT_TRUE(port) << std::string(port.error().begin(), port.error().end());
  ASSERT_TRUE((*port)->write({1, 2, 3}));
  EXPECT_EQ(peer.receive(3), (Bytes{1, 2, 3}));
}

TEST_F(SerialPortTest, LineIsRawAndExclusive) {
  const int other = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other < 0) {
    EXPECT_EQ(errno, EBUSY);  // not privileged: exclusive access shows itself
  } else {
    int exclusive = 0;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    termios line{};
    ASSERT_EQ(::tcgetattr(other, &line), 0);
    ::close(other);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
  }

  // Every byte value crosses unchanged both ways (CR, LF, XON, XOFF, ^C, DEL...).
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(port->write(all));
  EXPECT_EQ(peer.receive(all.size()), all);

  auto collector = ReplyCollector::make();
  port->registerRequest(
      0, [](const Bytes& bytes) { return bytes.size() < 256; }, collector->handler());
  peer.send(all);
  const auto outcome = collector->wait();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, all);
}

struct MatchingCase {
  const char* name;
  std::vector<std::uint8_t> pending;  // function codes, oldest first
  std::uint8_t replyFirstByte;
  std::size_t receiver;  // index into pending
  bool mismatch;
};

TEST(SerialPortMatchingTest, ReplyGoesToItsRequest) {
  const MatchingCase cases[] = {
      {"single request", {6}, 0x61, 0, false},
      {"older request of the reply's code", {6, 7}, 0x62, 0, false},
      // The reply of a long action must not be lost because newer requests are pending.
      {"oldest of three", {10, 6, 7}, 0xA2, 0, false},
      {"newest of two with the same code", {6, 6}, 0x61, 1, false},
      {"function code 0 goes to the newest", {6, 7}, 0x05, 1, false},
      {"unmatched code ends the newest", {6, 7}, 0x32, 1, true},
      {"catch-all takes what nobody claims", {0, 6}, 0x32, 0, false},
      {"a request of its code beats the catch-all", {6, 0}, 0x61, 0, false},
  };
  for (const MatchingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    auto port = TestSupport::openPort(peer.path(), 5s);
    std::vector<std::shared_ptr<ReplyCollector>> collectors;
    for (const std::uint8_t code : c.pending) {
      collectors.push_back(ReplyCollector::make());
      port->registerRequest(code, fewerThanTen, collectors.back()->handler());
    }
    const Bytes reply = replyBytes(c.replyFirstByte);
    peer.send(reply);

    const auto outcome = collectors[c.receiver]->wait();
    ASSERT_TRUE(outcome);
    if (c.mismatch) {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error(), L"The message received is not matching the function code: expected: " +
                                      std::to_wstring(c.pending[c.receiver]) + L", received: " +
                                      std::to_wstring(c.replyFirstByte >> 4) + L", the received frame is: " +
                                      toHexString(reply));
    } else {
      ASSERT_TRUE(*outcome) << std::string(outcome->error().begin(), outcome->error().end());
      EXPECT_EQ(**outcome, reply);
    }

    // The others are still waiting, and the buffer was emptied: each gets exactly its own reply.
    for (std::size_t i = 0; i < collectors.size(); ++i) {
      if (i == c.receiver) continue;
      const std::uint8_t code = c.pending[i] == 0 ? 0x05 : static_cast<std::uint8_t>(c.pending[i] << 4 | 2);
      EXPECT_EQ(collectors[i]->calls(), 0u) << i;
      if (c.pending[i] == c.pending[c.receiver] || c.pending[i] == 0) continue;  // would be ambiguous
      peer.send(replyBytes(code, 0x22));
      const auto late = collectors[i]->wait();
      ASSERT_TRUE(late && *late) << i;
      EXPECT_EQ(**late, replyBytes(code, 0x22));
    }
    for (const auto& collector : collectors) EXPECT_LE(collector->calls(), 1u);
  }
}

TEST_F(SerialPortTest, StrayBytesGoToTheNextRequestAtOnce) {
  Bytes stray = replyBytes(0x61);
  stray.push_back(0xAA);
  stray.push_back(0xBB);
  peer.send(stray);
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  auto matching = expect(6);
  const auto outcome = matching->wait();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, stray);

  peer.send(stray);
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  auto foreign = expect(7);
  const auto refused = foreign->wait();
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_NE(refused->error().find(L"expected: 7, received: 6"), std::wstring::npos);
}

TEST_F(SerialPortTest, NineBytesAreNotYetAReply) {
  auto collector = expect(6);
  Bytes reply = replyBytes(0x61);
  peer.send(Bytes(reply.begin(), reply.end() - 1));
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  EXPECT_EQ(collector->calls(), 0u);
  peer.send({reply.back()});
  const auto outcome = collector->wait();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, reply);
}

TEST_F(SerialPortTest, UnansweredRequestTimesOutAndDropsItsPartialReply) {
  // The start of the reply is in before the time-out can fall due; had it come after, it would
  // have been a late reply, which a later test covers.
  peer.send({0x61, 0x01, 0x02, 0x03});
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  auto lost = expect(6, 100ms);
  const auto outcome = lost->wait();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), timeoutText);
  EXPECT_TRUE(logs.contains(L"Throwing away these data: 0x61010203\n"));

  auto next = expect(6);
  peer.send(replyBytes(0x61, 0x44));
  const auto fresh = next->wait();
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ(**fresh, replyBytes(0x61, 0x44));
}

TEST_F(SerialPortTest, WriteSendsEveryByteInOrder) {
  Bytes bytes(45);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xC0 + i);
  ASSERT_TRUE(port->write(bytes));
  EXPECT_EQ(peer.receive(bytes.size()), bytes);
  EXPECT_TRUE(logs.contains(L"wrote: 0xc0c1c2"));

  const auto empty = port->write({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), L"Empty buffer");
}

TEST_F(SerialPortTest, FlushDropsWhatArrivesAndFailsOnAFlood) {
  // In before the flush ends, however late the flush starts.
  peer.send({0x61, 0x62, 0x63});
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  ASSERT_TRUE(port->flush(100ms));
  auto afterFlush = expect(6);
  peer.send(replyBytes(0x61));
  const auto outcome = afterFlush->wait();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, replyBytes(0x61));

  // The flood ends the flush as soon as it is in: the flush's length only bounds a failure.
  std::thread flood([this] { peer.send(Bytes(1000, 0x05)); });
  const auto flooded = port->flush(10s);
  flood.join();
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error(), L"This shouldn't happen");
}

// A write on a line that has gone away used to raise a Boost system error through the caller.
TEST_F(SerialPortTest, WriteOnAHungUpLineReturnsAnError) {
  peer.hangUp();
  tl::expected<void, std::wstring> written;
  ASSERT_NO_THROW(written = port->write({0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind(L"Write failed: ", 0), 0u);
}

TEST_F(SerialPortTest, FailedWriteEndsItsRequestOnceAndAtOnce) {
  auto collector = ReplyCollector::make();
  const auto sent = port->sendRequest({}, fewerThanTen, collector->handler(), 100ms);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), L"Empty buffer");
  const auto outcome = collector->wait();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), L"Empty buffer");
  // The withdrawn request's time-out has passed by now, and did not end it a second time.
  passTimeoutsDueWithin(150ms);
  EXPECT_EQ(collector->calls(), 1u);
}

TEST_F(SerialPortTest, RepliesRacingTheirTimeoutsCompleteEachRequestOnce) {
  std::vector<std::shared_ptr<ReplyCollector>> collectors;
  for (int i = 0; i < 200; ++i) {
    collectors.push_back(expect(6, std::chrono::milliseconds(1 + i % 3)));
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 500 * (i % 4)));
    peer.send(replyBytes(0x61));
  }
  for (const auto& collector : collectors) ASSERT_TRUE(collector->wait());
  passTimeoutsDueWithin(20ms);
  for (std::size_t i = 0; i < collectors.size(); ++i) EXPECT_EQ(collectors[i]->calls(), 1u) << i;
}

// A reply that comes after its request's time-out is dropped, and the next request of its code
// is not sent before it came, so that it cannot take that reply for its own. A reply that never
// comes holds that request back for the grace only.
TEST_F(SerialPortTest, LateReplyIsDroppedAndALostOneHoldsTheNextRequestBackBriefly) {
  struct Case {
    const char* name;
    bool replyComes;
    std::chrono::milliseconds grace;  // long enough for the late reply even under load
  };
  const Case cases[] = {{"lost reply", false, 100ms}, {"late reply", true, 5s}};
  const Bytes request{0x60, 1, 2, 3, 0, 0, 0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = TestSupport::fastPortSettings();
    settings.lateReplyGrace = c.grace;
    port.reset();
    port = TestSupport::openPort(peer.path(), 5s, settings);

    auto expired = ReplyCollector::make();
    ASSERT_TRUE(port->sendRequest(request, fewerThanTen, expired->handler(), 30ms));
    EXPECT_EQ(peer.receive(10), request);
    const auto timedOut = expired->wait();
    ASSERT_TRUE(timedOut && !*timedOut);
    EXPECT_EQ(timedOut->error(), timeoutText);

    if (c.replyComes) peer.send(replyBytes(0x61, 0x33));
    auto next = ReplyCollector::make();
    ASSERT_TRUE(port->sendRequest(request, fewerThanTen, next->handler(), 5s));
    EXPECT_EQ(peer.receive(10), request);
    peer.send(replyBytes(0x61, 0x44));
    const auto answer = next->wait();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, replyBytes(0x61, 0x44));
    EXPECT_EQ(logs.contains(L"Throwing away these data: 0x6133"), c.replyComes);
  }
}

TEST_F(SerialPortTest, DestroyingThePortEndsWaitingRequests) {
  auto collector = expect(6, 60s);
  auto promise = std::make_shared<std::promise<tl::expected<Bytes, std::wstring>>>();
  auto waiting = promise->get_future();
  port->registerRequest(
      7, fewerThanTen, [promise](auto outcome) { promise->set_value(std::move(outcome)); }, 60s);
  std::thread waiter([&] { waiting.wait(); });

  port.reset();
  waiter.join();
  const auto outcome = waiting.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), L"The serial port has been closed");
  ASSERT_EQ(collector->calls(), 1u);
  EXPECT_EQ(collector->wait()->error(), L"The serial port has been closed");
}

TEST_F(SerialPortTest, ClosedLineEndsPendingAndLaterRequests) {
  auto pending = expect(6, 60s);
  peer.hangUp();
  const auto outcome = pending->wait();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().rfind(L"Reading from the serial port failed: ", 0), 0u);

  auto later = expect(6, 60s);
  const auto laterOutcome = later->wait();
  ASSERT_TRUE(laterOutcome);
  EXPECT_EQ(laterOutcome->error(), outcome->error());
  const auto flushed = port->flush(60s);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), outcome->error());
}

TEST(SerialPortLimitTest, ReceiveBufferIsCappedWhileNothingIsPending) {
  TestSupport::LogCapture logs;
  ScriptedPeer peer;
  auto settings = TestSupport::fastPortSettings();
  settings.receiveLimit = 64;
  auto port = TestSupport::openPort(peer.path(), 5s, settings);

  peer.send(Bytes(100, 0x05));
  ASSERT_TRUE(logs.waitFor(L"Throwing away these data: 0x0505", 5s));
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  auto collector = ReplyCollector::make();
  port->registerRequest(
      0, [](const Bytes& bytes) { return bytes.empty(); }, collector->handler());
  const auto outcome = collector->wait();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->size(), 36u);
}

// A recovery flush used to swallow every frame, and with it the reply of a long action.
TEST_F(SerialPortTest, ReplyForOlderRequestSurvivesFlush) {
  auto action = expect(10, 60s);
  auto flushed = std::async(std::launch::async, [this] { return port->flush(400ms); });
  // The reply comes while the flush waits.
  ASSERT_TRUE(TestSupport::waitUntil([this] { return port->pendingRequests() == 2; }));
  peer.send(replyBytes(0xA2));
  const auto outcome = action->wait();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(**outcome, replyBytes(0xA2));
  EXPECT_TRUE(flushed.get());
}

TEST(SerialPortHelpersTest, FrameHelpers) {
  EXPECT_EQ(toHexString({0x61, 0x00, 0x1F}), L"0x61001f\n");
  EXPECT_EQ(toHexString({}), L"0x\n");
  EXPECT_EQ(getFunctionCode({0xA2, 0x00}), 10);
  EXPECT_EQ(getReplyCode({0xA2, 0x00}), 2);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
