#include "RequestReaders.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "Responses.h"
#include "controller/TilePlanning.h"
#include "libutils/Text.h"

namespace Ondara::LibRestServer {

using LibKelvoController::ChannelIndex;
using LibKelvoController::StartScanParameters;

namespace {

/// An exposure the scan cannot take as given. It carries the text clients have always been given
/// for an exposure out of range.
struct ExposureOutOfRange : std::exception {
  const char* what() const noexcept override { return "Unknown exception"; }
};

const std::wstring startScanError = L"Unable to parse start_scan parameters";

}  // namespace

tl::expected<std::wstring, std::wstring> readBodyText(const web::http::http_request& request) {
  try {
    web::http::http_request copy = request;
    return LibUtils::toWString(copy.extract_string().get());
  } catch (const std::exception& e) {
    return tl::make_unexpected(widenMessage(e.what()));
  }
}

tl::expected<StartScanParameters, std::wstring> parseStartScanParameters(const web::http::http_request& request) {
  web::json::value body;
  try {
    body = request.extract_json().get();
  } catch (const std::exception& e) {
    return tl::make_unexpected(startScanError + L" : " + widenMessage(e.what()));
  } catch (...) {
    return tl::make_unexpected(startScanError);
  }
  return startScanParametersFromJson(body);
}

tl::expected<StartScanParameters, std::wstring> startScanParametersFromJson(const web::json::value& body) {
  if (!body.is_object()) return tl::make_unexpected(std::wstring(L"Unable to parse parameters"));
  try {
    StartScanParameters parameters;
    parameters.chamber = LibUtils::toWString(body.at("chamber").as_string());
    parameters.focus = readFocus(body.at("z_value"));
    for (const auto& member : body.at("exposure_times").as_object()) {
      parameters.exposures[ChannelIndex{readChannelNumber(member.first)}] = readExposure(member.second);
    }
    return parameters;
  } catch (const std::exception& e) {
    return tl::make_unexpected(startScanError + L" : " + widenMessage(e.what()));
  } catch (...) {
    return tl::make_unexpected(startScanError);
  }
}

std::int32_t readFocus(const web::json::value& zValue) {
  const double micrometres = std::trunc(zValue.as_double() * 1000.0);
  // Written so that NaN fails too.
  if (!(micrometres >= std::numeric_limits<std::int32_t>::min() &&
        micrometres <= std::numeric_limits<std::int32_t>::max())) {
    throw std::out_of_range("z_value out of range");
  }
  return static_cast<std::int32_t>(micrometres);
}

std::int64_t readExposure(const web::json::value& exposure) {
  const web::json::number& number = exposure.as_number();
  if (number.is_int32()) {
    if (number.to_int32() < 0) throw ExposureOutOfRange();
    return number.to_int32();
  }
  // A decimal that is a whole number (5.0, 1e3) is that number exactly. Written so that NaN fails.
  const double value = number.to_double();
  if (!(value >= 0.0 && value <= std::numeric_limits<std::int32_t>::max()) || value != std::trunc(value)) {
    throw ExposureOutOfRange();
  }
  return static_cast<std::int64_t>(value);
}

std::uint64_t readChannelNumber(const std::string& name) {
  // The texts clients have always been given; this C++ library words both failures "stoull".
  try {
    return std::stoull(name, nullptr, 10);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoull argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoull argument out of range");
  }
}

tl::expected<void, std::wstring> checkChamberName(const std::wstring& chamber) {
  // A name longer than any chamber's is refused for its length whatever it holds, so the text may
  // show it cut.
  return LibKelvoController::parseChamberId(shortenedText(chamber, maximumShownNameLength)).map([](const auto&) {});
}

tl::expected<ScanImageRequest, std::wstring> parseScanImageRequest(const std::string& rawQuery,
                                                                   const std::vector<std::wstring>& pathSegments) {
  static const std::string prefix = "channel_id=";
  const std::string& query = rawQuery;
  const std::wstring channelError = L"Unable to parse channel id";
  if (query.compare(0, prefix.size(), prefix) != 0) return tl::make_unexpected(channelError);
  ScanImageRequest request;
  try {
    request.channel = ChannelIndex{readChannelNumber(query.substr(prefix.size()))};
  } catch (const std::exception&) {
    return tl::make_unexpected(channelError);
  }
  if (pathSegments.size() != 3) return tl::make_unexpected(std::wstring(L"Unable to parse chamber id"));
  request.chamber = pathSegments[2];
  return request;
}

}  // namespace Ondara::LibRestServer
