#include "service_files/Dorvish.h"

#include "service_files/FolderUninstallList.h"
#include "service_files/ServiceArchive.h"

#include "libutils/DateTime.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QUrl>

#include <optional>
#include <system_error>

namespace Ondara::Dorvish {

namespace {

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

Dorvish::Dorvish(QObject* parent)
    : Dorvish([] { return FolderUninstallList::fromEnvironment(); }, localNow, parent) {}

Dorvish::Dorvish(UninstallListFactory uninstallList, Clock localTime, QObject* parent)
    : QObject(parent), uninstallList(std::move(uninstallList)), localTime(std::move(localTime)) {}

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
  // The worker before has delivered its outcome and is ending; join it before starting anew.
  worker.join();
  try {
    worker = LibUtils::OwnedThread([this, path](const LibUtils::StopToken&) { generateServiceArchive(path); });
  } catch (const std::system_error& error) {
    emit generationFail(QStringLiteral("Failed to start the generation: ") + QString::fromLocal8Bit(error.what()));
    return;
  }
  generating = true;
}

void Dorvish::generateServiceArchive(QString path) {
  std::optional<std::wstring> error;
  if (auto list = uninstallList(); list == nullptr) {
    error = L"No uninstall list to read";
  } else if (auto written = ServiceArchive::generate(localPath(path), *list); !written) {
    error = written.error();
  }
  // The outcome travels to this object's thread, where the window's handlers run; an event
  // still queued when the back end goes is dropped with it.
  QMetaObject::invokeMethod(this, [this, error] { deliver(error); }, Qt::QueuedConnection);
}

void Dorvish::deliver(const std::optional<std::wstring>& error) {
  generating = false;
  if (error) {
    emit generationFail(QString::fromStdWString(*error));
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
