/*
 * Exposes the REST server as a thin front that owns an Impl::RestServer and forwards open and
 * close to it; the constructor passes on the address with the API's base path appended.
 */
#include "restserver/RestServer.h"

#include <cpprest/uri_builder.h>

#include "ImplRestServer.h"

namespace Ondara::LibRestServer {

namespace {

web::uri baseUriOf(const std::string& address) {
  web::uri_builder builder{web::uri(address)};
  builder.append_path("kelvo_controller", false);
  builder.append_path("v1.0", false);
  return builder.to_uri();
}

}  // namespace

RestServer::RestServer(LibKelvoController::IKelvoController& controller, const std::string& address,
                       std::vector<std::wstring> htmlFiles, RestServerSettings settings)
    : impl(std::make_unique<Impl::RestServer>(controller, baseUriOf(address), std::move(htmlFiles), settings)) {}

// Defined here, where Impl::RestServer is a complete type, which the unique_ptr needs to destroy
// it.
RestServer::~RestServer() = default;

pplx::task<void> RestServer::open() { return impl->open(); }

pplx::task<void> RestServer::close() { return impl->close(); }

}  // namespace Ondara::LibRestServer
