#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Ondara::LibKelvoController {

/// The process-wide record of the named processing steps that are running: a name is marked when
/// its step starts and cleared when it ends. It writes no log line; it exists so a step can tell
/// that it is already running elsewhere.
class StepRegistry {
 public:
  /// The one registry of the process, created on first use.
  static StepRegistry& instance();

  /// Adds the name with its flag set and answers true when the name is not yet known; answers
  /// false and changes nothing when it is.
  bool mark(const std::wstring& name);
  /// Resets the flag of a known name whose flag is set; anything else is left as it is.
  void clear(const std::wstring& name);
  /// Whether the name is known with its flag set.
  bool isRunning(const std::wstring& name) const;

  /// 64-bit FNV-1a over the bytes of the name's UTF-16 code units (little-endian), so the same
  /// name hashes alike whatever the width of wchar_t.
  struct NameHash {
    std::size_t operator()(const std::wstring& name) const;
  };

 private:
  StepRegistry() = default;

  mutable std::mutex mutex;
  std::unordered_map<std::wstring, bool, NameHash> steps;
};

}  // namespace Ondara::LibKelvoController
