/*
 * Tests EncodedImageCache. A fetch that comes while the same picture is being encoded waits for
 * that encoding and gets its bytes, and each picture of a result is encoded once. A replaced
 * result's bytes live only as long as their replies hold them, and a failure answers every waiter
 * and is not kept. The fixture's encoder turns a picture into one byte, its width, and counts its
 * calls. When holdEncodings is set, it stops at the latch, which lets a test place other fetches
 * while an encoding is under way.
 */
#include "EncodedImageCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestLatch.h"

namespace Ondara::LibRestServer {
namespace {

using LibKelvoController::ChannelImages;
using LibKelvoController::ChannelIndex;
using TestSupport::TestLatch;

/// Images of two channels whose pictures differ in width, so that their encodings differ.
std::shared_ptr<const ChannelImages> twoChannels() {
  auto images = std::make_shared<ChannelImages>();
  // Mats of 4 rows by 3 and by 5 columns, so channel 0 encodes to {3} and channel 1 to {5}.
  images->emplace(ChannelIndex{0}, ImageProcessing::Image(cv::Mat(4, 3, CV_32FC1, cv::Scalar(0.5))));
  images->emplace(ChannelIndex{1}, ImageProcessing::Image(cv::Mat(4, 5, CV_32FC1, cv::Scalar(0.5))));
  return images;
}

/// What a fetch answered.
struct Answer {
  std::optional<EncodedImageCache::Encoded> encoded;
  // The callback writes into this Answer, so the Answer must stay in place until the fetch has
  // answered.
  EncodedImageCache::Ready ready() {
    return [this](const EncodedImageCache::Encoded& result) { encoded = result; };
  }
  // Null both before an answer and for an error answer; otherwise the shared buffer, whose pointer
  // the tests compare to check for sharing.
  [[nodiscard]] SharedBytes bytes() const { return encoded && *encoded ? **encoded : nullptr; }
};

class EncodedImages : public ::testing::Test {
 protected:
  /// Counts its encodings; each encodes a picture as its width, once `latch` lets it go on when
  /// `holdEncodings` is set.
  EncodedImageCache cache{[this](const ImageProcessing::Image& image) {
    ++encodings;
    // Set before any encoding thread starts, so the encoder reads it without a race.
    if (holdEncodings) latch.arriveAndWait();
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(image.width())};
  }};
  std::atomic<int> encodings{0};
  bool holdEncodings = false;
  TestLatch latch;
};

TEST_F(EncodedImages, RequestsThatComeWhileAPictureIsEncodedShareThatOneEncoding) {
  holdEncodings = true;
  const auto images = twoChannels();
  constexpr int others = 5;
  Answer first;
  std::thread encoding([&] { cache.fetch(images, ChannelIndex{1}, first.ready()); });
  // The encoding has begun and is held, so the fetches below find it under way.
  ASSERT_TRUE(latch.waitArrived(1));
  // These return at once: their answers come with the first request's encoding.
  std::vector<Answer> waiting(others);
  for (Answer& answer : waiting) cache.fetch(images, ChannelIndex{1}, answer.ready());
  // No callback has run yet; each waits on the held encoding.
  for (const Answer& answer : waiting) EXPECT_FALSE(answer.encoded);
  latch.open();
  encoding.join();
  ASSERT_TRUE(first.bytes());
  EXPECT_EQ(*first.bytes(), std::vector<std::uint8_t>{5});
  for (const Answer& answer : waiting) EXPECT_EQ(answer.bytes(), first.bytes());
  Answer later;
  cache.fetch(images, ChannelIndex{1}, later.ready());
  EXPECT_EQ(later.bytes(), first.bytes());
  // One encoding served all seven fetches, including the one made after it finished.
  EXPECT_EQ(encodings, 1);
}

TEST_F(EncodedImages, EachPictureOfEachResultIsEncodedOnce) {
  const auto images = twoChannels();
  const auto next = twoChannels();
  std::vector<SharedBytes> sent;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [result, channel] :
         {std::pair{images, ChannelIndex{0}}, std::pair{images, ChannelIndex{1}}, std::pair{next, ChannelIndex{0}}}) {
      Answer answer;
      cache.fetch(result, channel, answer.ready());
      ASSERT_TRUE(answer.bytes());
      sent.push_back(answer.bytes());
    }
  }
  EXPECT_EQ(encodings, 3);
  // Every later reply sends the very bytes of the first, not a copy.
  for (std::size_t i = 3; i < sent.size(); ++i) EXPECT_EQ(sent[i], sent[i % 3]);
  // Both encode to {3}, yet the two results get separate buffers.
  EXPECT_NE(sent[0], sent[2]);
}

TEST_F(EncodedImages, PicturesOfAReplacedResultGoWhileTheirRepliesKeepTheirBytes) {
  auto images = twoChannels();
  Answer sending;
  cache.fetch(images, ChannelIndex{0}, sending.ready());
  const SharedBytes bytes = sending.bytes();
  ASSERT_TRUE(bytes);
  // Drops the Answer's copy, so that `bytes` is the reply's only handle.
  sending.encoded.reset();
  // The next scan's result replaces these images; a reply still holds their picture.
  images = twoChannels();
  Answer next;
  cache.fetch(images, ChannelIndex{0}, next.ready());
  // The new result is a different key, so it is encoded again.
  EXPECT_EQ(encodings, 2);
  EXPECT_NE(next.bytes(), bytes);
  EXPECT_EQ(*bytes, std::vector<std::uint8_t>{3});
  // Nobody but the reply holds them any more.
  EXPECT_EQ(bytes.use_count(), 1);
}

TEST_F(EncodedImages, AFailedEncodingAnswersEveryWaitingRequestAndIsTriedAgain) {
  struct Case {
    const char* name;
    // Either returns an error or throws; the cache must report both as an error text.
    std::function<tl::expected<std::vector<std::uint8_t>, std::wstring>()> failure;
    std::wstring error;
  };
  const std::vector<Case> cases{
      {"error", [] { return tl::make_unexpected(std::wstring(L"Failed to encode image as TIFF")); },
       L"Failed to encode image as TIFF"},
      {"exception",
       []() -> tl::expected<std::vector<std::uint8_t>, std::wstring> { throw std::runtime_error("out of memory"); },
       L"out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLatch failing;
    int calls = 0;
    EncodedImageCache failingOnce(
        [&](const ImageProcessing::Image&) -> tl::expected<std::vector<std::uint8_t>, std::wstring> {
          // Every call after the first succeeds with {1}.
          if (++calls > 1) return std::vector<std::uint8_t>{1};
          // The first call waits here until the second fetch has joined it.
          failing.arriveAndWait();
          return c.failure();
        });
    const auto images = twoChannels();
    Answer first;
    Answer waiting;
    std::thread encoding([&] { failingOnce.fetch(images, ChannelIndex{0}, first.ready()); });
    ASSERT_TRUE(failing.waitArrived(1));
    failingOnce.fetch(images, ChannelIndex{0}, waiting.ready());
    failing.open();
    encoding.join();
    for (const Answer* answer : {&first, &waiting}) {
      ASSERT_TRUE(answer->encoded);
      ASSERT_FALSE(*answer->encoded);
      // A thrown exception arrives as its message in wide text, "out of memory".
      EXPECT_EQ(answer->encoded->error(), c.error);
    }
    Answer again;
    failingOnce.fetch(images, ChannelIndex{0}, again.ready());
    ASSERT_TRUE(again.bytes());
    // Two calls show that the failure was not cached and the next fetch encoded again.
    EXPECT_EQ(calls, 2);
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
