#pragma once

#include <functional>
#include <string>
#include <utility>

namespace Ondara {

/// One entry of the tray icon's context menu: its text (UTF-8) and what choosing it does.
using MenuEntry = std::pair<std::string, std::function<void()>>;

}  // namespace Ondara
