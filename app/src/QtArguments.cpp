#include "app/QtArguments.h"

#include <cstdlib>

namespace Ondara::Service {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

QtArguments::QtArguments(int argc, char* argv[]) : arguments(argv, argv + argc) {
  if (offscreenNeeded()) {
    arguments.emplace_back("-platform");
    arguments.emplace_back("offscreen");
  }
  for (auto& argument : arguments) pointers.push_back(argument.data());
  argumentCount = static_cast<int>(arguments.size());
  // argv ends with a null pointer, and Qt's argument parsing relies on it.
  pointers.push_back(nullptr);
}

bool QtArguments::offscreenNeeded() {
  return !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM");
}

}  // namespace Ondara::Service
