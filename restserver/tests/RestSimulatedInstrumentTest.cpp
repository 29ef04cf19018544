// The REST routes against the real controller facade on the simulated instrument: a client
// initialises the instrument, loads a chip, gives the layout, scans a chamber and fetches each
// channel's stitched image as TIFF.
#include "RestTestServer.h"
#include "SimulatedInstrumentBench.h"

#include <libutils/Text.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <string>
#include <thread>

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using LibKelvoController::ChannelIndex;
using namespace std::chrono_literals;

class RestSimulatedInstrumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LibUtils::toString(bench.startError()), "");
    server = std::make_unique<RestTestServer>(bench.controller());
  }
  void TearDown() override { server.reset(); }

  /// Polls the state route (bounded) until it names the state; false at once when the instrument
  /// went offline instead. The bound is generous: a scan under ThreadSanitizer takes a minute.
  bool pollUntil(const std::string& state, std::chrono::seconds timeout = 300s) {
    const std::string wanted = R"({"message":")" + state + "\"}";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const HttpReply reply = server->send("GET", "/instrument_state");
      if (reply.status == 200 && reply.body == wanted) return true;
      if (reply.body == R"({"message":"Offline"})" || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  std::string lastError() {
    return "state " + std::to_string(static_cast<int>(*bench.controller().getState())) + ", error " +
           LibUtils::toString(bench.controller().error().value_or(L""));
  }

  SimulatedInstrumentBench bench;
  std::unique_ptr<RestTestServer> server;
};

TEST_F(RestSimulatedInstrumentTest, ClientScansAChamberAndFetchesEachChannelAsTheStoredImage) {
  ASSERT_EQ(server->send("POST", "/init").status, 200);
  ASSERT_TRUE(pollUntil("Ready")) << lastError();
  EXPECT_EQ(server->send("GET", "/serial_number").body,
            R"({"message":")" + bench.instrument().model().stage.serialNumber + "\"}");

  ASSERT_EQ(server->send("POST", "/open_tray").status, 200);
  ASSERT_TRUE(pollUntil("TrayOpen")) << lastError();
  ASSERT_EQ(server->send("PUT", "/set_layout", SimulatedInstrumentBench::layoutXml(0), "application/xml").status, 200);
  ASSERT_EQ(server->send("POST", "/close_tray").status, 200);
  ASSERT_TRUE(pollUntil("Ready")) << lastError();
  const auto labels = SimulatedInstrumentBench::trayLabels();
  EXPECT_EQ(server->send("GET", "/chip_ids").body,
            R"({"message":[")" + LibUtils::toString(labels[0]) + R"(",")" + LibUtils::toString(labels[1]) + R"(",")" +
                LibUtils::toString(labels[2]) + R"(",")" + LibUtils::toString(labels[3]) + "\"]}");

  const HttpReply started = server->send(
      "POST", "/scan/start", R"({"chamber":"A1","z_value":1.0,"exposure_times":{"0":5,"4":5}})", "application/json");
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(pollUntil("Ready")) << lastError();

  const auto stored = bench.controller().getImages(L"A1");
  ASSERT_TRUE(stored && *stored) << LibUtils::toString(stored ? stored->error() : stored.error());
  const auto& images = ***stored;
  ASSERT_EQ(images.size(), 2u);
  for (const std::uint64_t channel : {0, 4}) {
    SCOPED_TRACE(channel);
    const HttpReply reply = server->send("GET", "/scan/image/A1?channel_id=" + std::to_string(channel));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "image/tiff");
    const cv::Mat decoded =
        cv::imdecode(std::vector<unsigned char>(reply.body.begin(), reply.body.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_16UC1);
    cv::Mat expected;
    images.at(ChannelIndex{channel}).mat().convertTo(expected, CV_16U, 65535.0);
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0);
    // The stitched chamber is a picture, not an empty frame.
    EXPECT_GT(cv::norm(decoded, cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
