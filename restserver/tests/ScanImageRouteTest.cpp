/*
 * Tests the /scan/image route against a fake controller whose scan result holds two channel
 * pictures. The fixture builds them from exact 16-bit levels, so a decoded TIFF reply can be
 * compared pixel by pixel. Other tests check concurrent and HEAD downloads against
 * ImageProcessing::encodeTiff's bytes, how the chamber is read from the decoded path and the
 * channel from the raw query, and that error messages from the facade or the scan result reach the
 * reply body and the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <imageprocessing/ImageFiles.h>
#include <cmath>
#include <future>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "RestTestFixture.h"

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using LibKelvoController::ChannelImages;
using LibKelvoController::ChannelIndex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// The 16-bit value the picture holds at a pixel: spread over the whole range, both ends included.
std::uint16_t level(int x, int y, int width) {
  // Row-major pixel index, scattered by multiplying with 7919. For example, x = 9, y = 0 gives 9 ×
  // 7919 = 71271, and 71271 mod 65536 = 5735. Index 0 is set to 65535 so that the top value
  // occurs.
  const int i = y * width + x;
  return static_cast<std::uint16_t>(i == 0 ? 65535 : (i * 7919) % 65536);
}

/// A picture whose pixels are exact 16-bit levels / 65535, so that times 65535 gives them back.
ImageProcessing::Image gradient(int width, int height) {
  cv::Mat pixels(height, width, CV_32FC1);
  for (int y = 0; y < height; ++y) {
    // Stored as level / 65535 in a float, so the route's scaling by 65535 has to give back the
    // same integer level.
    for (int x = 0; x < width; ++x) pixels.at<float>(y, x) = static_cast<float>(level(x, y, width) / 65535.0);
  }
  return ImageProcessing::Image(pixels);
}

class ScanImageRoute : public RestTestFixture {
 protected:
  ScanImageRoute() {
    auto images = std::make_shared<ChannelImages>();
    // 37 × 23 is not square, so swapped rows and columns would change the decoded size. Channel 5
    // is kept small for the parsing tests.
    images->emplace(ChannelIndex{2}, gradient(37, 23));
    images->emplace(ChannelIndex{5}, gradient(8, 8));
    stored = images;
    // Captures the fixture by reference, so the script returns whatever `stored` points to.
    controller.script([&](FakeScript& s) { s.imagesResult = LibKelvoController::ScanResult(stored); });
  }

  // The JSON body the route returns with status 500. The message is inserted as given, with no
  // escaping.
  static std::string error(const std::string& message) { return R"({"code":500,"message":")" + message + "\"}"; }

  std::shared_ptr<const ChannelImages> stored;
};

// GET and POST must both return the same 16-bit TIFF with the CORS header, and each reaches the
// facade once, as the two A1 requests show.
TEST_F(ScanImageRoute, ChannelImageIsA16BitTiffOfTheImageTimes65535) {
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const HttpReply reply = server.send(method, "/scan/image/A1?channel_id=2");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "image/tiff");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    const cv::Mat decoded =
        cv::imdecode(std::vector<unsigned char>(reply.body.begin(), reply.body.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_16UC1);
    ASSERT_EQ(decoded.size(), cv::Size(37, 23));
    // Counts mismatched pixels instead of asserting each one, so a wrong picture gives one failure
    // and not 851.
    int wrong = 0;
    for (int y = 0; y < decoded.rows; ++y) {
      for (int x = 0; x < decoded.cols; ++x) wrong += decoded.at<std::uint16_t>(y, x) != level(x, y, 37);
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_THAT(controller.imageRequests(), ElementsAre(L"A1", L"A1"));
  // Image downloads are expected to log no "REST calling" line.
  EXPECT_THAT(log.messagesStartingWith(L"REST calling"), IsEmpty());
}

// Eight simultaneous downloads must each receive exactly the bytes that encodeTiff gives for
// channel 2, with a matching content-length.
TEST_F(ScanImageRoute, ConcurrentDownloadsOfAPictureGetTheEncodersBytes) {
  const std::vector<std::uint8_t> encoded = ImageProcessing::encodeTiff(stored->at(ChannelIndex{2})).value();
  const std::string expected(encoded.begin(), encoded.end());
  std::vector<std::future<HttpReply>> downloads;
  for (int i = 0; i < 8; ++i) {
    downloads.push_back(
        std::async(std::launch::async, [&] { return server.send("GET", "/scan/image/A1?channel_id=2"); }));
  }
  for (auto& download : downloads) {
    const HttpReply reply = download.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-length"), std::to_string(expected.size()));
    EXPECT_EQ(reply.body, expected);
  }
  // A HEAD request is told the length of the bytes it does not get.
  const HttpReply head = server.sendRaw("HEAD " + RestTestServer::basePath() +
                                        "/scan/image/A1?channel_id=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(expected.size()));
  EXPECT_EQ(head.body, "");
}

// The chamber comes from the percent-decoded path, so %41%31 becomes A1. The channel is read from
// the raw query: channel_id=5 passes only as the first parameter. Channel 4 parses but is not
// among the stored images, and an out-of-range number fails to parse.
TEST_F(ScanImageRoute, RequestsAreReadFromTheRawQueryAndTheDecodedPath) {
  const std::vector<std::tuple<std::string, int, std::string>> cases{
      {"/scan/image/A1?channel_id=5&size=big", 200, ""},
      {"/scan/image/%41%31?channel_id=5", 200, ""},
      {"/scan/image/A1?size=big&channel_id=5", 500, error("Unable to parse channel id")},
      {"/scan/image/A1", 500, error("Unable to parse channel id")},
      {"/scan/image?channel_id=5", 500, error("Unable to parse chamber id")},
      {"/scan/image/A1/extra?channel_id=5", 500, error("Unable to parse chamber id")},
      {"/scan/image?size=big", 500, error("Unable to parse channel id")},
      {"/scan/image/A1?channel_id=abc", 500, error("Unable to parse channel id")},
      {"/scan/image/A1?channel_id=99999999999999999999", 500, error("Unable to parse channel id")},
      {"/scan/image/A1?channel_id=4", 500, error("Invalid channel id")},
  };
  for (const auto& [path, status, body] : cases) {
    SCOPED_TRACE(path);
    const HttpReply reply = server.sendRawRequest("GET", RestTestServer::basePath() + path);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    if (status != 200) {
      EXPECT_EQ(reply.body, body);
      EXPECT_TRUE(log.contains(L"REST: Error  : "));
    }
  }
  // Every request that reached the facade, including the percent-encoded one, asked for A1.
  for (const std::wstring& chamber : controller.imageRequests()) EXPECT_EQ(chamber, L"A1");
}

// A facade error and an error carried in the scan result must both appear unchanged as the 500
// body. The facade's message must also appear in the log's error line.
TEST_F(ScanImageRoute, FacadeErrorsAndScanErrorsPassUnchanged) {
  const std::vector<std::pair<LibKelvoController::ScanResult, std::string>> inner{
      {tl::unexpected<std::wstring>(L"Hatch has been opened during scan. Images have been discarded"),
       "Hatch has been opened during scan. Images have been discarded"}};
  controller.script([](FakeScript& s) { s.imagesResult = tl::unexpected<std::wstring>(L"B2 not scanned yet"); });
  HttpReply reply = server.send("GET", "/scan/image/B2?channel_id=2");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, error("B2 not scanned yet"));
  EXPECT_TRUE(log.contains(L"REST: Error  : B2 not scanned yet"));

  controller.script([&](FakeScript& s) { s.imagesResult = inner[0].first; });
  reply = server.send("GET", "/scan/image/B2?channel_id=2");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, error(inner[0].second));
}

}  // namespace
}  // namespace Ondara::LibRestServer
