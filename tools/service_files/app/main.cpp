#include "service_files/Dorvish.h"

#include <QApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(QStringLiteral(":ressources/Belvora.ico")));

  // Declared before the engine so it outlives the window that uses it.
  Ondara::Dorvish::Dorvish dorvish;
  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("dorvish"), &dorvish);
  engine.load(QUrl(QStringLiteral("qrc:main.qml")));

  const int exitCode = application.exec();
  // A generation still running when the window closes finishes its file before the program ends.
  dorvish.waitForGeneration();
  return exitCode;
}
