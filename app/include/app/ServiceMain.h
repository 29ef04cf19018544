#pragma once

namespace Ondara::Service {

/// The KelvoController program: builds the instrument and serves it over REST with a tray icon
/// until the Qt application quits (the tray's owner or SIGINT/SIGTERM), then takes it down.
/// Returns 0 after a normal end, -1 after a start-up failure, 1 when logging cannot be set up or
/// an exception ends the program.
int runService(int argc, char* argv[]);

}  // namespace Ondara::Service
