#pragma once

#include <memory>

class QCoreApplication;
class QSocketNotifier;

namespace Ondara::Service {

/// Turns SIGINT and SIGTERM into a quit of the Qt application, so that the service's ordinary
/// shutdown runs. The two signals are blocked and read from a signal file descriptor on the Qt
/// thread: no signal handler runs, so nothing is done in a signal's context.
///
/// Construct it first in main, before any thread starts: threads take over the signal mask of
/// the thread that starts them, and a thread with the signals unblocked would receive them with
/// their default action (the process ends at once). A signal that arrives before the application
/// exists waits and quits the application as soon as its event loop runs.
class TerminationSignals {
 public:
  /// Blocks the signals in the calling thread; throws std::system_error when the descriptor
  /// cannot be made.
  TerminationSignals();
  /// Stops watching; the signals stay blocked until the process ends.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  /// From now on each signal read logs its name and quits the application. Call once, on the Qt
  /// thread, after the application exists.
  void quitOnSignal(QCoreApplication& application);

 private:
  void readSignal(QCoreApplication& application);

  int descriptor = -1;
  std::unique_ptr<QSocketNotifier> notifier;
};

}  // namespace Ondara::Service
