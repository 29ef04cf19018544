#pragma once

#include <string>

namespace Ondara::LibKelvoController {

/// Brackets one named processing step: marks the name in the step registry and, when that mark
/// was the first, clears it again at the end of the scope.
class StepGuard {
 public:
  explicit StepGuard(std::wstring name);
  StepGuard(const StepGuard&) = delete;
  StepGuard& operator=(const StepGuard&) = delete;
  ~StepGuard();

 private:
  std::wstring name;
  bool owner;
};

/// A named scope that records nothing: it names a step in the code alone.
class NamedScope {
 public:
  explicit NamedScope(const wchar_t* /*name*/) {}
  NamedScope(const NamedScope&) = delete;
  NamedScope& operator=(const NamedScope&) = delete;
};

}  // namespace Ondara::LibKelvoController
