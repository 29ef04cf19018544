#include "app/QuitHandler.h"

#include "app/InstrumentGraph.h"
#include "app/KelvoGui.h"

#include <libutils/Log.h>

#include <QCoreApplication>
#include <QTimer>

namespace Ondara::Service {

namespace Log = LibUtils::Log;

void onAboutToQuit(std::unique_ptr<LibRestServer::RestServer>& restServer, InstrumentGraph& instrument, KelvoGui& gui,
                   QTimer& statusTimer) {
  QCoreApplication::processEvents();
  Log::log(L"KelvoController is about to quit", Log::info, Log::general);
  // The event processing below could otherwise run a menu action or a poll on released drivers.
  gui.removeMenuEntries();
  statusTimer.stop();
  if (restServer) restServer->close().wait();
  instrument.release();
  gui.hideTrayIcon();
  QCoreApplication::processEvents();
}

}  // namespace Ondara::Service
