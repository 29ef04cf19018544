#include "service_files/InstalledSoftware.h"

#include "service_files/ScopedRegistryKey.h"

#include "DisplayText.h"

#include "libutils/Text.h"

#include <stdexcept>

namespace Ondara::Dorvish {

namespace {

/// The value buffer of the uninstall list's reader: a value and its terminating zero must fit.
constexpr std::size_t valueBufferSize = 1024;

std::optional<std::string> readText(IUninstallList& list, const ScopedRegistryKey& key, const std::string& name) {
  const std::optional<std::string> stored = list.readValue(key.get(), name);
  if (!stored) return std::nullopt;
  const bool terminated = !stored->empty() && stored->back() == '\0';
  if (stored->size() + (terminated ? 0 : 1) > valueBufferSize) return std::nullopt;
  // The text ends at the first zero byte, wherever the stored bytes end.
  return stored->substr(0, stored->find('\0'));
}

/// The entry's record, or nothing when one of its values is missing or unusable.
std::optional<InstalledSoftware> readEntry(IUninstallList& list, const ScopedRegistryKey& key) {
  auto name = readText(list, key, "DisplayName");
  if (!name) return std::nullopt;
  auto version = readText(list, key, "DisplayVersion");
  if (!version) return std::nullopt;
  auto location = readText(list, key, "InstallLocation");
  if (!location) return std::nullopt;
  try {
    return InstalledSoftware{std::move(*name), std::move(*version), LibUtils::toWString(*location)};
  } catch (const std::range_error&) {
    // A location that is not text in the system's code page names no folder that can be packed.
    return std::nullopt;
  }
}

bool startsWithBytes(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

tl::expected<std::vector<InstalledSoftware>, std::wstring> listInstalledSoftware(IUninstallList& list) {
  const std::string listPath = list.listPath();
  const ScopedRegistryKey uninstall(list, listPath);
  if (!uninstall.isOpen()) return tl::make_unexpected(L"Failed to open the registery key " + displayText(listPath));

  std::vector<InstalledSoftware> software;
  for (std::uint32_t index = 0;; ++index) {
    const std::optional<std::string> name = list.enumerateEntry(uninstall.get(), index);
    if (!name) break;
    const std::string entryPath = list.entryPath(listPath, *name);
    const ScopedRegistryKey entry(list, entryPath);
    if (!entry.isOpen()) return tl::make_unexpected(L"Failed to open registery key " + displayText(entryPath));
    if (auto record = readEntry(list, entry)) software.push_back(std::move(*record));
  }
  return software;
}

InstalledProducts findInstalledProducts(const std::vector<InstalledSoftware>& software) {
  InstalledProducts products;
  for (const InstalledSoftware& record : software) {
    if (startsWithBytes(record.displayName, "Kelvo")) products.kelvoController = record;
    if (startsWithBytes(record.displayName, "Ambrel")) products.ambrel = record;
    if (startsWithBytes(record.displayName, "Quorin")) products.quorin = record;
  }
  return products;
}

}  // namespace Ondara::Dorvish
