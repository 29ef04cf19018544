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

struct TerminationSignals::Mask {
  sigset_t set;
};

namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals() : previousMask(std::make_unique<Mask>()) {
  const sigset_t set = terminationSet();
  if (const int failed = pthread_sigmask(SIG_BLOCK, &set, &previousMask->set); failed != 0) {
    throw std::system_error(failed, std::generic_category(), "pthread_sigmask");
  }
  descriptor = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (descriptor < 0) {
    const int failed = errno;
    pthread_sigmask(SIG_SETMASK, &previousMask->set, nullptr);
    throw std::system_error(failed, std::generic_category(), "signalfd");
  }
}

TerminationSignals::~TerminationSignals() {
  notifier.reset();
  ::close(descriptor);
  pthread_sigmask(SIG_SETMASK, &previousMask->set, nullptr);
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
