#pragma once

#include <controller/IKelvoController.h>
#include <restserver/RestServer.h>

#include <memory>
#include <string>
#include <vector>

namespace Ondara::Service {

/// Creates the REST server on "http://" + ip + ":" + port with the static pages, opens it and
/// waits until it listens. A listener that cannot listen, or an address that does not parse,
/// raises the HTTP library's exception.
std::unique_ptr<LibRestServer::RestServer> startRestServer(LibKelvoController::IKelvoController& facade,
                                                           const std::string& ip, const std::string& port,
                                                           std::vector<std::wstring> htmlFiles);

}  // namespace Ondara::Service
