#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RestTestFixture.h"

// The listener on the wire, against thousands of requests made from valid ones for every route and
// mutated from a fixed seed: bytes flipped, inserted and deleted, long runs in every part of a
// request, bare line ends, doubled fields, requests cut short, all sent in pieces of any size. Each
// gets replies whose statuses the API lists, one per request and the head alone for HEAD, or a
// close; the service stays up and keeps no connection. A failing case prints the seed and its
// index: KELVO_LISTENER_FUZZ_SEED and KELVO_LISTENER_FUZZ_CASES replay it.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
namespace asio = boost::asio;

constexpr std::uint64_t defaultSeed = 43;
constexpr int defaultCases = 3000;
// Clients at once: most cases end as soon as the server has read them, a few wait for the
// request deadline.
constexpr int clientThreads = 16;
// The longest run inserted: twice the head's limit, as much as the listener holds of a client.
constexpr std::size_t longestRun = 128 * 1024;

const std::set<int> listedStatuses{200, 400, 404, 408, 413, 431, 500, 503};

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

std::string request(const std::string& method, const std::string& path, const std::string& fields,
                    const std::string& body = {}) {
  return method + " " + RestTestServer::basePath() + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n" + body;
}

std::string withLength(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; }

/// The content as a chunked body of two chunks, the first with an extension, and a trailer.
std::string chunked(const std::string& content) {
  const auto chunk = [](const std::string& data, const std::string& extension) {
    std::ostringstream size;
    size << std::hex << data.size();
    return size.str() + extension + "\r\n" + data + "\r\n";
  };
  const std::size_t half = content.size() / 2;
  return chunk(content.substr(0, half), ";part=1") + chunk(content.substr(half), "") + "0\r\nX-Sum: 1\r\n\r\n";
}

/// Valid requests: every route and method, bodies by length and chunked, leave to send a body.
std::vector<std::string> corpus() {
  const std::string scan = R"({"chamber":"B3","z_value":1.5,"exposure_times":{"0":100}})";
  const std::string layout = validLayoutXml();
  const std::string json = "Content-Type: application/json\r\n";
  const std::string xml = "Content-Type: application/xml\r\n";
  const std::string chunkedField = "Transfer-Encoding: chunked\r\n";
  const std::string expect = "Expect: 100-continue\r\n";
  return {
      request("GET", "/instrument_state", ""),
      request("GET", "/serial_number", ""),
      request("GET", "/leds", ""),
      request("GET", "/chip_ids", ""),
      request("GET", "/inclinometer", ""),
      request("GET", "/scan/image/A1?channel_id=0", ""),
      request("GET", "/index.html", ""),
      request("GET", "", ""),
      request("POST", "/init", "Content-Length: 0\r\n"),
      request("POST", "/open_tray", ""),
      request("POST", "/close_tray", ""),
      request("POST", "/scan/start", json + withLength(scan), scan),
      request("POST", "/scan/start", json + chunkedField, chunked(scan)),
      request("POST", "/scan/start", json + expect + withLength(scan), scan),
      request("PUT", "/set_layout", xml + withLength(layout), layout),
      request("PUT", "/set_layout", xml + chunkedField, chunked(layout)),
      request("PUT", "/set_layout", xml + expect + chunkedField, chunked(layout)),
      request("HEAD", "/leds", ""),
      request("HEAD", "/instrument_state", ""),
      request("HEAD", "/scan/image/A1?channel_id=1", ""),
      request("HEAD", "/scan/start", json + chunkedField, chunked(scan)),
      request("OPTIONS", "/leds", ""),
      request("TRACE", "/leds", "X-Note: echo\r\n"),
      "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET " + RestTestServer::basePath() + "/leds HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
  };
}

/// One case: its requests as sent (one, or a pipelined pair), and how they are sent.
struct FuzzCase {
  std::string bytes;
  std::size_t requests = 1;
  bool mutated = false;
  /// The client ends its sending side after the bytes; otherwise the server's deadline ends the
  /// connection.
  bool endInput = true;
  std::vector<std::size_t> pieces;
};

/// Makes the cases, each from its own seed: a case comes out alike whichever thread makes it.
class CaseMaker {
 public:
  CaseMaker(std::uint64_t seed, int index) : random(seed * 1000003 + static_cast<std::uint64_t>(index)) {}

  FuzzCase make(const std::vector<std::string>& valid) {
    FuzzCase fuzz;
    fuzz.bytes = valid[below(valid.size())];
    if (below(4) == 0) {
      fuzz.bytes += valid[below(valid.size())];
      fuzz.requests = 2;
    }
    if (below(8) != 0) {
      fuzz.mutated = true;
      const std::size_t edits = 1 + below(3);
      for (std::size_t i = 0; i < edits; ++i) mutate(fuzz.bytes);
    }
    // Waiting for the deadline costs time: a few cases do, enough to meet every unfinished kind.
    fuzz.endInput = below(32) != 0;
    fuzz.pieces = pieces(fuzz.bytes.size());
    return fuzz;
  }

 private:
  std::size_t below(std::size_t limit) {
    return limit == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
  }
  char anyByte() { return static_cast<char>(below(256)); }

  void mutate(std::string& bytes) {
    switch (below(9)) {
      case 0:
        if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<char>(1 + below(255));
        break;
      case 1: bytes.insert(below(bytes.size() + 1), std::string(1 + below(8), anyByte())); break;
      case 2:
        if (!bytes.empty()) bytes.erase(below(bytes.size()), 1 + below(8));
        break;
      case 3: insertRun(bytes); break;
      case 4: growBody(bytes); break;
      case 5: breakLineEnds(bytes); break;
      case 6: doubleField(bytes); break;
      case 7: bytes.resize(below(bytes.size() + 1)); break;
      default: bytes.insert(below(bytes.size() + 1), "\r\n"); break;
    }
  }

  /// A length for a run: short, about a read of the connection, about the head's limit (and the
  /// field store's), or as long as the listener holds.
  std::size_t runLength() {
    switch (below(5)) {
      case 0: return 1 + below(1024);
      case 1: return 16 * 1024 - 8 + below(16);
      case 2: return 65530 + below(10);
      case 3: return 1 + below(longestRun);
      default: return longestRun;
    }
  }

  std::string run() {
    static const std::string kinds = "a0f \t;=";
    const std::size_t kind = below(kinds.size() + 1);
    return std::string(runLength(), kind < kinds.size() ? kinds[kind] : anyByte());
  }

  /// The starts of the lines of the first head, after the request line.
  static std::vector<std::size_t> fieldLines(const std::string& bytes) {
    std::vector<std::size_t> starts;
    const std::size_t end = bytes.find("\r\n\r\n");
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos && at < end; at = bytes.find("\r\n", at + 2)) {
      starts.push_back(at + 2);
    }
    return starts;
  }

  void insertRun(std::string& bytes) {
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    const std::vector<std::size_t> fields = fieldLines(bytes);
    const bool isChunked = bytes.find("chunked\r\n") != std::string::npos && headEnd != std::string::npos;
    const std::size_t lastChunk = isChunked ? bytes.find("\r\n0\r\n", headEnd) : std::string::npos;
    switch (below(6)) {
      case 0:  // the request line
        bytes.insert(below(std::min(bytes.find("\r\n"), bytes.size()) + 1), run());
        return;
      case 1:  // a field name
        if (!fields.empty()) return static_cast<void>(bytes.insert(fields[below(fields.size())], run()));
        break;
      case 2:  // a chunk's size
        if (isChunked) return static_cast<void>(bytes.insert(headEnd + 4, run()));
        break;
      case 3:  // a chunk's extension
        if (isChunked && bytes.find("\r\n", headEnd + 4) != std::string::npos) {
          return static_cast<void>(bytes.insert(bytes.find("\r\n", headEnd + 4), ";x=" + run()));
        }
        break;
      case 4:  // the trailer
        if (lastChunk != std::string::npos) {
          const std::string field = below(2) == 0 ? "X-Run: " + run() : run() + ": v";
          return static_cast<void>(bytes.insert(lastChunk + 5, field + "\r\n"));
        }
        break;
      default: break;
    }
    // A field value.
    if (fields.empty()) return static_cast<void>(bytes.insert(below(bytes.size() + 1), run()));
    const std::size_t line = fields[below(fields.size())];
    const std::size_t colon = bytes.find(':', line);
    bytes.insert(colon == std::string::npos ? line : colon + 1, run());
  }

  /// A run added to the first request's body with its framing kept: a longer length, or one
  /// chunk more. Within the route's limit the body reaches the route; beyond it, it is refused.
  void growBody(std::string& bytes) {
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) return;
    const std::string head = bytes.substr(0, headEnd);
    const std::string data = run();
    if (head.find("chunked") != std::string::npos) {
      std::ostringstream chunk;
      chunk << std::hex << data.size() << "\r\n" << data << "\r\n";
      bytes.insert(headEnd + 4, chunk.str());
      return;
    }
    const std::string name = "Content-Length: ";
    const std::size_t field = head.find(name);
    if (field == std::string::npos) return;
    const std::size_t valueEnd = bytes.find("\r\n", field);
    const std::size_t length = std::strtoull(bytes.substr(field + name.size()).c_str(), nullptr, 10);
    bytes.insert(headEnd + 4, data);
    bytes.replace(field + name.size(), valueEnd - field - name.size(), std::to_string(length + data.size()));
  }

  void breakLineEnds(std::string& bytes) {
    const std::string lineEnd = below(2) == 0 ? "\r" : "\n";
    if (below(4) == 0) {
      // Every line end.
      std::string changed;
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes.compare(at, 2, "\r\n") == 0) {
          changed += lineEnd;
          ++at;
        } else {
          changed += bytes[at];
        }
      }
      bytes = changed;
      return;
    }
    std::vector<std::size_t> ends;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) {
      ends.push_back(at);
    }
    if (!ends.empty()) bytes.replace(ends[below(ends.size())], 2, lineEnd);
  }

  void doubleField(std::string& bytes) {
    const std::vector<std::size_t> fields = fieldLines(bytes);
    if (fields.empty()) return;
    const std::size_t start = fields[below(fields.size())];
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) return;
    bytes.insert(end + 2, bytes.substr(start, end + 2 - start));
  }

  std::vector<std::size_t> pieces(std::size_t size) {
    std::vector<std::size_t> sizes;
    const std::size_t mode = below(3);
    if (mode == 0 || size == 0) return {size};
    // Small pieces only for small requests: a long run in one-byte writes costs seconds.
    const std::size_t largest = mode == 1 && size <= 4096 ? 16 : 16 * 1024;
    for (std::size_t sent = 0; sent < size;) {
      const std::size_t piece = std::min(size - sent, 1 + below(largest));
      sizes.push_back(piece);
      sent += piece;
    }
    return sizes;
  }

  std::mt19937_64 random;
};

/// The bytes as a reader sees them: printable ones as they are, others escaped, long runs of one
/// byte counted.
std::string shown(const std::string& bytes) {
  std::ostringstream text;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t same = 1;
    while (at + same < bytes.size() && bytes[at + same] == bytes[at]) ++same;
    const auto c = static_cast<unsigned char>(bytes[at]);
    std::ostringstream one;
    if (c == '\r') {
      one << "\\r";
    } else if (c == '\n') {
      one << "\\n";
    } else if (c == '\\') {
      one << "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      one << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    } else {
      one << static_cast<char>(c);
    }
    if (same >= 16) {
      text << "<" << one.str() << " x " << same << ">";
      at += same;
    } else {
      text << one.str();
      ++at;
    }
  }
  return text.str();
}

/// The method of the request that the bytes begin with, as the server reads it: the first token
/// of its request line, after any empty lines; empty when it has not ended within the bytes.
std::string firstMethod(const std::string& bytes) {
  std::size_t at = 0;
  while (bytes.compare(at, 2, "\r\n") == 0) at += 2;
  const std::size_t end =
      bytes.find_first_not_of("!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", at);
  return end == std::string::npos ? std::string() : bytes.substr(at, end - at);
}

struct WireReplyRead {
  int status = 0;
  std::map<std::string, std::string> fields;
  bool headAlone = false;
  std::string body;
};

/// Cuts the bytes received into replies; an error text for bytes that are no reply.
std::string readReplies(const std::string& bytes, std::vector<WireReplyRead>& replies) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t headEnd = bytes.find("\r\n\r\n", at);
    if (bytes.compare(at, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return "bytes that are no reply";
    WireReplyRead reply;
    reply.status = std::atoi(bytes.substr(at + 9, 3).c_str());
    for (std::size_t line = bytes.find("\r\n", at) + 2; line < headEnd;) {
      const std::size_t lineEnd = bytes.find("\r\n", line);
      const std::string text = bytes.substr(line, lineEnd - line);
      const std::size_t colon = text.find(':');
      if (colon == std::string::npos) return "a reply field without a colon";
      std::string name = text.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t value = text.find_first_not_of(' ', colon + 1);
      reply.fields[name] = value == std::string::npos ? std::string() : text.substr(value);
      line = lineEnd + 2;
    }
    at = headEnd + 4;
    if (reply.status == 100) {
      if (!reply.fields.empty()) return "an interim reply with fields";
      continue;
    }
    if (reply.fields.count("content-length") == 0) return "a reply without Content-Length";
    const std::size_t length = std::stoul(reply.fields["content-length"]);
    // A reply to HEAD ends with its head; no reply's body starts like a reply.
    reply.headAlone = length > 0 && (at == bytes.size() || bytes.compare(at, 9, "HTTP/1.1 ") == 0);
    if (!reply.headAlone) {
      if (bytes.size() - at < length) return "a reply cut short";
      reply.body = bytes.substr(at, length);
      at += length;
    }
    replies.push_back(reply);
  }
  return {};
}

/// What is wrong with the replies to the case; empty when nothing is.
std::string checkReplies(const FuzzCase& fuzz, const std::string& received) {
  std::vector<WireReplyRead> replies;
  const std::string unreadable = readReplies(received, replies);
  if (!unreadable.empty()) return unreadable;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const WireReplyRead& reply = replies[i];
    if (listedStatuses.count(reply.status) == 0) return "status " + std::to_string(reply.status);
    const bool closes = reply.fields.count("connection") != 0 && reply.fields.at("connection") == "close";
    if (closes && i + 1 != replies.size()) return "a reply after one that closed the connection";
    if (reply.headAlone && fuzz.bytes.find("HEAD") == std::string::npos) return "a head alone, and no HEAD sent";
    if (!reply.body.empty() && reply.fields.count("content-type") != 0 &&
        reply.fields.at("content-type") == "application/json") {
      try {
        const auto body = web::json::value::parse(reply.body);
        if (reply.status >= 400 && body.at("code").as_integer() != reply.status) return "an error body of another code";
      } catch (const std::exception&) {
        return "a JSON body that does not parse";
      }
    }
  }
  if (!replies.empty() && replies.front().status != 408) {
    // The request line that the bytes begin with names the first reply's request, whole or not.
    const bool head = firstMethod(fuzz.bytes) == "HEAD";
    const WireReplyRead& first = replies.front();
    if (first.fields.at("content-length") != "0" && head != first.headAlone) {
      return head ? "a body in the reply to HEAD" : "no body in the reply to " + firstMethod(fuzz.bytes);
    }
  }
  // One reply per request; beyond the requests sent, only a refusal of bytes after them.
  if (replies.size() > fuzz.requests + 1) return std::to_string(replies.size()) + " replies";
  if (replies.size() == fuzz.requests + 1 && replies.back().status < 400) return "a reply to a request not sent";
  const bool timedOut = !replies.empty() && replies.back().status == 408;
  if (!fuzz.mutated && !timedOut && replies.size() != fuzz.requests) return "a valid request left unanswered";
  return {};
}

/// Sends the case and reads until the server closes the connection. Empty when that did not come
/// within a bound that only a hang reaches.
std::optional<std::string> exchange(std::uint16_t port, const FuzzCase& fuzz) {
  asio::io_context io;
  asio::ip::tcp::socket socket = connectedClient(io, port, {});
  socket.set_option(asio::ip::tcp::no_delay(true));
  const timeval bound{eventBoundMs / 1000, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::size_t at = 0;
  for (const std::size_t piece : fuzz.pieces) {
    // A server that has refused the request may close before it has it all.
    if (::send(socket.native_handle(), fuzz.bytes.data() + at, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece)) {
      break;
    }
    at += piece;
  }
  if (fuzz.endInput) ::shutdown(socket.native_handle(), SHUT_WR);
  std::string received;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (count > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    return received;
  }
}

std::size_t openSockets() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

TEST(ListenerFuzz, MutatedRequestsGetListedRepliesOrACloseAndTheServiceServesOn) {
  const std::uint64_t seed = fromEnvironment("KELVO_LISTENER_FUZZ_SEED", defaultSeed);
  const int cases = static_cast<int>(fromEnvironment("KELVO_LISTENER_FUZZ_CASES", defaultCases));
  LogCapture log;
  FakeKelvoController controller;
  RestServerSettings settings;
  // Short, so that the requests cut short and left open end soon.
  settings.requestDeadline = std::chrono::milliseconds(200);
  settings.replyDeadline = std::chrono::seconds(2);
  RestTestServer server(controller, {}, settings);
  const std::size_t socketsBefore = openSockets();
  const std::vector<std::string> valid = corpus();

  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < clientThreads; ++t) {
    clients.emplace_back([&] {
      for (int index = next++; index < cases; index = next++) {
        const FuzzCase fuzz = CaseMaker(seed, index).make(valid);
        const auto received = exchange(server.port(), fuzz);
        const std::string fault = received ? checkReplies(fuzz, *received) : "no close within the bound";
        // The first few failures in full: the rest would only repeat them.
        if (!fault.empty() && failures++ < 5) {
          ADD_FAILURE() << fault << "\nseed " << seed << ", case " << index << (fuzz.endInput ? "" : ", left open")
                        << "\nsent:     " << shown(fuzz.bytes)
                        << "\nreceived: " << shown(received.value_or("").substr(0, 4096));
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);

  EXPECT_EQ(server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state").status, 200);
  // Every connection has ended: the server holds no socket beyond those it had before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(eventBoundMs);
  while (openSockets() > socketsBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(openSockets(), socketsBefore);
  // Nothing broke inside the handling of a request.
  EXPECT_TRUE(log.messagesStartingWith(L"REST: Unhandled exception").empty());
}

}  // namespace
}  // namespace Ondara::LibRestServer
