/*
 * Marks its name in the step registry on construction; the destructor clears that name only if
 * this guard's mark added it.
 */
#include "controller/StepGuard.h"

#include "controller/StepRegistry.h"

#include <utility>

namespace Ondara::LibKelvoController {

StepGuard::StepGuard(std::wstring name) : name(std::move(name)), owner(StepRegistry::instance().mark(this->name)) {}

StepGuard::~StepGuard() {
  if (owner) StepRegistry::instance().clear(name);
}

}  // namespace Ondara::LibKelvoController
