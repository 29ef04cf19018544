/*
 * Finds one channel's picture in a scan's image map and streams TIFF bytes back as the reply;
 * findChannelImage returns a reference into the map, so the map must stay alive while it is used.
 */
#include "ImageReply.h"

#include <utility>

#include "Responses.h"

namespace Ondara::LibRestServer {

tl::expected<std::reference_wrapper<const ImageProcessing::Image>, std::wstring> findChannelImage(
    const LibKelvoController::ChannelImages& images, LibKelvoController::ChannelIndex channel) {
  const auto found = images.find(channel);
  if (found == images.end()) return tl::make_unexpected(std::wstring(L"Invalid channel id"));
  return std::cref(found->second);
}

void replyTiff(const web::http::http_request& request, SharedBytes tiff) {
  sendReply(request, makeStreamResponse(web::http::status_codes::OK, sharedBytesStream(std::move(tiff)), "image/tiff"));
}

}  // namespace Ondara::LibRestServer
