/*
 * Builds the REST server over the facade and blocks on open, so the caller gets a listening server
 * or the open's exception.
 */
#include "app/RestServerStart.h"

namespace Ondara::Service {

std::unique_ptr<LibRestServer::RestServer> startRestServer(LibKelvoController::IKelvoController& facade,
                                                           const std::string& ip, const std::string& port,
                                                           std::vector<std::wstring> htmlFiles) {
  auto server = std::make_unique<LibRestServer::RestServer>(facade, "http://" + ip + ":" + port, std::move(htmlFiles));
  server->open().wait();
  return server;
}

}  // namespace Ondara::Service
