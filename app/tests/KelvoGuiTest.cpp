// The tray icon widget under Qt's offscreen platform: which picture the tray icon carries after
// each display call, and the context menu built from the entries.

#include "QtTestApplication.h"
#include "app/KelvoGui.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this file-scope helper.
static void registerIcons() { Q_INIT_RESOURCE(icons); }

namespace Ondara {
namespace {

const std::string normalPath = ":/images/icon.png";
const std::string disabledPath = ":/images/icon_disabled.png";

// QIcon has no value equality, so icons are compared through a 32×32 rendering: two icons loaded
// from the same path compare equal.
QImage pictureOf(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }
QImage pictureAt(const std::string& path) { return pictureOf(QIcon(QString::fromStdString(path))); }

class KelvoGuiTest : public ::testing::Test {
 protected:
  // The process-wide QApplication must exist before any widget is created.
  void SetUp() override {
    TestSupport::qtTestApplication();
    registerIcons();
  }

  // With a null parent the unique_ptr is the only owner. The tray icon and menu are found as
  // children of the GUI, so this helper relies on KelvoGui parenting them to itself.
  std::unique_ptr<KelvoGui> makeGui(std::vector<MenuEntry> entries = {}) {
    auto gui = std::make_unique<KelvoGui>(std::move(entries), "tip", nullptr);
    trayIcon = gui->findChild<QSystemTrayIcon*>();
    menu = gui->findChild<QMenu*>();
    return gui;
  }

  QSystemTrayIcon* trayIcon = nullptr;
  QMenu* menu = nullptr;
};

TEST_F(KelvoGuiTest, BothResourcePicturesExistAndDiffer) {
  const auto normal = pictureAt(normalPath);
  const auto disabled = pictureAt(disabledPath);
  ASSERT_FALSE(normal.isNull());
  ASSERT_FALSE(disabled.isNull());
  EXPECT_NE(normal, disabled);
}

TEST_F(KelvoGuiTest, ConstructionSetsTheToolTipButNoPictureAndKeepsTheIconHidden) {
  auto gui = makeGui();
  ASSERT_NE(trayIcon, nullptr);
  EXPECT_EQ(trayIcon->toolTip(), "tip");
  EXPECT_TRUE(trayIcon->icon().isNull());
  EXPECT_FALSE(trayIcon->isVisible());
  EXPECT_EQ(trayIcon->contextMenu(), menu);
  // The widget itself stays a tiny 2×2 window; only the tray icon is meant to be seen.
  EXPECT_EQ(gui->size(), QSize(2, 2));

  gui->setTrayToolTip("KelvoController : status OK");
  EXPECT_EQ(trayIcon->toolTip(), "KelvoController : status OK");
}

// Together with the next test: a fresh GUI counts as showing the normal state, so this first
// displayNormalIcon is no change and sets nothing.
TEST_F(KelvoGuiTest, DisplayNormalRightAfterConstructionSetsNoPicture) {
  auto gui = makeGui();
  gui->setNormalIcon(normalPath);
  gui->setDisabledIcon(disabledPath);
  gui->displayNormalIcon();
  EXPECT_TRUE(trayIcon->icon().isNull());
}

// The picture is set only when the shown state changes: a picture stored while its state is
// shown appears the next time that state is entered, not before.
TEST_F(KelvoGuiTest, PictureChangesOnlyWhenTheShownStateChanges) {
  auto gui = makeGui();
  gui->setNormalIcon(normalPath);
  gui->setDisabledIcon(disabledPath);

  gui->displayDisabledIcon();
  EXPECT_EQ(pictureOf(trayIcon->icon()), pictureAt(disabledPath));

  // The disabled picture is replaced while the disabled state is shown, so the repeated display
  // below does not pick it up.
  gui->setDisabledIcon(normalPath);
  gui->displayDisabledIcon();
  EXPECT_EQ(pictureOf(trayIcon->icon()), pictureAt(disabledPath)) << "a second call set the picture again";

  gui->displayNormalIcon();
  EXPECT_EQ(pictureOf(trayIcon->icon()), pictureAt(normalPath));
  gui->setNormalIcon(disabledPath);
  gui->displayNormalIcon();
  EXPECT_EQ(pictureOf(trayIcon->icon()), pictureAt(normalPath));

  // Trace: the disabled slot holds the normal path since the call at 215, and the change at 221
  // touched only the normal slot, so entering the disabled state now shows the normal picture.
  gui->displayDisabledIcon();
  EXPECT_EQ(pictureOf(trayIcon->icon()), pictureAt(normalPath)) << "the disabled picture stored last is shown";
}

// Duplicate texts still give separate actions, each bound to its own callback.
TEST_F(KelvoGuiTest, MenuShowsTheEntriesInOrderAndEachRunsItsOwnActionOnce) {
  std::vector<int> runs(3, 0);
  auto gui = makeGui({{"Open Tray", [&runs] { ++runs[0]; }},
                      {"Close Tray", [&runs] { ++runs[1]; }},
                      {"Close Tray", [&runs] { ++runs[2]; }}});
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Open Tray");
  EXPECT_EQ(actions[1]->text(), "Close Tray");
  EXPECT_EQ(actions[2]->text(), "Close Tray");

  actions[1]->trigger();
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
  actions[2]->trigger();
  actions[0]->trigger();
  EXPECT_EQ(runs, (std::vector<int>{1, 1, 1}));
}

TEST_F(KelvoGuiTest, NoEntriesGiveAnEmptyMenu) {
  auto gui = makeGui();
  EXPECT_TRUE(menu->actions().isEmpty());
}

// An entry with an empty function still gets a menu action; triggering it runs nothing and throws
// nothing.
TEST_F(KelvoGuiTest, EntryWithoutActionDoesNothingWhenChosen) {
  int runs = 0;
  auto gui = makeGui({{"Nothing", {}}, {"Count", [&runs] { ++runs; }}});
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  actions[0]->trigger();
  actions[1]->trigger();
  EXPECT_EQ(runs, 1);
}

// Removing the entries empties the menu and also leaves no QAction as a direct child of the GUI,
// so no stale action can still fire.
TEST_F(KelvoGuiTest, RemovedEntriesLeaveNoActionThatCouldRun) {
  int runs = 0;
  auto gui = makeGui({{"Open Tray", [&runs] { ++runs; }}});
  gui->removeMenuEntries();
  EXPECT_TRUE(menu->actions().isEmpty());
  EXPECT_TRUE(gui->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace Ondara
