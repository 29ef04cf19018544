#pragma once

#include <cpprest/http_msg.h>
#include <imageprocessing/Image.h>

#include <functional>
#include <string>
#include <tl/expected.hpp>

#include "controller/ChannelImages.h"
#include "controller/ChannelIndex.h"

namespace Ondara::LibRestServer {

/// The chamber's picture of the channel ("Invalid channel id" when the scan did not take it),
/// borrowed from the shared images: the encoder reads it, no copy is needed.
[[nodiscard]] tl::expected<std::reference_wrapper<const ImageProcessing::Image>, std::wstring> findChannelImage(
    const LibKelvoController::ChannelImages& images, LibKelvoController::ChannelIndex channel);

/// Encodes the picture as a 16-bit TIFF and replies it as "image/tiff"; the encoder's refusal is
/// returned and nothing is replied.
[[nodiscard]] tl::expected<void, std::wstring> replyTiff(const web::http::http_request& request,
                                                         const ImageProcessing::Image& image);

}  // namespace Ondara::LibRestServer
