#include "ImplRestServer.h"

#include <cpprest/containerstream.h>
#include <cpprest/filestream.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ImageReply.h"
#include "JsonReplies.h"
#include "ReplyBody.h"
#include "RequestPath.h"
#include "RequestReaders.h"
#include "Responses.h"
#include "config/RackLayoutReader.h"
#include "libutils/Log.h"
#include "libutils/Text.h"

namespace Ondara::LibRestServer::Impl {

namespace Log = LibUtils::Log;
using LibKelvoController::IKelvoController;
using web::http::http_request;
using web::http::http_response;
using web::json::value;

namespace {

/// Runs one step of a request's handling and answers anything it throws with a logged JSON 500,
/// so that no exception reaches the listener (which would leave the client without a reply) or
/// the task library (which ends the process for an unobserved one).
template <typename Step>
void guarded(const http_request& request, Step&& step) noexcept {
  std::wstring message;
  try {
    step();
    return;
  } catch (const std::exception& e) {
    message = widenMessage(e.what());
  } catch (...) {
    message = L"Unknown exception";
  }
  try {
    // The message may quote the request (a library's parse error).
    Log::log(L"REST: Unhandled exception : " + loggedClientText(message), Log::error, Log::general);
    replyError(request, ErrorReply{500, message});
  } catch (...) {
    // The request had its reply already, or the client is gone.
  }
}

/// Lets no further call in and waits for those still running: they use the facade, which the
/// caller may release once the server is closed.
void closeGate(LibUtils::CallGate& gate) {
  gate.close([](std::size_t inside) {
    Log::log(L"REST: Waiting for " + std::to_wstring(inside) + L" request(s) in progress", Log::info, Log::general);
  });
}

/// Reads the file whole into `sink`, then closes it whatever the read's outcome; the outcome is
/// the read's, or the closing's when only that fails.
pplx::task<void> readWholeAndClose(const concurrency::streams::istream& file,
                                   concurrency::streams::streambuf<std::uint8_t> sink) {
  return file.read_to_end(sink).then([file](const pplx::task<std::size_t>& read) {
    // The stream is held until its closing has ended: released still open, it would wait there.
    return file.close().then([file, read](const pplx::task<void>& closed) {
      // Both outcomes observed: the task library ends the process for a failure nobody looked at.
      std::exception_ptr closeFailure;
      try {
        closed.get();
      } catch (...) {
        closeFailure = std::current_exception();
      }
      read.get();
      if (closeFailure) std::rethrow_exception(closeFailure);
    });
  });
}

std::uint16_t publicPortOf(const web::uri& uri) {
  if (uri.port() <= 0) return 80;
  if (uri.port() > 65535) throw std::out_of_range("port out of range");
  return static_cast<std::uint16_t>(uri.port());
}

}  // namespace

RestServer::RestServer(IKelvoController& controller, const web::uri& baseUri, std::vector<std::wstring> htmlFiles,
                       RestServerSettings settings)
    : safeController(controller),
      publicUri(baseUri),
      settings(settings),
      htmlFiles(std::move(htmlFiles)),
      blockingCalls(settings.blockingCallThreads, settings.maximumQueuedBlockingCalls),
      listener(settings.maximumConnections,
               ListenerSettings{settings.requestDeadline, settings.replyDeadline,
                                [this](const std::string& target) { return bodyLimitOf(target); },
                                [this](const http_request& request) { return underBasePath(request); },
                                LibUtils::CallGate::guarded(
                                    gate, [this](const http_request& request) { handleRequest(request); })}) {
  basePath = decodedPathSegments(baseUri.path()).value();
  registerRoutes();
}

RestServer::~RestServer() { close(); }

pplx::task<void> RestServer::open() {
  try {
    listener.open(publicUri.host(), publicPortOf(publicUri));
  } catch (...) {
    return pplx::task_from_exception<void>(std::current_exception());
  }
  return pplx::task_from_result();
}

pplx::task<void> RestServer::close() {
  // Route calls run on the listener's threads and on the blocking-call pool; the quit releases the
  // instrument once this returns, so every one of them must have ended.
  listener.stop();
  closeGate(*gate);
  listener.close();
  return pplx::task_from_result();
}

std::uint64_t RestServer::bodyLimitOf(const std::string& target) const {
  try {
    const auto segments = decodedPathSegments(web::uri(target).path(), basePath.size());
    if (segments && routePathOf(*segments) == L"/set_layout") return settings.maximumLayoutBytes;
  } catch (const std::exception&) {
    // A target the listener cannot read either; it gets the common limit.
  }
  return settings.maximumBodyBytes;
}

bool RestServer::underBasePath(const http_request& request) const {
  const auto relative = relativeSegments(request);
  // A path that does not decode is the handler's to answer.
  return !relative || relative->has_value();
}

void RestServer::handleRequest(const http_request& request) {
  guarded(request, [&] { dispatch(request); });
}

tl::expected<std::optional<std::vector<std::wstring>>, std::wstring> RestServer::relativeSegments(
    const http_request& request) const {
  // From the request's own path rather than the library's relative URI: that one is parsed anew
  // from the rest of the path, and a rest that begins with "//" parses as a host name.
  auto segments = decodedPathSegments(request.request_uri().path());
  if (!segments) return tl::make_unexpected(std::move(segments.error()));
  // Base paths compare without regard to case, as URL prefixes do.
  const auto sameSegment = [](const std::wstring& sent, const std::wstring& base) {
    return std::equal(sent.begin(), sent.end(), base.begin(), base.end(),
                      [](wchar_t s, wchar_t b) { return std::towlower(s) == std::towlower(b); });
  };
  if (segments->size() < basePath.size() ||
      !std::equal(basePath.begin(), basePath.end(), segments->begin(), sameSegment)) {
    return std::nullopt;
  }
  segments->erase(segments->begin(), segments->begin() + static_cast<std::ptrdiff_t>(basePath.size()));
  return segments;
}

void RestServer::dispatch(const http_request& request) {
  const auto relative = relativeSegments(request);
  if (!relative) {
    replyError(request, ErrorReply{500, relative.error()});
    return;
  }
  if (!*relative) {
    replyError(request, notFoundReply());
    return;
  }
  const std::vector<std::wstring>& segments = **relative;
  const std::wstring key = routePathOf(segments);
  if (key == L"/scan/image") {
    handleScanImage(request, segments);
  } else if (isStaticPageKey(key)) {
    handleStaticFile(key, request);
  } else {
    handleRoute(key, request);
  }
}

void RestServer::handleRoute(const std::wstring& path, const http_request& request) {
  const auto found = routes.find(RouteKey{LibUtils::toWString(request.method()), path});
  if (found == routes.end()) {
    replyError(request, notFoundReply());
    return;
  }
  const Route& route = found->second;
  switch (route.run) {
    case RouteRun::Now: runRoute(route, path, request); break;
    case RouteRun::Blocking: {
      const bool queued = blockingCalls.post(LibUtils::CallGate::guarded(
          gate, [this, &route, path, request] { guarded(request, [&] { runRoute(route, path, request); }); }));
      if (!queued) replyError(request, ErrorReply{503, L"Too many requests waiting for the instrument"});
      break;
    }
  }
}

void RestServer::runRoute(const Route& route, const std::wstring& path, const http_request& request) {
  auto result = callRoute(route, request);
  if (result) {
    replyJson(request, logRestCall(path, std::move(*result)));
  } else {
    replyError(request, result.error());
  }
}

tl::expected<value, ErrorReply> RestServer::callRoute(const Route& route, const http_request& request) {
  auto result = route.handler(request);
  if (!result) return tl::make_unexpected(ErrorReply{500, std::move(result.error())});
  return std::move(*result);
}

void RestServer::handleStaticFile(const std::wstring& key, const http_request& request) {
  const std::wstring name = key.substr(1);
  for (const std::wstring& page : htmlFiles) {
    if (page.find(name) != std::wstring::npos) {
      serveFile(request, page);
      return;
    }
  }
  http_response notFound(web::http::status_codes::NotFound);
  notFound.headers().add("Access-Control-Allow-Origin", "*");
  sendReply(request, notFound);
}

void RestServer::serveFile(const http_request& request, const std::wstring& pagePath) {
  // The page is read and closed on the task library's threads, which are joined only as the
  // process exits: a file stream released open there waits for its closing, a task that then never
  // runs, and the exit with it. So the page is closed before its reply is made, and its work holds
  // a pass until then, which the server's close waits for. The continuations use nothing else of
  // the server.
  auto pass = std::make_shared<LibUtils::CallGate::Pass>(gate->enter());
  if (!*pass) {
    // The server is closing; the page is not opened any more.
    sendReply(request, makeTextResponse(web::http::status_codes::InternalError, L"INTERNAL ERROR "));
    return;
  }
  const auto page = std::make_shared<concurrency::streams::container_buffer<std::vector<std::uint8_t>>>();
  concurrency::streams::fstream::open_istream(LibUtils::toString(pagePath))
      .then([page](const concurrency::streams::istream& file) { return readWholeAndClose(file, *page); })
      .then([request, page] {
        // The bytes, held by the buffer they were read into, are the body as they lie.
        const SharedBytes bytes(page, &page->collection());
        sendReply(request, makeStreamResponse(web::http::status_codes::OK, sharedBytesStream(bytes), "text/html"));
      })
      .then([request, pagePath, pass](const pplx::task<void>& outcome) {
        try {
          outcome.get();
          return;
        } catch (const std::runtime_error& e) {
          std::cerr << LibUtils::toString(pagePath) << ": " << e.what() << std::endl;
        } catch (...) {
        }
        try {
          sendReply(request, makeTextResponse(web::http::status_codes::InternalError, L"INTERNAL ERROR "));
        } catch (...) {
          // The page's own reply was made already.
        }
      });
}

void RestServer::registerRoutes() {
  addCommandRoute(L"POST", L"/init", &IKelvoController::startInitialization);
  addRoute(L"GET", L"/serial_number", [this](const http_request&) { return handleGetSerialNumber(); });
  addCommandRoute(L"POST", L"/open_tray", &IKelvoController::openTray);
  addCommandRoute(L"POST", L"/close_tray", &IKelvoController::closeTray);
  addRoute(L"GET", L"/instrument_state", [this](const http_request&) { return handleGetInstrumentState(); });
  addRoute(L"GET", L"/leds", [this](const http_request&) { return handleGetLeds(); });
  addRoute(L"GET", L"/chip_ids", [this](const http_request&) { return handleGetChipIds(); });
  addRoute(
      L"GET", L"/inclinometer", [this](const http_request&) { return handleGetInclinometer(); }, RouteRun::Blocking);
  addRoute(L"PUT", L"/set_layout", [this](const http_request& request) { return handleSetLayout(request); });
  addRoute(L"POST", L"/scan/start", [this](const http_request& request) { return handleStartScan(request); });
}

void RestServer::addRoute(const std::wstring& method, const std::wstring& path, RouteHandler handler, RouteRun run) {
  routes.emplace(RouteKey{method, path}, Route{std::move(handler), run});
}

void RestServer::addCommandRoute(const std::wstring& method, const std::wstring& path,
                                 tl::expected<void, std::wstring> (IKelvoController::*operation)()) {
  addRoute(method, path, [this, operation](const http_request&) { return handleCommand(operation); });
}

tl::expected<value, std::wstring> RestServer::handleCommand(
    tl::expected<void, std::wstring> (IKelvoController::*operation)()) {
  return (safeController.*operation)().map(emptyReply);
}

tl::expected<value, std::wstring> RestServer::handleGetSerialNumber() {
  return safeController.getSerialNumber().map(serialNumberReply);
}

tl::expected<value, std::wstring> RestServer::handleGetInstrumentState() {
  return safeController.getState().map(stateReply);
}

tl::expected<value, std::wstring> RestServer::handleGetLeds() { return safeController.getLeds().map(ledsReply); }

tl::expected<value, std::wstring> RestServer::handleGetChipIds() {
  return safeController.getChipIds().map(chipIdsReply);
}

tl::expected<value, std::wstring> RestServer::handleGetInclinometer() {
  return safeController.measureTilt().map(tiltReply);
}

tl::expected<value, std::wstring> RestServer::handleSetLayout(const http_request& request) {
  auto toLayoutError = [](const std::wstring& text) { return L"Unable to parse Rudex : " + text; };
  const auto text = readBodyText(request);
  if (!text) return tl::make_unexpected(toLayoutError(text.error()));
  auto layout = LibKelvoController::parseRudexLayout(*text);
  if (!layout) return tl::make_unexpected(toLayoutError(layout.error()));
  Log::log(L"REST calling: setLayout with parameters", Log::info, Log::general);
  return safeController.setLayout(*layout).map(emptyReply);
}

tl::expected<value, std::wstring> RestServer::handleStartScan(const http_request& request) {
  auto parameters = parseStartScanParameters(request);
  if (!parameters) return tl::make_unexpected(parameters.error());
  // Before the log line and the reply can repeat whatever the client sent as a name.
  const auto chamber = checkChamberName(parameters->chamber);
  if (!chamber) return tl::make_unexpected(chamber.error());
  // The lines of the scan request's text are the log line's own; only the name in them is the
  // client's, and a name that passes for a chamber may still hold a control character.
  LibKelvoController::StartScanParameters logged = *parameters;
  logged.chamber = LibUtils::escapeControlCharacters(logged.chamber);
  Log::log(L"REST calling: startScan with parameters " +
               shortenedText(LibKelvoController::formatStartScanParameters(logged)),
           Log::info, Log::general);
  return safeController.startScan(std::move(*parameters)).map(emptyReply);
}

void RestServer::handleScanImage(const http_request& request, const std::vector<std::wstring>& segments) {
  const auto fail = [&](std::wstring text) { replyError(request, ErrorReply{500, std::move(text)}); };
  const auto wanted = parseScanImageRequest(request.request_uri().query(), segments);
  if (!wanted) return fail(wanted.error());
  const auto images = getChannelImage(wanted->chamber);
  if (!images) return fail(images.error());
  if (!*images) return fail(images->error());
  if (!images->value()) return fail(L"Invalid channel id");
  const auto image = findChannelImage(***images, wanted->channel);
  if (!image) return fail(image.error());
  // The shared images stay alive in `images` while the picture is encoded.
  encodedImages.fetch(images->value(), wanted->channel, [request](const EncodedImageCache::Encoded& tiff) {
    guarded(request, [&] {
      if (tiff) return replyTiff(request, *tiff);
      replyError(request, ErrorReply{500, tiff.error()});
    });
  });
}

tl::expected<LibKelvoController::ScanResult, std::wstring> RestServer::getChannelImage(const std::wstring& chamber) {
  return safeController.getImages(chamber);
}

}  // namespace Ondara::LibRestServer::Impl
