#pragma once

#include "service_files/IUninstallList.h"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Ondara::Dorvish {

/// One program of the uninstall list.
struct InstalledSoftware {
  std::string displayName;
  std::string displayVersion;
  std::wstring installLocation;

  bool operator==(const InstalledSoftware& other) const {
    return displayName == other.displayName && displayVersion == other.displayVersion &&
           installLocation == other.installLocation;
  }
};

/// The maker's products that the service file covers; each empty when not installed.
struct InstalledProducts {
  std::optional<InstalledSoftware> kelvoController;
  std::optional<InstalledSoftware> ambrel;
  std::optional<InstalledSoftware> quorin;
};

/// Every entry of the uninstall list that has all three values, in the list's order. Fails with
/// "Failed to open the registery key " + the list's path, or "Failed to open registery key " +
/// an entry's path when one entry cannot be opened (the whole list is then lost). An entry is
/// skipped when a value is missing, needs more than 1024 bytes with its terminating zero, or
/// holds an install location that is no valid text.
[[nodiscard]] tl::expected<std::vector<InstalledSoftware>, std::wstring> listInstalledSoftware(IUninstallList& list);

/// Picks the known products by the beginning of their display names ("Kelvo", "Ambrel",
/// "Quorin"; case-sensitive); when several entries match, the last one in list order wins.
InstalledProducts findInstalledProducts(const std::vector<InstalledSoftware>& software);

}  // namespace Ondara::Dorvish
