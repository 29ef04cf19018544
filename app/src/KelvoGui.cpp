#include "app/KelvoGui.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>

namespace Ondara {

KelvoGui::KelvoGui(std::vector<MenuEntry> entries, const std::string& toolTip, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), trayIcon(new QSystemTrayIcon(this)), menu(nullptr), disabledShown(false) {
  trayIcon->setToolTip(QString::fromStdString(toolTip));
  menu = new QMenu(this);
  trayIcon->setContextMenu(menu);
  setFixedSize(2, 2);
  for (auto& [text, action] : entries) {
    auto* menuAction = new QAction(QString::fromStdString(text), this);
    menu->addAction(menuAction);
    // An empty action would throw std::bad_function_call through Qt's event loop, which ends the
    // process; such an entry stays in the menu but does nothing.
    if (action) {
      connect(
          menuAction, &QAction::triggered, menuAction, [run = std::move(action)](bool) { run(); },
          Qt::DirectConnection);
    }
  }
}

KelvoGui::~KelvoGui() = default;

void KelvoGui::setNormalIcon(const std::string& path) { normalIcon = QIcon(QString::fromStdString(path)); }

void KelvoGui::setDisabledIcon(const std::string& path) { disabledIcon = QIcon(QString::fromStdString(path)); }

void KelvoGui::setTrayToolTip(const std::string& text) { trayIcon->setToolTip(QString::fromStdString(text)); }

void KelvoGui::showTrayIcon() { trayIcon->show(); }

void KelvoGui::hideTrayIcon() { trayIcon->hide(); }

void KelvoGui::removeMenuEntries() {
  const auto actions = menu->actions();
  menu->clear();
  // clear() only deletes the actions the menu owns; ours are the widget's children.
  for (auto* action : actions) delete action;
}

void KelvoGui::displayNormalIcon() {
  if (!disabledShown) return;
  disabledShown = false;
  trayIcon->setIcon(normalIcon);
}

void KelvoGui::displayDisabledIcon() {
  if (disabledShown) return;
  disabledShown = true;
  trayIcon->setIcon(disabledIcon);
}

}  // namespace Ondara
