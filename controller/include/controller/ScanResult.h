#pragma once

#include "controller/ChannelImages.h"

#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace Ondara::LibKelvoController {

/// A chamber's pictures, or the text of the error that ended its scan. The pictures are shared,
/// not copied, between the workflow's signal, the state machine, the facade's store and every REST
/// reply that reads them; they are shared read-only, since those readers run on different threads.
using ScanResult = tl::expected<std::shared_ptr<const ChannelImages>, std::wstring>;

}  // namespace Ondara::LibKelvoController
