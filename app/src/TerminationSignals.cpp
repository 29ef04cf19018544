#include "app/TerminationSignals.h"

#include <libutils/Log.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace Ondara::Service {

namespace Log = LibUtils::Log;

namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  const sigset_t set = terminationSet();
  sigset_t previous;
  if (const int failed = pthread_sigmask(SIG_BLOCK, &set, &previous); failed != 0) {
    throw std::system_error(failed, std::generic_category(), "pthread_sigmask");
  }
  descriptor = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (descriptor < 0) {
    const int failed = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw std::system_error(failed, std::generic_category(), "signalfd");
  }
}

TerminationSignals::~TerminationSignals() {
  notifier.reset();
  ::close(descriptor);
  // The signals stay blocked: this object lives as long as the program, and a second signal that
  // arrives during the last steps of the shutdown must not end the process by its default action
  // (and with another exit code) after all.
}

void TerminationSignals::quitOnSignal(QCoreApplication& application) {
  notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &application,
                   [this, &application] { readSignal(application); });
}

void TerminationSignals::readSignal(QCoreApplication& application) {
  signalfd_siginfo info{};
  bool received = false;
  while (::read(descriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    received = true;
    const auto name = info.ssi_signo == SIGINT ? L"SIGINT" : L"SIGTERM";
    Log::log(std::wstring(L"Received ") + name + L", quitting", Log::info, Log::general);
  }
  if (received) application.quit();
}

}  // namespace Ondara::Service
