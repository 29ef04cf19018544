#pragma once

#include "app/MenuEntry.h"

#include <QIcon>
#include <QWidget>

#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace Ondara {

/// Owns the service's notification-area icon and its context menu. The icon shows one of two
/// pictures, a normal one while the instrument is usable and a disabled one while it is not; the
/// picture is set on the tray icon only when the shown state changes, so a poll may call the two
/// display slots as often as it likes.
///
/// GUI thread only; the widget itself only owns the icon and the menu and is never shown for long.
class KelvoGui : public QWidget {
  Q_OBJECT

 public:
  /// Each entry becomes one menu action, in the order given, that runs the entry's action once
  /// when chosen. An entry without an action gets a menu item that does nothing.
  KelvoGui(std::vector<MenuEntry> entries, const std::string& toolTip, QWidget* parent);
  ~KelvoGui() override;

  /// Stores the picture; the tray icon shows it the next time the normal state is entered.
  void setNormalIcon(const std::string& path);
  /// Stores the picture; the tray icon shows it the next time the disabled state is entered.
  void setDisabledIcon(const std::string& path);
  void setTrayToolTip(const std::string& text);
  void showTrayIcon();
  void hideTrayIcon();
  /// Removes every menu entry, so that no entry's action can run any more (the service calls it
  /// before it releases what the actions use).
  void removeMenuEntries();

 public Q_SLOTS:
  void displayNormalIcon();
  void displayDisabledIcon();

 private:
  QSystemTrayIcon* trayIcon;
  QMenu* menu;
  QIcon normalIcon;
  QIcon disabledIcon;
  bool disabledShown;
};

}  // namespace Ondara
