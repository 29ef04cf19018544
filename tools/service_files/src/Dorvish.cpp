#include "service_files/Dorvish.h"

#include "service_files/FolderUninstallList.h"
#include "service_files/ServiceArchive.h"

#include "libutils/DateTime.h"

#include <QHostInfo>
#include <QUrl>

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

namespace Ondara::Dorvish {

namespace {

/// How often the GUI thread looks for the outcome of a running generation: soon enough for a
/// person, rare enough to cost nothing while a generation runs for minutes.
constexpr std::chrono::milliseconds outcomePollInterval{20};

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

Dorvish::Dorvish(QObject* parent) : Dorvish([] { return FolderUninstallList::fromEnvironment(); }, localNow, parent) {}

Dorvish::Dorvish(UninstallListFactory uninstallList, Clock localTime, QObject* parent)
    : QObject(parent), uninstallList(std::move(uninstallList)), localTime(std::move(localTime)) {
  outcomePoll.setInterval(outcomePollInterval);
  connect(&outcomePoll, &QTimer::timeout, this, &Dorvish::collectOutcome);
}

Dorvish::~Dorvish() { waitForGeneration(); }

QString Dorvish::getVersion() const { return QStringLiteral("1.1.4.3"); }

QString Dorvish::getDate() const {
  // One reading of the clock for both halves, so a call at midnight cannot pair the new day
  // with the time of the old one.
  const std::tm now = localTime();
  return QString::fromStdString(LibUtils::formatDate(now) + "-" + LibUtils::formatTime(now));
}

QString Dorvish::getHostname() const { return QHostInfo::localHostName(); }

void Dorvish::generateServiceFile(const QString& path) {
  if (generating) {
    emit generationFail(QStringLiteral("A service file is already being generated"));
    return;
  }
  // The worker before has left its outcome and is ending; join it before starting anew.
  worker.join();
  const boost::filesystem::path target = localPath(path);
  try {
    worker = LibUtils::OwnedThread([this, target](const LibUtils::StopToken&) {
      std::optional<std::wstring> error = generateServiceArchive(target);
      const std::lock_guard<std::mutex> lock(outcomeMutex);
      outcome = Outcome{true, std::move(error)};
    });
  } catch (const std::system_error& error) {
    emit generationFail(QStringLiteral("Failed to start the generation: ") + QString::fromLocal8Bit(error.what()));
    return;
  }
  generating = true;
  outcomePoll.start();
}

std::optional<std::wstring> Dorvish::generateServiceArchive(const boost::filesystem::path& target) {
  const std::unique_ptr<IUninstallList> list = uninstallList();
  if (list == nullptr) return std::wstring(L"No uninstall list to read");
  if (auto written = ServiceArchive::generate(target, *list); !written) return written.error();
  return std::nullopt;
}

void Dorvish::collectOutcome() {
  Outcome collected;
  {
    const std::lock_guard<std::mutex> lock(outcomeMutex);
    if (!outcome.ready) return;
    collected = std::exchange(outcome, Outcome{});
  }
  outcomePoll.stop();
  worker.join();
  generating = false;
  // Emitted last: a handler may start the next generation at once.
  if (collected.error) {
    emit generationFail(QString::fromStdWString(*collected.error));
  } else {
    emit generationSuccess();
  }
}

void Dorvish::waitForGeneration() { worker.join(); }

boost::filesystem::path Dorvish::localPath(const QString& path) {
  const QUrl url(path);
  const QString local = url.isLocalFile() ? url.toLocalFile() : path;
  return boost::filesystem::path(local.toStdString());
}

}  // namespace Ondara::Dorvish
