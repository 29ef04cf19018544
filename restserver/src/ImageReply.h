#pragma once

#include <cpprest/http_msg.h>
#include <imageprocessing/Image.h>

#include <functional>
#include <string>
#include <tl/expected.hpp>

#include "ReplyBody.h"
#include "controller/ChannelImages.h"
#include "controller/ChannelIndex.h"

namespace Ondara::LibRestServer {

/// The chamber's picture of the channel ("Invalid channel id" when the scan did not take it),
/// borrowed from the shared images: the encoder reads it, no copy is needed.
[[nodiscard]] tl::expected<std::reference_wrapper<const ImageProcessing::Image>, std::wstring> findChannelImage(
    const LibKelvoController::ChannelImages& images, LibKelvoController::ChannelIndex channel);

/// Replies the picture's TIFF bytes as "image/tiff". The reply shares them with every other reply
/// that sends them; none copies them.
void replyTiff(const web::http::http_request& request, SharedBytes tiff);

}  // namespace Ondara::LibRestServer
