#pragma once

#include <fstream>
#include <string>

#include <config/RackLayout.h>
#include <controller/IKelvoController.h>
#include <tl/expected.hpp>

#include "test_driver/OptionalValue.h"

namespace Ondara::TestDriver {

/// The plate layout the test driver sends when it is given no layout file.
LibKelvoController::RackLayout defaultRackLayout();

/// Sends the layout read from the file at layoutPath, or the default layout without a path, to the
/// controller; the result is the first error of opening, reading, parsing and sending.
[[nodiscard]] tl::expected<void, std::wstring> sendLayout(LibKelvoController::IKelvoController& controller,
                                                          const OptionalValue<std::string>& layoutPath);

/// Every byte of the opened file as one wide character each (layout files are ASCII), logged;
/// an open error is handed on unchanged.
[[nodiscard]] tl::expected<std::wstring, std::wstring> readLayoutText(tl::expected<std::ifstream, std::wstring> file);

}  // namespace Ondara::TestDriver
