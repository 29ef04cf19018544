#pragma once

#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <imageprocessing/ImageFiles.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "BlockingCallPool.h"
#include "EncodedImageCache.h"
#include "ErrorReply.h"
#include "HttpListener.h"
#include "RouteKey.h"
#include "libutils/CallGate.h"
#include "restserver/RestServer.h"
#include "restserver/SafeKelvoController.h"

namespace Ondara::LibRestServer::Impl {

using RouteHandler = std::function<tl::expected<web::json::value, std::wstring>(const web::http::http_request&)>;

/// Where a route runs. The listener's threads are few and shared by every connection: nothing
/// that waits may run on them.
enum class RouteRun {
  /// At once on the listener's thread (with the whole body arrived): the call returns without
  /// waiting.
  Now,
  /// On the server's own threads: the call waits for the instrument.
  Blocking,
};

struct Route {
  RouteHandler handler;
  RouteRun run = RouteRun::Now;
};

class RestServer {
 public:
  RestServer(LibKelvoController::IKelvoController& controller, const web::uri& baseUri,
             std::vector<std::wstring> htmlFiles, RestServerSettings settings);
  ~RestServer();
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;

  pplx::task<void> open();
  pplx::task<void> close();

  void handleRequest(const web::http::http_request& request);

 private:
  /// The largest body the route of a request target admits.
  [[nodiscard]] std::uint64_t bodyLimitOf(const std::string& target) const;
  /// False for a path outside the base path, which the listener answers itself.
  [[nodiscard]] bool underBasePath(const web::http::http_request& request) const;
  void dispatch(const web::http::http_request& request);
  /// The request's decoded path segments below the base path; nothing for a path outside it.
  [[nodiscard]] tl::expected<std::optional<std::vector<std::wstring>>, std::wstring> relativeSegments(
      const web::http::http_request& request) const;
  void handleRoute(const std::wstring& path, const web::http::http_request& request);
  void runRoute(const Route& route, const std::wstring& path, const web::http::http_request& request);
  [[nodiscard]] tl::expected<web::json::value, ErrorReply> callRoute(const Route& route,
                                                                     const web::http::http_request& request);
  void handleStaticFile(const std::wstring& key, const web::http::http_request& request);
  void serveFile(const web::http::http_request& request, const std::wstring& pagePath);

  void registerRoutes();
  void addRoute(const std::wstring& method, const std::wstring& path, RouteHandler handler,
                RouteRun run = RouteRun::Now);
  void addCommandRoute(const std::wstring& method, const std::wstring& path,
                       tl::expected<void, std::wstring> (LibKelvoController::IKelvoController::*operation)());
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleCommand(
      tl::expected<void, std::wstring> (LibKelvoController::IKelvoController::*operation)());
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleGetSerialNumber();
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleGetInstrumentState();
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleGetLeds();
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleGetChipIds();
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleGetInclinometer();
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleSetLayout(const web::http::http_request& request);
  [[nodiscard]] tl::expected<web::json::value, std::wstring> handleStartScan(const web::http::http_request& request);

  void handleScanImage(const web::http::http_request& request, const std::vector<std::wstring>& segments);
  [[nodiscard]] tl::expected<LibKelvoController::ScanResult, std::wstring> getChannelImage(const std::wstring& chamber);

  SafeKelvoController safeController;
  // The address the clients use.
  web::uri publicUri;
  RestServerSettings settings;
  // The base path's segments; they are cut from every request's path.
  std::vector<std::wstring> basePath;
  std::vector<std::wstring> htmlFiles;
  std::map<RouteKey, Route> routes;
  // Each chamber picture encoded once, for every reply that sends it.
  EncodedImageCache encodedImages{ImageProcessing::encodeTiff};
  // Shared with the work that runs after handleRequest returned, which may outlive this object.
  std::shared_ptr<LibUtils::CallGate> gate = std::make_shared<LibUtils::CallGate>();
  BlockingCallPool blockingCalls;
  // Last: its threads call bodyLimitOf and handleRequest, which use the members above.
  HttpListener listener;
};

}  // namespace Ondara::LibRestServer::Impl
