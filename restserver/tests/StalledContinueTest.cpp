#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RestTestFixture.h"

// Clients that pipeline requests asking for leave to send their bodies ("Expect: 100-continue")
// and do not read: the leave stays unsent in a full send queue when the request's deadline
// passes. Whatever a client then receives must be whole replies, one after the other, and nothing
// else; only the last may end early, where the connection ended with its write under way.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using namespace std::chrono_literals;
namespace asio = boost::asio;

/// Counts the facade's calls, one for each request that reaches it.
class CallCount {
 public:
  void arrive() {
    const std::lock_guard<std::mutex> lock(mutex);
    ++count;
    changed.notify_all();
  }
  /// Waits until `wanted` calls have arrived, at most for `bound`.
  [[nodiscard]] bool reaches(int wanted, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, [&] { return count >= wanted; });
  }
  int now() {
    const std::lock_guard<std::mutex> lock(mutex);
    return count;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

/// A client that sends request heads each asking for leave to send a one-byte body, and reads
/// nothing until told; each head after the first follows the body of the one before, so that
/// every request is whole as soon as its successor arrives. A small receive buffer and a small
/// segment size make few replies fill the connection.
class PipeliningClient {
 public:
  // The server sizes its sending queue by the segment size: small segments, a short queue.
  PipeliningClient(asio::io_context& io, std::uint16_t port) : socket(connectedClient(io, port, {1024, 4096, 256})) {
    socket.non_blocking(true);
  }

  /// Sends the next request's head (after the body of the one before), as much of it as the
  /// connection takes; nothing more once it took only part of one.
  void sendNext() {
    if (!unsent.empty()) return;
    unsent = (sentAny ? "X" : "") + head();
    sentAny = true;
    const ssize_t sent = ::send(socket.native_handle(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent > 0) unsent.erase(0, static_cast<std::size_t>(sent));
  }

  /// Waits until the server closes the connection, at most until `until`.
  void awaitClose(std::chrono::steady_clock::time_point until) {
    pollfd descriptor{socket.native_handle(), POLLRDHUP, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ::poll(&descriptor, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
  }

  /// Reads all that the server sends until it closes the connection.
  void readUntilClosed() {
    char bytes[16384];
    for (;;) {
      pollfd descriptor{socket.native_handle(), POLLIN, 0};
      if (::poll(&descriptor, 1, eventBoundMs) != 1) return;
      const ssize_t count = ::recv(socket.native_handle(), bytes, sizeof bytes, 0);
      if (count < 0 && errno == EAGAIN) continue;
      if (count <= 0) {
        closed = true;
        return;
      }
      received.append(bytes, static_cast<std::size_t>(count));
    }
  }

  std::string received;
  bool closed = false;

 private:
  static std::string head() {
    return "GET " + RestTestServer::basePath() +
           "/instrument_state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nExpect: 100-continue\r\n\r\n";
  }

  asio::ip::tcp::socket socket;
  std::string unsent;
  bool sentAny = false;
};

/// The bytes around `at`, printable.
std::string shown(const std::string& bytes, std::size_t at) {
  const std::size_t from = at < 32 ? 0 : at - 32;
  std::string text;
  for (const char c : bytes.substr(from, 96)) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isprint(byte)) {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

/// Empty when `bytes` are whole HTTP/1.1 replies one after the other, the last of which may end
/// early, else what is wrong and where. A connection that its client does not read ends at a
/// deadline with a write under way, and the client gets what the server had handed to the system
/// by then, whether that ends the connection with a reset (client bytes left unread) or not (none
/// sent since the server's last read): the part of a reply that the write had not handed over yet
/// is lost. Every reply, whole or cut, holds no start of another one: a second write begun
/// beside the first would put one there.
std::string framingFault(const std::string& bytes) {
  const std::string statusStart = "HTTP/1.1 ";
  const auto startsInside = [&bytes](std::size_t from, std::size_t to) {
    const std::size_t found = bytes.find("HTTP/1.", from);
    return found != std::string::npos && found < to;
  };
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t headEnd = bytes.find("\r\n\r\n", at);
    const std::size_t headSize = headEnd == std::string::npos ? bytes.size() - at : headEnd + 4 - at;
    const std::string head = bytes.substr(at, headSize);
    if (head.compare(0, std::min(head.size(), statusStart.size()), statusStart, 0,
                     std::min(head.size(), statusStart.size())) != 0 ||
        std::any_of(head.begin(), head.end(), [](char c) {
          const auto byte = static_cast<unsigned char>(c);
          return !std::isprint(byte) && c != '\r' && c != '\n';
        })) {
      return "no reply head at byte " + std::to_string(at) + ": " + shown(bytes, at);
    }
    if (startsInside(at + 1, at + headSize))
      return "a reply inside the head at byte " + std::to_string(at) + ": " + shown(bytes, at);
    if (headEnd == std::string::npos) return "";
    if (head.size() < 13 || !std::isdigit(static_cast<unsigned char>(head[9]))) {
      return "no status at byte " + std::to_string(at) + ": " + shown(bytes, at);
    }
    const int status = std::stoi(head.substr(9, 3));
    std::size_t bodySize = 0;
    if (status != 100) {
      std::string lower(head);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      const std::size_t field = lower.find("\r\ncontent-length:");
      if (field == std::string::npos) return "a reply without its length at byte " + std::to_string(at);
      bodySize = std::stoul(head.substr(field + 17));
    }
    const std::size_t bodyStart = at + headSize;
    at = bodyStart + bodySize;
    if (startsInside(bodyStart, std::min(at, bytes.size()))) {
      return "a reply inside the body at byte " + std::to_string(bodyStart) + ": " + shown(bytes, bodyStart);
    }
  }
  return "";
}

TEST(StalledContinue, ADeadlinePassingWhileA100ContinueWaitsToBeSentLeavesOnlyWholeReplies) {
  LogCapture log;
  FakeKelvoController controller;
  CallCount calls;
  controller.script([&](FakeScript& s) { s.onCall = [&](const std::string&) { calls.arrive(); }; });
  RestServerSettings settings;
  settings.requestDeadline = 300ms;
  settings.replyDeadline = 300ms;
  RestTestServer server(controller, {}, settings);
  asio::io_context io;
  constexpr std::size_t clientCount = 32;
  std::vector<std::unique_ptr<PipeliningClient>> clients;
  for (std::size_t i = 0; i < clientCount; ++i) {
    clients.push_back(std::make_unique<PipeliningClient>(io, server.port()));
  }
  // In rounds, each client sends its next request once the ones before have reached the facade,
  // so that the server reads every head on its own and gives leave to send its body: each
  // request earns a leave and a reply, until they fill a connection and the server's write to it
  // waits. The requests of such a connection no longer reach the facade: the clients whose
  // requests still do are those counted in the next round. The server shows no other sign of a
  // waiting write, hence the bound.
  auto reached = calls.now();
  auto moving = static_cast<int>(clientCount);
  for (int round = 0; round < 10000 && moving > 0; ++round) {
    for (auto& client : clients) client->sendNext();
    if (round == 0) continue;
    if (!calls.reaches(reached + moving, 50ms)) moving = calls.now() - reached;
    reached += moving;
  }
  // Every connection ends at a deadline by itself; a server that does not end them gets as long
  // as its deadlines take several times over.
  const auto until = std::chrono::steady_clock::now() + 2s;
  for (auto& client : clients) client->awaitClose(until);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    clients[i]->readUntilClosed();
    EXPECT_TRUE(clients[i]->closed) << "client " << i;
    EXPECT_EQ(framingFault(clients[i]->received), "") << "client " << i;
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
