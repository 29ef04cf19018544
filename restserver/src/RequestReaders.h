#pragma once

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "controller/ChannelIndex.h"
#include "controller/StartScanParameters.h"

// Readers of what clients send. Every reader refuses what it cannot represent exactly instead of
// truncating or wrapping it.

namespace Ondara::LibRestServer {

/// What the image route asks for: one channel of one chamber.
struct ScanImageRequest {
  std::wstring chamber;
  LibKelvoController::ChannelIndex channel;
};

/// The body as text (content type taken into account; none, or an empty body, reads as empty).
/// The body must have arrived already.
[[nodiscard]] tl::expected<std::wstring, std::wstring> readBodyText(const web::http::http_request& request);

/// The start-scan body as a scan request. The body must have arrived already.
[[nodiscard]] tl::expected<LibKelvoController::StartScanParameters, std::wstring> parseStartScanParameters(
    const web::http::http_request& request);

/// The same from a JSON value already read ("Unable to parse parameters" for anything but an object).
[[nodiscard]] tl::expected<LibKelvoController::StartScanParameters, std::wstring> startScanParametersFromJson(
    const web::json::value& body);

/// "z_value" in millimetres to the focus in micrometres, truncated toward zero; throws
/// std::out_of_range when the result does not fit a signed 32-bit integer.
std::int32_t readFocus(const web::json::value& zValue);

/// One exposure in milliseconds: a whole number in [0, 2147483647], written as an integer or as a
/// decimal (5.0). Throws the library's "not a number" for other types and an exception without a
/// text of its own for any other number.
std::int64_t readExposure(const web::json::value& exposure);

/// A channel member's name as the decimal number it starts with (std::stoull's rules: leading
/// blanks and a sign accepted, a minus negates modulo 2^64). Throws std::invalid_argument("invalid
/// stoull argument") for a name without digits and std::out_of_range("stoull argument out of
/// range") for a number beyond 64 bits.
std::uint64_t readChannelNumber(const std::string& name);

/// How much of a name that is no chamber a refusal shows.
inline constexpr std::size_t maximumShownNameLength = 16;

/// Refuses a scan request's chamber name that names no chamber, with the facade's text for it; a
/// long name appears in the text cut to `maximumShownNameLength` characters.
[[nodiscard]] tl::expected<void, std::wstring> checkChamberName(const std::wstring& chamber);

/// The image route's channel (the number after "channel_id=" at the start of the raw, undecoded
/// query) and chamber (the third of the decoded path's segments below the base path).
[[nodiscard]] tl::expected<ScanImageRequest, std::wstring> parseScanImageRequest(
    const std::string& rawQuery, const std::vector<std::wstring>& pathSegments);

}  // namespace Ondara::LibRestServer
