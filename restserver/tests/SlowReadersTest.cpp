#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <imageprocessing/ImageFiles.h>
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "RestTestFixture.h"

// Clients that send their requests and then stop reading: a reply they do not take must neither
// hold a connection slot for good nor keep the others out. A client that keeps reading, however
// slowly, gets its whole reply.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using namespace std::chrono_literals;
namespace asio = boost::asio;

/// A client with a small receive buffer that asks for a picture far larger than what the
/// connection's buffers hold, and then never reads: the server's write of it cannot complete.
class StalledClient {
 public:
  StalledClient(asio::io_context& io, std::uint16_t port) : socket(connectedClient(io, port, {1024})) {
    asio::write(socket, asio::buffer("GET " + RestTestServer::basePath() +
                                     "/scan/image/A1?channel_id=0 HTTP/1.1\r\nHost: x\r\n\r\n"));
  }

  /// Waits until the server has begun writing the reply.
  [[nodiscard]] bool replyStarted() { return waitFor(POLLIN); }
  /// Sends a few bytes that the server, busy with its write, leaves unread: a connection closed
  /// with them unread is reset, which the client sees at once.
  void sendUnread() { asio::write(socket, asio::buffer(std::string("GET"))); }
  /// Waits until the server has closed the connection.
  [[nodiscard]] bool closedByServer() { return waitFor(POLLERR | POLLHUP | POLLRDHUP, POLLERR | POLLHUP | POLLRDHUP); }

 private:
  bool waitFor(short events, short wanted = 0) {
    pollfd descriptor{socket.native_handle(), static_cast<short>(events | POLLRDHUP), 0};
    const int ready = ::poll(&descriptor, 1, eventBoundMs);
    return ready == 1 && (wanted == 0 || (descriptor.revents & wanted) != 0);
  }

  asio::ip::tcp::socket socket;
};

/// A client on a slow link: it asks for the picture, then takes what has arrived a slice at a
/// time with a short pause after each, through a small receive buffer. The server closes the
/// connection after the reply.
class SteadyReader {
 public:
  SteadyReader(asio::io_context& io, std::uint16_t port, std::chrono::milliseconds pause = 10ms)
      : socket(connectedClient(io, port, {sliceSize})), pause(pause) {
    asio::write(socket, asio::buffer("GET " + RestTestServer::basePath() +
                                     "/scan/image/A1?channel_id=0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // Bounds each read: only a hang reaches it.
    const timeval timeout{eventBoundMs / 1000, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  /// Waits until the server has begun writing the reply.
  [[nodiscard]] bool replyStarted() {
    pollfd descriptor{socket.native_handle(), POLLIN, 0};
    return ::poll(&descriptor, 1, eventBoundMs) == 1;
  }

  /// Reads until the server closes the connection; or, once `stopAfter` bytes have come, stops
  /// reading and waits for the server to close the connection. True when the server closed it.
  bool read(std::size_t stopAfter = std::numeric_limits<std::size_t>::max()) {
    std::vector<char> slice(sliceSize);
    while (received.size() < stopAfter) {
      const ssize_t count = ::recv(socket.native_handle(), slice.data(), slice.size(), 0);
      if (count == 0) return true;
      if (count < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      received.append(slice.data(), static_cast<std::size_t>(count));
      // The link's pace, not a wait for the server.
      std::this_thread::sleep_for(pause);
    }
    // Bytes the server, busy with its write, leaves unread: closed with them unread, the
    // connection is reset, which this side sees at once.
    asio::write(socket, asio::buffer(std::string("GET")));
    pollfd descriptor{socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&descriptor, 1, eventBoundMs) == 1 && (descriptor.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
  }

  std::string received;

 private:
  static constexpr int sliceSize = 16 * 1024;

  asio::ip::tcp::socket socket;
  // The link's pause after each slice.
  const std::chrono::milliseconds pause;
};

/// The reply is the picture's whole TIFF.
void expectWholePicture(const HttpReply& reply, const std::vector<std::uint8_t>& expected) {
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-length"), std::to_string(expected.size()));
  EXPECT_EQ(reply.body.size(), expected.size());
  // Not compared with EXPECT_EQ, which would print megabytes.
  EXPECT_TRUE(reply.body == std::string(expected.begin(), expected.end()));
}

class SlowReaders : public ::testing::Test {
 protected:
  SlowReaders() {
    auto images = std::make_shared<LibKelvoController::ChannelImages>();
    // 8 MiB as a 16-bit TIFF: more than the sending and receiving buffers of a connection hold.
    // Noise, so that no compression makes it smaller.
    cv::Mat noise(2048, 2048, CV_32FC1);
    cv::randu(noise, 0.0, 1.0);
    images->emplace(LibKelvoController::ChannelIndex{0}, ImageProcessing::Image(noise));
    stored = images;
    controller.script([&](FakeScript& s) { s.imagesResult = LibKelvoController::ScanResult(stored); });
  }

  LogCapture log;
  FakeKelvoController controller;
  std::shared_ptr<const LibKelvoController::ChannelImages> stored;
  asio::io_context io;
};

TEST_F(SlowReaders, ClientsThatDoNotTakeTheirRepliesCannotLockOthersOut) {
  constexpr std::size_t slots = 4;
  RestServerSettings settings;
  settings.maximumConnections = slots;
  RestTestServer server(controller, {}, settings);
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (std::size_t i = 0; i < slots; ++i) {
    stalled.push_back(std::make_unique<StalledClient>(io, server.port()));
    ASSERT_TRUE(stalled.back()->replyStarted());
    stalled.back()->sendUnread();
  }
  // Every slot holds a reply that its client does not take: they wait for their clients, and the
  // one that has waited longest makes room.
  const HttpReply poll = server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state");
  EXPECT_EQ(poll.status, 200);
  EXPECT_EQ(poll.body, R"({"message":"Ready"})");
  EXPECT_TRUE(stalled.front()->closedByServer());
}

TEST_F(SlowReaders, AReplyNotTakenWithinTheReplyDeadlineEndsItsConnection) {
  RestServerSettings settings;
  settings.replyDeadline = 200ms;
  RestTestServer server(controller, {}, settings);
  StalledClient client(io, server.port());
  ASSERT_TRUE(client.replyStarted());
  client.sendUnread();
  EXPECT_TRUE(client.closedByServer());
  EXPECT_EQ(server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state").status, 200);
}

TEST_F(SlowReaders, AClientThatKeepsReadingGetsTheWholeReplyPastTheReplyDeadline) {
  RestServerSettings settings;
  // Half of what the reply takes at the reader's pace (twenty seconds and more), far longer than
  // its pauses, and far longer than a loaded machine keeps a thread from running (seconds under
  // ThreadSanitizer).
  settings.replyDeadline = 10s;
  RestTestServer server(controller, {}, settings);
  const auto expected = ImageProcessing::encodeTiff(stored->at(LibKelvoController::ChannelIndex{0})).value();
  SteadyReader reader(io, server.port(), 30ms);
  ASSERT_TRUE(reader.read());
  expectWholePicture(parseHttpReply(reader.received), expected);
}

TEST_F(SlowReaders, AReplyKeepsItsPictureWhenTheNextScanReplacesTheResult) {
  RestTestServer server(controller);
  const auto expected = ImageProcessing::encodeTiff(stored->at(LibKelvoController::ChannelIndex{0})).value();
  SteadyReader reader(io, server.port());
  ASSERT_TRUE(reader.replyStarted());
  // The next scan's result replaces the images: nothing but the reply holds their picture now.
  auto next = std::make_shared<LibKelvoController::ChannelImages>();
  next->emplace(LibKelvoController::ChannelIndex{0}, ImageProcessing::Image(cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.25))));
  controller.script([&](FakeScript& s) { s.imagesResult = LibKelvoController::ScanResult(next); });
  stored.reset();
  const HttpReply nextReply = server.sendRawRequest("GET", RestTestServer::basePath() + "/scan/image/A1?channel_id=0");
  const auto nextExpected = ImageProcessing::encodeTiff(next->at(LibKelvoController::ChannelIndex{0})).value();
  EXPECT_EQ(nextReply.body, std::string(nextExpected.begin(), nextExpected.end()));
  ASSERT_TRUE(reader.read());
  expectWholePicture(parseHttpReply(reader.received), expected);
}

TEST_F(SlowReaders, AClientThatStopsReadingMidReplyLosesItsConnectionAfterTheReplyDeadline) {
  RestServerSettings settings;
  settings.replyDeadline = 1s;
  RestTestServer server(controller, {}, settings);
  SteadyReader reader(io, server.port());
  ASSERT_TRUE(reader.replyStarted());
  EXPECT_TRUE(reader.read(1024 * 1024));
  EXPECT_EQ(server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state").status, 200);
}

}  // namespace
}  // namespace Ondara::LibRestServer
