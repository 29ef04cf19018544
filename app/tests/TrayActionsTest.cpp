// The icon's status poll and the two tray-menu actions over a scripted facade.

#include "FakeKelvoController.h"
#include "LogCapture.h"
#include "QtTestApplication.h"
#include "app/KelvoGui.h"
#include "app/TrayActions.h"

#include <QImage>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this file-scope helper.
static void registerIcons() { Q_INIT_RESOURCE(icons); }

namespace Ondara::Service {
namespace {

using LibKelvoController::InstrumentState;
using TestSupport::FakeKelvoController;
using TestSupport::FakeScript;
using TestSupport::LoggedLine;
namespace Log = LibUtils::Log;

// Pictures are compared through a 32×32 rendering because QIcon has no value equality.
QImage pictureOf(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }
QImage pictureAt(const char* path) { return pictureOf(QIcon(path)); }

class TrayActionsTest : public ::testing::Test {
 protected:
  // The GUI has no parent, so guiOwner alone owns it.
  void SetUp() override {
    TestSupport::qtTestApplication();
    registerIcons();
    guiOwner = std::make_unique<KelvoGui>(std::vector<MenuEntry>{}, "KelvoController. Status: Offline", nullptr);
    // As the service sets the icon up: both pictures, the disabled one shown.
    gui().setDisabledIcon(":/images/icon_disabled.png");
    gui().setNormalIcon(":/images/icon.png");
    gui().displayDisabledIcon();
    trayIcon = gui().findChild<QSystemTrayIcon*>();
  }

  // Scripts the answer of the fake facade's state query; an unexpected value stands for a failed
  // query.
  void answerState(tl::expected<InstrumentState, std::wstring> state) {
    facade.script([state](FakeScript& script) { script.stateResult = state; });
  }
  // Compares against the normal resource picture, not the GUI's stored normal path, so changing
  // that stored path does not change what counts as normal.
  bool showsNormalPicture() const { return pictureOf(trayIcon->icon()) == pictureAt(":/images/icon.png"); }

  FakeKelvoController facade;
  std::unique_ptr<KelvoGui> guiOwner;
  KelvoGui& gui() { return *guiOwner; }
  QSystemTrayIcon* trayIcon = nullptr;
};

// Only Offline, Errored and a failed query give NOK with the disabled picture; every other state
// gives OK.
TEST_F(TrayActionsTest, PollShowsOkWithTheNormalPictureInEveryStateButOfflineAndErrored) {
  struct Case {
    tl::expected<InstrumentState, std::wstring> state;
    bool ok;
  };
  const Case cases[] = {
      {InstrumentState::Offline, false},
      {InstrumentState::Initializing, true},
      {InstrumentState::Ready, true},
      {InstrumentState::TrayOpening, true},
      {InstrumentState::TrayOpen, true},
      {InstrumentState::TrayClosing, true},
      {InstrumentState::WaitingDropletMotion, true},
      {InstrumentState::Scanning, true},
      {InstrumentState::MeasuringTilt, true},
      {InstrumentState::Errored, false},
      {tl::unexpected<std::wstring>(L"no state"), false},
  };
  for (const auto& [state, ok] : cases) {
    SCOPED_TRACE(state ? std::to_string(static_cast<int>(*state)) : "error result");
    // Each case is reached from the opposite state, so that the picture has to change.
    answerState(ok ? InstrumentState::Offline : InstrumentState::Ready);
    updateTrayStatus(facade, gui());
    answerState(state);
    updateTrayStatus(facade, gui());
    EXPECT_EQ(trayIcon->toolTip().toStdString(), ok ? "KelvoController : status OK" : "KelvoController : status NOK");
    EXPECT_EQ(showsNormalPicture(), ok);
  }
}

// The tooltip is rewritten on each poll, but the picture is set only on a change between OK and
// NOK.
TEST_F(TrayActionsTest, PollSetsTheToolTipOnEveryTickAndKeepsThePictureWhileTheStateHolds) {
  answerState(InstrumentState::Ready);
  updateTrayStatus(facade, gui());
  ASSERT_TRUE(showsNormalPicture());
  gui().setTrayToolTip("changed elsewhere");
  // The disabled picture is stored in the normal slot; because the state stays OK, it must not
  // appear.
  gui().setNormalIcon(":/images/icon_disabled.png");
  updateTrayStatus(facade, gui());
  EXPECT_EQ(trayIcon->toolTip().toStdString(), "KelvoController : status OK");
  EXPECT_TRUE(showsNormalPicture()) << "the picture was set again without a change of state";
}

// Each action calls the facade exactly once and logs one line: info on acceptance, error with the
// refusal text on refusal.
TEST_F(TrayActionsTest, MenuActionsAskTheFacadeAndLogTheOutcome) {
  struct Case {
    std::function<void(FakeKelvoController&)> action;
    std::string operation;
    bool refused;
    LoggedLine line;
  };
  const std::wstring refusal = L"Not allowed in state Offline";
  const Case cases[] = {
      {openTrayFromGui, "openTray", false, {Log::info, Log::general, L"User asked to open tray from GUI."}},
      {openTrayFromGui, "openTray", true, {Log::error, Log::general, L"Failed to openTray: " + refusal}},
      {closeTrayFromGui, "closeTray", false, {Log::info, Log::general, L"User asked to close tray from GUI."}},
      {closeTrayFromGui, "closeTray", true, {Log::error, Log::general, L"Failed to closeTray: " + refusal}},
  };
  for (const auto& [action, operation, refused, line] : cases) {
    SCOPED_TRACE(operation + (refused ? " refused" : " accepted"));
    // A fresh facade per case, so calls() holds only this case's operation.
    FakeKelvoController menuFacade;
    menuFacade.script([&](FakeScript& script) {
      // Both operations get the same result, so one script serves whichever action the case runs.
      const FakeScript::Void result = refused ? FakeScript::Void(tl::unexpected(refusal)) : FakeScript::Void();
      script.openTrayResult = result;
      script.closeTrayResult = result;
    });
    // The capture is created per case, so only the lines of this case's action are compared.
    TestSupport::LogCapture log;
    action(menuFacade);
    EXPECT_EQ(menuFacade.calls(), std::vector<std::string>{operation});
    EXPECT_EQ(log.lines(), std::vector<LoggedLine>{line});
  }
}

}  // namespace
}  // namespace Ondara::Service
