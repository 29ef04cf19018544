#include "FakeDorvish.h"
#include "QtApplicationEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <QDir>
#include <QImage>

#include <memory>
#include <ostream>

using namespace Ondara::Dorvish::Testing;
using testing::ElementsAre;

// The offscreen platform keeps a few objects of its own until the process ends. Full stacks let
// the leak suppression of the test programs recognise what they hold as well.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

/// What the window writes to the QML console (the platform's own notes left out).
QStringList consoleLines;

void collectConsole(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (context.category != nullptr && QByteArray(context.category) == "qml") consoleLines.append(message);
}

const auto* const qtApplication = testing::AddGlobalTestEnvironment(new QtApplicationEnvironment<QApplication>([] {
  // Software drawing needs no GPU, offscreen or under Xvfb alike.
  qputenv("QT_QUICK_BACKEND", "software");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}));

class DorvishWindowTest : public testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // The window runs no thread of ours, and Qt's QML engine, not built for the sanitizer,
    // reports its own threads' work as races.
    GTEST_SKIP() << "The window has no threads of its own to check";
#endif
    consoleLines.clear();
    previousHandler = qInstallMessageHandler(collectConsole);
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->rootContext()->setContextProperty(QStringLiteral("dorvish"), &backEnd);
    engine->load(QUrl(QStringLiteral("qrc:main.qml")));
    ASSERT_EQ(engine->rootObjects().size(), 1) << consoleLines.join('\n').toStdString();
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    dialog = window->findChild<QObject*>(QStringLiteral("fileDialog"));
    ASSERT_NE(dialog, nullptr);
    consoleLines.clear();
  }

  void TearDown() override { qInstallMessageHandler(previousHandler); }

  QQuickItem* item(const char* name) const {
    auto* found = window->findChild<QQuickItem*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  bool enabled(const char* name) const { return item(name)->isEnabled(); }
  bool shown(const char* name) const { return item(name)->isVisible(); }
  QString text(const char* name) const { return item(name)->property("text").toString(); }

  void click(const char* name) {
    QQuickItem* button = item(name);
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  /// The user opens the dialog, picks a file and accepts it.
  void choose(const QString& url) {
    QMetaObject::invokeMethod(dialog, "open");
    dialog->setProperty("currentFile", QUrl(url));
    QMetaObject::invokeMethod(dialog, "accept");
  }

  /// Draws the window, which also lays it out anew. With DORVISH_WINDOW_PICTURES naming a
  /// folder, the picture is kept there under the state's name, to look at the states by eye.
  void draw(const QString& state) {
    QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
    window->update();
    EXPECT_TRUE(drawn.wait(5000));
    const QImage picture = window->grabWindow();
    const QString folder = qEnvironmentVariable("DORVISH_WINDOW_PICTURES");
    if (!folder.isEmpty() && !state.isEmpty()) {
      EXPECT_TRUE(picture.save(QDir(folder).filePath(state + ".png"))) << picture.isNull();
    }
  }

  /// Which panes show, and whether the two buttons take clicks.
  void expectState(const QString& state, bool browse, bool generate, bool busy, bool done, bool failed) {
    SCOPED_TRACE(state.toStdString());
    draw(state);
    EXPECT_EQ(enabled("browse"), browse);
    EXPECT_EQ(enabled("generate"), generate);
    EXPECT_EQ(shown("busyIndicator"), busy);
    EXPECT_EQ(shown("generated"), done);
    EXPECT_EQ(shown("failed"), failed);
    expectNothingClipped();
  }

  /// Every text that shows lies wholly inside the window and has room for all its lines.
  void expectNothingClipped() {
    for (const char* name : {"instructions", "filename", "busyText", "generatedText", "failedText", "support"}) {
      const QQuickItem* shownText = item(name);
      if (!shownText->isVisible()) continue;
      const QRectF area = shownText->mapRectToScene(QRectF(0, 0, shownText->width(), shownText->height()));
      EXPECT_GE(area.left(), 0) << name;
      EXPECT_GE(area.top(), 0) << name;
      EXPECT_LE(area.right(), window->width()) << name;
      EXPECT_LE(area.bottom(), window->height()) << name;
      EXPECT_LE(shownText->property("contentWidth").toReal(), shownText->width() + 0.5) << name;
      EXPECT_LE(shownText->property("contentHeight").toReal(), shownText->height() + 0.5) << name;
    }
  }

  FakeDorvish backEnd;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  QObject* dialog = nullptr;
  QtMessageHandler previousHandler = nullptr;
};

}  // namespace

TEST_F(DorvishWindowTest, WindowOpensWithItsTitleSizeAndProposedFile) {
  EXPECT_EQ(window->title(), QString("Dorvish Tool V1.1.4.3"));
  EXPECT_EQ(window->width(), 330);
  EXPECT_EQ(window->height(), 400);
  EXPECT_EQ(window->minimumSize(), QSize(330, 400));
  EXPECT_EQ(text("instructions"), QString("Please select where to store service file"));
  EXPECT_TRUE(text("support").startsWith("Please send the generated file to "));
  EXPECT_EQ(text("filename"), QString());
  expectState("start", true, false, false, false, false);

  EXPECT_TRUE(dialog->property("currentFile").toUrl().toString().endsWith("/bench-pc-2021-3-7-9-5-3.zip"));
  EXPECT_EQ(dialog->property("title").toString(), QString("Choose where to write the service file"));
  EXPECT_EQ(dialog->property("defaultSuffix").toString(), QString("zip"));
  EXPECT_EQ(dialog->property("nameFilters").toStringList(), QStringList{"OndaraServiceFile (*.zip)"});

  click("generate");
  EXPECT_TRUE(backEnd.requests.isEmpty()) << "a disabled button starts nothing";
}

TEST_F(DorvishWindowTest, StatesFollowTheDialogTheButtonsAndTheBackEnd) {
  // A file in a folder that exists, as the dialog would offer it.
  const QString url = QUrl::fromLocalFile(QDir::tempPath() + "/bench-service.zip").toString();
  choose(url);  // file chosen
  EXPECT_EQ(text("filename"), QString("bench-service.zip"));
  expectState("file-chosen", true, true, false, false, false);

  QMetaObject::invokeMethod(dialog, "reject");  // no file: the last name stays
  EXPECT_EQ(text("filename"), QString("bench-service.zip"));
  expectState("no-file", true, false, false, false, false);

  choose(url);
  click("generate");  // generating
  EXPECT_THAT(backEnd.requests, ElementsAre(url));
  expectState("generating", false, false, true, false, false);

  emit backEnd.generationSuccess();  // done
  expectState("done", true, true, false, true, false);

  click("generate");  // generating again, to the same file
  EXPECT_THAT(backEnd.requests, ElementsAre(url, url));
  expectState("generating-again", false, false, true, false, false);

  emit backEnd.generationFail(QStringLiteral("directory: /home/x doesn't exist"));  // failed
  expectState("failed", true, true, false, false, true);
  for (const char* name : {"instructions", "filename", "support", "failedText"}) {
    EXPECT_FALSE(text(name).contains("/home/x")) << "the error text is not shown";
  }

  click("browse");  // hides the result panes and opens the dialog
  expectState("browsing", true, true, false, false, false);
  EXPECT_TRUE(dialog->property("visible").toBool());
  QMetaObject::invokeMethod(dialog, "reject");
  expectState("cancelled", true, false, false, false, false);

  EXPECT_THAT(consoleLines, ElementsAre("Generating...", "Generated", "Generating...", "Failed to generate",
                                        "directory: /home/x doesn't exist"));
}

TEST_F(DorvishWindowTest, ChosenNameDropsEverythingUpToTheLastSlashGetsTheSuffixAndWrapsWhenLong) {
  const QString folder = QUrl::fromLocalFile(QDir::tempPath()).toString();
  choose(folder + "/c.zip");
  EXPECT_EQ(text("filename"), QString("c.zip"));

  choose(folder + "/typed-without-suffix");
  EXPECT_EQ(text("filename"), QString("typed-without-suffix.zip"));

  const QString longName = QString(70, 'n') + ".zip";
  choose(folder + "/" + longName);
  EXPECT_EQ(text("filename"), longName);
  expectState("long-name", true, true, false, false, false);
}
