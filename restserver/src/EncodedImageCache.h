#pragma once

#include <imageprocessing/Image.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "ReplyBody.h"
#include "controller/ChannelImages.h"
#include "controller/ChannelIndex.h"

namespace Ondara::LibRestServer {

/// The chamber pictures of the stored scan results, each encoded once for every reply that sends
/// it. A picture's encoding belongs to the images it was made from: it is kept while they live
/// (while a result holds them), and forgotten once they are gone (the next scan or an error
/// replaced the result); a reply still sending it holds the bytes itself.
///
/// The first request for a picture encodes it on its own thread without any lock held; requests
/// for it meanwhile do not wait: they are answered, on that thread, when it is done.
class EncodedImageCache {
 public:
  using Encoded = tl::expected<SharedBytes, std::wstring>;
  using Ready = std::function<void(const Encoded&)>;
  using Encoder = std::function<tl::expected<std::vector<std::uint8_t>, std::wstring>(const ImageProcessing::Image&)>;

  explicit EncodedImageCache(Encoder encoder);
  EncodedImageCache(const EncodedImageCache&) = delete;
  EncodedImageCache& operator=(const EncodedImageCache&) = delete;

  /// Hands `ready` the encoding of `images`' picture of `channel` (which they hold), or the
  /// encoder's error: at once when it is encoded, after encoding it when no other request is,
  /// or when the request that encodes it is done. An encoding that failed is tried again by the
  /// next request. `ready` must not throw.
  void fetch(const std::shared_ptr<const LibKelvoController::ChannelImages>& images,
             LibKelvoController::ChannelIndex channel, Ready ready);

 private:
  struct Picture {
    SharedBytes bytes;
    bool encoding = false;
    // The requests that came while it was being encoded.
    std::vector<Ready> waiting;
  };
  using Pictures = std::map<LibKelvoController::ChannelIndex, Picture>;
  using Key = std::weak_ptr<const LibKelvoController::ChannelImages>;

  /// The pictures of images that are gone go with them.
  void forgetGoneLocked();
  [[nodiscard]] Encoded encode(const ImageProcessing::Image& image) const;

  const Encoder encoder;
  std::mutex mutex;
  // By the identity of the images (never reused while a key holds it), not by their address.
  std::map<Key, Pictures, std::owner_less<Key>> encoded;
};

}  // namespace Ondara::LibRestServer
