#pragma once

#include "service_files/IUninstallList.h"

#include <optional>
#include <string>

namespace Ondara::Dorvish {

/// Owns one open key of an uninstall list and closes it when the scope ends, on every path. A
/// key whose open failed owns nothing and closes nothing.
class ScopedRegistryKey {
 public:
  /// Opens the key at path in list; the list must outlive the guard.
  ScopedRegistryKey(IUninstallList& list, const std::string& path);
  ScopedRegistryKey(ScopedRegistryKey&& other) noexcept;
  ScopedRegistryKey& operator=(ScopedRegistryKey&&) = delete;
  ScopedRegistryKey(const ScopedRegistryKey&) = delete;
  ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;
  ~ScopedRegistryKey();

  bool isOpen() const { return handle.has_value(); }
  /// The open key's handle; only while isOpen().
  IUninstallList::KeyHandle get() const { return *handle; }

 private:
  IUninstallList* list;
  std::optional<IUninstallList::KeyHandle> handle;
};

}  // namespace Ondara::Dorvish
