#include "EncodedImageCache.h"

#include <exception>
#include <utility>

#include "Responses.h"

namespace Ondara::LibRestServer {

using LibKelvoController::ChannelImages;
using LibKelvoController::ChannelIndex;

EncodedImageCache::EncodedImageCache(Encoder encoder) : encoder(std::move(encoder)) {}

void EncodedImageCache::fetch(const std::shared_ptr<const ChannelImages>& images, ChannelIndex channel, Ready ready) {
  SharedBytes done;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    forgetGoneLocked();
    Picture& picture = encoded[images][channel];
    if (picture.encoding) return picture.waiting.push_back(std::move(ready));
    done = picture.bytes;
    if (!done) picture.encoding = true;
  }
  // Replies go on their way outside the lock.
  if (done) return ready(done);
  // The caller holds the images, so their entry stays while they are encoded.
  const Encoded result = encode(images->at(channel));
  std::vector<Ready> waiting;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    Picture& picture = encoded[images][channel];
    picture.encoding = false;
    if (result) picture.bytes = *result;
    waiting.swap(picture.waiting);
  }
  ready(result);
  for (const Ready& other : waiting) other(result);
}

void EncodedImageCache::forgetGoneLocked() {
  for (auto entry = encoded.begin(); entry != encoded.end();) {
    entry = entry->first.expired() ? encoded.erase(entry) : std::next(entry);
  }
}

EncodedImageCache::Encoded EncodedImageCache::encode(const ImageProcessing::Image& image) const {
  try {
    auto bytes = encoder(image);
    if (!bytes) return tl::make_unexpected(std::move(bytes.error()));
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  } catch (const std::exception& e) {
    // Every request that waits for the picture is answered, whatever happened to its encoding.
    return tl::make_unexpected(widenMessage(e.what()));
  } catch (...) {
    return tl::make_unexpected(std::wstring(L"Unknown exception"));
  }
}

}  // namespace Ondara::LibRestServer
