#include "ImageReply.h"

#include <cpprest/containerstream.h>
#include <imageprocessing/ImageFiles.h>

#include <utility>

#include "Responses.h"

namespace Ondara::LibRestServer {

tl::expected<std::reference_wrapper<const ImageProcessing::Image>, std::wstring> findChannelImage(
    const LibKelvoController::ChannelImages& images, LibKelvoController::ChannelIndex channel) {
  const auto found = images.find(channel);
  if (found == images.end()) return tl::make_unexpected(std::wstring(L"Invalid channel id"));
  return std::cref(found->second);
}

tl::expected<void, std::wstring> replyTiff(const web::http::http_request& request,
                                           const ImageProcessing::Image& image) {
  auto bytes = ImageProcessing::encodeTiff(image);
  if (!bytes) return tl::make_unexpected(bytes.error());
  auto stream = concurrency::streams::bytestream::open_istream(std::move(*bytes));
  sendReply(request, makeStreamResponse(web::http::status_codes::OK, stream, "image/tiff"));
  return {};
}

}  // namespace Ondara::LibRestServer
