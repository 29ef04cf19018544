#pragma once

#include <hal/ICameraSdk.h>

#include <boost/filesystem/path.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Ondara::Pondrel {

/// The instrument a run drives, beyond what the serial port names reach: it hands out the camera
/// SDK. A run starts it once the command line has been checked, before it opens a serial port,
/// and keeps it until its drivers are gone.
class InstrumentSession {
 public:
  virtual ~InstrumentSession() = default;
  virtual std::unique_ptr<LibHal::ICameraSdk> cameraSdk() = 0;
};

/// Starts the session for the run's "calib" folder (absolute path).
using InstrumentStarter =
    std::function<tl::expected<std::unique_ptr<InstrumentSession>, std::wstring>(const boost::filesystem::path&)>;

}  // namespace Ondara::Pondrel
