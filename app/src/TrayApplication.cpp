/*
 * Builds the service's Qt application and tray icon and ties them to the controller facade. The
 * constructor registers the icon resources and creates the tray GUI, whose two menu entries call
 * the facade. It starts a timer that polls the facade's state into the icon, and hooks the
 * shutdown onto aboutToQuit before termination signals are allowed to quit the application. run
 * then blocks in the event loop. The facade, REST server and instrument are captured by reference,
 * so they must outlive the application.
 */
#include "app/TrayApplication.h"

#include "app/KelvoGui.h"
#include "app/QuitHandler.h"
#include "app/TerminationSignals.h"
#include "app/TrayActions.h"

#include <QTimer>

#include <vector>

// Resources of a static library must be registered by name, outside any namespace.
static void registerIconResources() { Q_INIT_RESOURCE(icons); }

namespace Ondara::Service {

using LibKelvoController::IKelvoController;

// application is built from the counts and values held by arguments, so arguments must be
// constructed first, and QApplication needs them to stay valid while it lives.
TrayApplication::TrayApplication(int argc, char* argv[], IKelvoController& facade,
                                 std::unique_ptr<LibRestServer::RestServer>& restServer, InstrumentGraph& instrument,
                                 TerminationSignals& terminationSignals)
    : arguments(argc, argv), application(arguments.count(), arguments.values()) {
  registerIconResources();
  std::vector<MenuEntry> entries{{"Open Tray", [&facade] { openTrayFromGui(facade); }},
                                 {"Close Tray", [&facade] { closeTrayFromGui(facade); }}};
  // The GUI and the timer are Qt children of hiddenParent, so destroying it deletes them.
  gui = new KelvoGui(std::move(entries), "KelvoController. Status: Offline", &hiddenParent);
  gui->setDisabledIcon(":/images/icon_disabled.png");
  gui->setNormalIcon(":/images/icon.png");
  gui->displayDisabledIcon();
  gui->showTrayIcon();
  gui->show();
  gui->hide();

  statusTimer = new QTimer(&hiddenParent);
  statusTimer->setInterval(statusPollInterval);
  QObject::connect(
      statusTimer, &QTimer::timeout, statusTimer, [&facade, this] { updateTrayStatus(facade, *gui); },
      Qt::DirectConnection);
  statusTimer->start();

  // onAboutToQuit runs inside the event loop just before exec returns, so the timer, GUI, REST
  // server and instrument are still alive when it shuts them down.
  QObject::connect(
      &application, &QCoreApplication::aboutToQuit, &application,
      [&restServer, &instrument, this] { onAboutToQuit(restServer, instrument, *gui, *statusTimer); },
      Qt::DirectConnection);
  terminationSignals.quitOnSignal(application);
}

TrayApplication::~TrayApplication() = default;

void TrayApplication::run() { QApplication::exec(); }

}  // namespace Ondara::Service
