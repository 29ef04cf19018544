#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Ondara::Dorvish::Testing {

/// Stands in for the back end behind the window: fixed answers, recorded requests, and signals
/// that the test emits when it wants the window to see an outcome.
class FakeDorvish : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE QString getVersion() const { return QStringLiteral("1.1.4.3"); }
  Q_INVOKABLE QString getDate() const { return QStringLiteral("2021-3-7-9-5-3"); }
  Q_INVOKABLE QString getHostname() const { return QStringLiteral("bench-pc"); }
  Q_INVOKABLE void generateServiceFile(const QString& path) { requests.append(path); }

  QStringList requests;

 signals:
  void generationSuccess();
  void generationFail(QString s);
};

}  // namespace Ondara::Dorvish::Testing
