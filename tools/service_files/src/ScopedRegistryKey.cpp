/*
 * Opens a key of an uninstall list on construction and closes it on destruction if the open
 * succeeded; a move hands the handle on.
 */
#include "service_files/ScopedRegistryKey.h"

#include <utility>

namespace Ondara::Dorvish {

ScopedRegistryKey::ScopedRegistryKey(IUninstallList& list, const std::string& path)
    : list(&list), handle(list.openKey(path)) {}

ScopedRegistryKey::ScopedRegistryKey(ScopedRegistryKey&& other) noexcept
    : list(other.list), handle(std::exchange(other.handle, std::nullopt)) {}

ScopedRegistryKey::~ScopedRegistryKey() {
  if (handle) list->closeKey(*handle);
}

}  // namespace Ondara::Dorvish
