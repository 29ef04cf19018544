#pragma once

#include <string>
#include <vector>

namespace Ondara::Service {

/// The command line handed to QApplication: the program's own arguments, followed by
/// "-platform offscreen" when no display is available (no DISPLAY, WAYLAND_DISPLAY or
/// QT_QPA_PLATFORM), so that the service still runs headless. QApplication keeps references to
/// the count and the vector, so this object must outlive it.
class QtArguments {
 public:
  QtArguments(int argc, char* argv[]);
  QtArguments(const QtArguments&) = delete;
  QtArguments& operator=(const QtArguments&) = delete;

  /// True when the environment names no display and no Qt platform.
  static bool offscreenNeeded();

  int& count() { return argumentCount; }
  char** values() { return pointers.data(); }

 private:
  std::vector<std::string> arguments;
  std::vector<char*> pointers;
  int argumentCount = 0;
};

}  // namespace Ondara::Service
