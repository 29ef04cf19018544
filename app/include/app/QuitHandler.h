#pragma once

#include <restserver/RestServer.h>

#include <memory>

class QTimer;

namespace Ondara {
class KelvoGui;
}

namespace Ondara::Service {

class InstrumentGraph;

/// The service's quit handler, on the Qt thread when the event loop is about to end. Nothing may
/// reach the instrument once it goes: the menu entries are removed and the status poll stopped,
/// the REST server closes, then the instrument is released in its safe order and the icon hidden.
void onAboutToQuit(std::unique_ptr<LibRestServer::RestServer>& restServer, InstrumentGraph& instrument, KelvoGui& gui,
                   QTimer& statusTimer);

}  // namespace Ondara::Service
