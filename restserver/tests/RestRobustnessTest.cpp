/*
 * Four client threads each drive a Mutator with a fixed seed, so every thread's sequence of
 * requests repeats from run to run. makeRequest draws each request from mutated scan bodies,
 * layouts, paths and queries, huge bodies and random text, and the thread checks each reply as it
 * comes. After the threads are joined, the fake controller's recorded scans and commands are
 * inspected, and one plain request must still succeed. A second test writes raw, partly invalid
 * HTTP straight onto the connection before the same check.
 */
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RestTestFixture.h"

// Thousands of malformed requests against the real server: every well-formed HTTP request is
// answered, nothing malformed reaches the facade, and the server serves normally afterwards.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;

// A scan body that parses; mutating it yields near-valid JSON that probes the parser's edges.
const std::string validScan = R"({"chamber":"B3","z_value":1.5,"exposure_times":{"0":100,"3":2500}})";

class Mutator {
 public:
  explicit Mutator(unsigned seed) : random(seed) {}

  std::size_t below(std::size_t limit) {
    // Returns a value in [0, limit); a zero limit, such as below(text.size()) on empty text,
    // yields 0 because limit - 1 would otherwise wrap around.
    return limit == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
  }
  // below(256) spans 0 to 255, so every byte value, NUL included, can occur.
  char byte() { return static_cast<char>(below(256)); }

  std::string mutate(std::string text) {
    // One to four edits per call, chosen among five kinds.
    const std::size_t edits = 1 + below(4);
    for (std::size_t i = 0; i < edits; ++i) {
      switch (below(5)) {
        case 0:
          // Overwrites one byte in place; skipped on empty text, where no index exists.
          if (!text.empty()) text[below(text.size())] = byte();
          break;
        // Inserts one character taken from the literal, at any position including the end.
        case 1: text.insert(below(text.size() + 1), 1, "{}[]\",:-.0123456789eE \\"[below(22)]); break;
        case 2:
          // The start index is always inside the text; std::string::erase clamps a count that runs
          // past the end.
          if (!text.empty()) text.erase(below(text.size()), 1 + below(4));
          break;
        // Keeps a prefix, possibly empty or the whole text.
        case 3: text = text.substr(0, below(text.size() + 1)); break;
        // Inserts a run of 1 to 8 copies of a single random byte.
        default: text.insert(below(text.size() + 1), std::string(1 + below(8), byte())); break;
      }
    }
    return text;
  }

  std::string randomBytes(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += byte();
    return text;
  }

  /// Any bytes as a request target: percent-encoded so the request line stays valid HTTP.
  std::string encodedPath(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string path;
    for (unsigned char c : bytes) {
      // isalnum receives an unsigned char value, so it stays defined for bytes above 127; kept
      // slashes can add extra path segments.
      if (std::isalnum(c) || c == '/' || c == '.' || c == '_') {
        path += static_cast<char>(c);
      } else {
        path += '%';
        // High nibble, then low nibble: a space (0x20) becomes %20.
        path += hex[c >> 4];
        path += hex[c & 15];
      }
    }
    return path;
  }

  std::mt19937 random;
};

// One request's parts, all sent exactly as given.
struct FuzzRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string contentType;
};

// Draws a method and a content type, then one of nine shapes; cases 0, 1, 5 and 6 and the default
// also set the method. Case 5 draws again three times in four, so huge bodies come up about once
// in 36 draws.
FuzzRequest makeRequest(Mutator& m, const std::string& base) {
  static const std::vector<std::string> methods{"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "get", "FOO"};
  static const std::vector<std::string> types{
      "application/json", "text/plain", "application/xml", "", "image/png", "application/json; charset=utf-8"};
  static const std::vector<std::string> paths{"/scan/start",       "/set_layout", "/scan/image/A1", "/scan/image",
                                              "/instrument_state", "/leds",       "/index.html",    "/chip_ids"};
  FuzzRequest request;
  request.method = methods[m.below(methods.size())];
  request.contentType = types[m.below(types.size())];
  switch (m.below(9)) {
    case 0:  // mutated start-scan bodies
      request.method = "POST";
      request.target = base + "/scan/start";
      request.body = m.mutate(validScan);
      request.contentType = "application/json";
      break;
    case 1:  // mutated layouts
      request.method = "PUT";
      request.target = base + "/set_layout";
      // The content type stays random, so many layouts are read with a type that is not XML.
      request.body = m.mutate(validLayoutXml());
      break;
    case 2:  // random paths
      request.target = base + "/" + m.encodedPath(m.randomBytes(m.below(40)));
      break;
    case 3:  // mutated paths and queries
      // The whole mutated string is encoded, so the ? and = become %3F and %3D and the query turns
      // into part of the path.
      request.target = base + m.encodedPath(m.mutate(paths[m.below(paths.size())] + "?channel_id=2"));
      break;
    case 4:  // image queries
      request.target = base + "/scan/image/" + m.encodedPath(m.randomBytes(m.below(6))) + "?" +
                       m.mutate("channel_id=" + std::to_string(m.below(10)));
      break;
    case 5:  // huge bodies, seldom: they cost the most time
      if (m.below(4) != 0) return makeRequest(m, base);
      request.method = m.below(2) == 0 ? "POST" : "PUT";
      request.target = base + (request.method == "POST" ? "/scan/start" : "/set_layout");
      // One repeated bracket or angle bracket, 1 to 1572864 bytes long: deep nesting for the JSON
      // or XML reader.
      request.body = std::string(1 + m.below(1536 * 1024), m.below(2) == 0 ? '[' : '<');
      break;
    case 6:  // empty bodies on the body routes
      request.method = m.below(2) == 0 ? "POST" : "PUT";
      request.target = base + (request.method == "POST" ? "/scan/start" : "/set_layout");
      // No body at all, on the two routes that read one.
      break;
    default:  // random JSON-ish text
      request.method = "POST";
      request.target = base + "/scan/start";
      request.body = m.randomBytes(m.below(200));
      break;
  }
  return request;
}

class RestRobustness : public RestTestFixture {};

TEST_F(RestRobustness, MalformedRequestsAreAllAnsweredAndReachTheFacadeOnlyWellFormed) {
  const int threads = 4;
  // KELVO_FUZZ_COUNT replaces the 600 requests per thread; atoi yields 0 for non-numeric text, so
  // such a value sends none.
  const int requestsPerThread = std::getenv("KELVO_FUZZ_COUNT") ? std::atoi(std::getenv("KELVO_FUZZ_COUNT")) : 600;
  // Atomic because all four client threads increment them.
  std::atomic<int> unanswered{0};
  std::atomic<int> badReplies{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      // A distinct fixed seed per thread, so a failing run can be repeated request for request.
      Mutator m(1234 + t);
      for (int i = 0; i < requestsPerThread; ++i) {
        const FuzzRequest request = makeRequest(m, RestTestServer::basePath());
        const HttpReply reply =
            server.sendRawRequest(request.method, request.target, request.body, request.contentType);
        // A zero status is counted as unanswered and reported, trimmed to 80 characters of target.
        if (reply.status == 0) {
          ++unanswered;
          ADD_FAILURE() << "no answer to " << request.method << " " << request.target.substr(0, 80) << " ("
                        << request.body.size() << " body bytes, type " << request.contentType << ")";
          continue;
        }
        // Any status outside these five counts as a bad reply.
        const bool known = reply.status == 200 || reply.status == 404 || reply.status == 500 || reply.status == 400 ||
                           reply.status == 413;
        if (!known) ++badReplies;
        // The reply to a HEAD request has no body.
        if (reply.status == 500 && reply.header("content-type") == "application/json" && request.method != "HEAD") {
          const auto body = web::json::value::parse(reply.body);
          if (!body.has_field("code") || !body.has_field("message")) ++badReplies;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(badReplies.load(), 0);

  // Whatever the mutated bodies held, each exposure that reached the facade lies between 0 and the
  // largest 32-bit signed value.
  for (const auto& scan : controller.scans()) {
    for (const auto& [channel, exposure] : scan.exposures) {
      EXPECT_GE(exposure, 0);
      EXPECT_LE(exposure, 2147483647);
    }
  }
  // Every recorded command must be one of the two body-carrying operations.
  for (const std::string& command : controller.commands()) {
    EXPECT_TRUE(command == "startScan" || command == "setLayout") << command;
  }
  // After the load, the fake's default state must still be served normally.
  const HttpReply after = server.send("GET", "/instrument_state");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, R"({"message":"Ready"})");
}

TEST_F(RestRobustness, GarbageOnTheConnectionLeavesTheServerServing) {
  Mutator m(99);
  // Each entry breaks HTTP framing in a different way: empty input, blank lines, no target, an
  // unknown version, cut-off headers, a negative or overflowing Content-Length, a bad chunk size,
  // and a 100000-byte Host header.
  const std::vector<std::string> garbage{
      "",
      "\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "POST /kelvo_controller/v1.0/init HTTP/1.1\r\n",
      "POST /kelvo_controller/v1.0/scan/start HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "POST /kelvo_controller/v1.0/scan/start HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
      "POST /kelvo_controller/v1.0/scan/start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /kelvo_controller/v1.0/leds HTTP/1.1\r\nHost: " + std::string(100000, 'h') + "\r\n\r\n"};
  // Each piece is followed by an extra CRLF before it is written raw.
  for (const std::string& bytes : garbage) server.sendRaw(bytes + "\r\n", true);
  // 200 mutations of an otherwise valid request that asks the server to close the connection.
  for (int i = 0; i < 200; ++i)
    server.sendRaw(m.mutate("GET /kelvo_controller/v1.0/leds HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), true);
  EXPECT_EQ(server.send("GET", "/instrument_state").status, 200);
}

}  // namespace
}  // namespace Ondara::LibRestServer
