#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "RestTestFixture.h"
#include "TestLatch.h"

// The HTTP listener answers every connection from one small pool of threads. These tests hold
// more requests open than that pool has threads and check that other requests are still answered.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
namespace asio = boost::asio;

/// Many more than the listener has threads.
constexpr int manyClients = 60;

class ListenerThreads : public ::testing::Test {
 protected:
  LogCapture log;
  FakeKelvoController controller;
  TestLatch latch;
};

/// The head of a request whose body of 1000 bytes the client sends only in part for now.
constexpr std::size_t bodySize = 1000;
const std::string bodyStart = "{\"chamber\":";

/// Sends the rest of a slow client's body (no JSON, so the controller is never called) and reads
/// the reply until the server closes the connection, at most 20 s.
HttpReply finishSlowRequest(asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  asio::write(socket, asio::buffer(std::string(bodySize - bodyStart.size(), 'x')), error);
  return readReplyUntilClosed(socket);
}

TEST_F(ListenerThreads, SlowRequestBodiesDoNotHoldTheListenerThreads) {
  RestTestServer server(controller);
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> slowClients;
  for (int i = 0; i < manyClients; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    const std::string path = i % 2 == 0 ? "/scan/start" : "/set_layout";
    const std::string method = i % 2 == 0 ? "POST" : "PUT";
    // Headers and the first part of the body; the rest comes once the probes are answered.
    asio::write(*socket, asio::buffer(method + " " + RestTestServer::basePath() + path +
                                      " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                      "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(bodySize) + "\r\n\r\n" + bodyStart));
    slowClients.push_back(std::move(socket));
  }
  for (int i = 0; i < 3; ++i) {
    // A raw probe: the library's own client runs on the same pool and would stall with it.
    const HttpReply reply = server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"message":"Ready"})");
  }
  // Every slow request is answered and its connection closed by the server before the server
  // goes: connections dropped halfway while the listener closes race inside the HTTP library.
  for (auto& socket : slowClients) EXPECT_GE(finishSlowRequest(*socket).status, 400);
  slowClients.clear();
  EXPECT_TRUE(controller.commands().empty());
}

TEST_F(ListenerThreads, WaitingTiltQueriesDoNotHoldTheListenerThreads) {
  controller.script([&](FakeScript& s) {
    s.tiltResult = LibKelvoController::InclinometerData{0.0, 0.0};
    s.onCall = [&](const std::string& operation) {
      if (operation == "measureTilt") latch.arriveAndWait();
    };
  });
  RestTestServer server(controller, {}, RestServerSettings{4, manyClients});
  std::vector<std::future<HttpReply>> tiltQueries;
  for (int i = 0; i < manyClients; ++i) {
    tiltQueries.push_back(std::async(std::launch::async, [&] { return server.send("GET", "/inclinometer"); }));
  }
  ASSERT_TRUE(latch.waitArrived(4));
  const HttpReply state = server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state");
  EXPECT_EQ(state.status, 200);
  const HttpReply serial = server.sendRawRequest("GET", RestTestServer::basePath() + "/serial_number");
  EXPECT_EQ(serial.status, 200);
  latch.open();
  for (auto& query : tiltQueries) {
    const HttpReply reply = query.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"message":{"pitch":0,"roll":0}})");
  }
}

TEST_F(ListenerThreads, TiltQueriesBeyondTheQueueAreAnswered503AtOnce) {
  controller.script([&](FakeScript& s) {
    s.onCall = [&](const std::string& operation) {
      if (operation == "measureTilt") latch.arriveAndWait();
    };
  });
  RestTestServer server(controller, {}, RestServerSettings{1, 0});
  // Raw requests that close their connections: nothing of the HTTP library's client is still at
  // work when the test ends.
  const std::string target = RestTestServer::basePath() + "/inclinometer";
  auto first = std::async(std::launch::async, [&] { return server.sendRawRequest("GET", target); });
  ASSERT_TRUE(latch.waitArrived(1));
  const HttpReply refused = server.sendRawRequest("GET", target);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"code":503,"message":"Too many requests waiting for the instrument"})");
  EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
  latch.open();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(latch.arrived(), 1);
}

}  // namespace
}  // namespace Ondara::LibRestServer
