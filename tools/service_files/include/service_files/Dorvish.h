#pragma once

#include "service_files/IUninstallList.h"

#include "libutils/OwnedThread.h"

#include <boost/filesystem/path.hpp>

#include <QObject>
#include <QString>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Ondara::Dorvish {

/// The back end of the service-file window. Each generation runs on a worker thread of its own
/// so the window stays responsive, and ends with exactly one of the two signals, emitted on the
/// thread this object lives on (the GUI thread). The worker touches nothing of Qt: it leaves its
/// outcome under a lock, where the GUI thread collects it. The worker is owned: it is joined
/// before the next generation starts and when the back end goes, so quitting waits for a running
/// generation to finish its file.
class Dorvish : public QObject {
  Q_OBJECT

 public:
  using UninstallListFactory = std::function<std::unique_ptr<IUninstallList>()>;
  using Clock = std::function<std::tm()>;

  /// The uninstall list of the environment and the local time.
  explicit Dorvish(QObject* parent = nullptr);
  /// For tests: where each generation reads the installed programs, and what time it is.
  Dorvish(UninstallListFactory uninstallList, Clock localTime, QObject* parent = nullptr);
  ~Dorvish() override;

  Q_INVOKABLE QString getVersion() const;
  /// Local date and time as year-month-day-hour-minute-second, without leading zeros.
  Q_INVOKABLE QString getDate() const;
  Q_INVOKABLE QString getHostname() const;
  /// Starts a generation to the file that the text names (a file URL as the window passes it,
  /// or a plain path) and returns at once.
  Q_INVOKABLE void generateServiceFile(const QString& path);

  /// The generation itself, as the worker runs it: writes the archive to target; the error
  /// text, or nothing on success.
  std::optional<std::wstring> generateServiceArchive(const boost::filesystem::path& target);
  /// Waits until the running generation, if any, has ended.
  void waitForGeneration();

  /// The local file that the text names: a file URL is converted the way Qt converts it
  /// (absolute, percent-escapes decoded); any other text is taken as a path.
  static boost::filesystem::path localPath(const QString& path);

 signals:
  void generationSuccess();
  void generationFail(QString s);

 private:
  /// What the worker leaves behind when it ends.
  struct Outcome {
    bool ready = false;
    std::optional<std::wstring> error;
  };

  /// On the GUI thread: emits the outcome once the worker has left it.
  void collectOutcome();

  UninstallListFactory uninstallList;
  Clock localTime;
  QTimer outcomePoll;
  std::mutex outcomeMutex;
  Outcome outcome;
  bool generating = false;
  LibUtils::OwnedThread worker;
};

}  // namespace Ondara::Dorvish
