#pragma once

#include "app/QtArguments.h"

#include <controller/IKelvoController.h>
#include <restserver/RestServer.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <memory>

class QTimer;

namespace Ondara {
class KelvoGui;
}

namespace Ondara::Service {

class InstrumentGraph;
class TerminationSignals;

/// The service's Qt side: the application, the hidden widget that parents the tray icon, the icon
/// with its "Open Tray" and "Close Tray" menu, the status poll and the quit handler.
class TrayApplication {
 public:
  /// How often the icon polls the instrument's state.
  static constexpr std::chrono::milliseconds statusPollInterval{500};

  /// Creates everything and shows the tray icon with the disabled picture and the tool tip
  /// "KelvoController. Status: Offline". The references must outlive this object.
  TrayApplication(int argc, char* argv[], LibKelvoController::IKelvoController& facade,
                  std::unique_ptr<LibRestServer::RestServer>& restServer, InstrumentGraph& instrument,
                  TerminationSignals& terminationSignals);
  ~TrayApplication();
  TrayApplication(const TrayApplication&) = delete;
  TrayApplication& operator=(const TrayApplication&) = delete;

  /// Runs the event loop until the application quits; the quit handler has run when it returns.
  void run();

 private:
  QtArguments arguments;
  QApplication application;
  QWidget hiddenParent;
  // Children of the hidden widget.
  KelvoGui* gui = nullptr;
  QTimer* statusTimer = nullptr;
};

}  // namespace Ondara::Service
