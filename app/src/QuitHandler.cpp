#include "app/QuitHandler.h"

#include "app/InstrumentGraph.h"
#include "app/KelvoGui.h"

#include <libutils/Log.h>
#include <libutils/Text.h>

#include <QCoreApplication>
#include <QTimer>

#include <exception>

namespace Ondara::Service {

namespace Log = LibUtils::Log;

void onAboutToQuit(std::unique_ptr<LibRestServer::RestServer>& restServer, InstrumentGraph& instrument, KelvoGui& gui,
                   QTimer& statusTimer) {
  QCoreApplication::processEvents();
  Log::log(L"KelvoController is about to quit", Log::info, Log::general);
  // The event processing below could otherwise run a menu action or a poll on released drivers.
  gui.removeMenuEntries();
  statusTimer.stop();
  if (restServer) {
    try {
      restServer->close().wait();
    } catch (const std::exception& failure) {
      // An exception must not leave a Qt slot; the listener is stopped either way, and the
      // instrument must still be released.
      Log::log(L"Failed to close the REST server: " + LibUtils::toWStringLenient(failure.what()), Log::error,
               Log::general);
    }
  }
  instrument.release();
  gui.hideTrayIcon();
  QCoreApplication::processEvents();
}

}  // namespace Ondara::Service
