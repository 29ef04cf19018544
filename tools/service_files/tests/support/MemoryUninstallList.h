#pragma once

#include "service_files/IUninstallList.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ondara::Dorvish::Testing {

/// An uninstall list held in memory, in the order its entries are added, with keys that can be
/// made to fail on opening; it counts opens and closes so tests see every key closed.
class MemoryUninstallList final : public IUninstallList {
 public:
  using Values = std::map<std::string, std::string>;

  static constexpr const char* path = "Uninstall";

  void addEntry(const std::string& name, Values values) { entries.emplace_back(name, std::move(values)); }
  /// An entry with the three values of an installed program.
  void addProgram(const std::string& name, const std::string& displayName, const std::string& version,
                  const std::string& location) {
    addEntry(name, {{"DisplayName", displayName}, {"DisplayVersion", version}, {"InstallLocation", location}});
  }
  void failOpening(const std::string& keyPath) { failingKeys.insert(keyPath); }

  int openCount() const { return opens; }
  int closeCount() const { return closes; }

  std::string listPath() const override { return path; }
  std::string entryPath(const std::string& parentPath, const std::string& name) const override {
    return parentPath + "\\" + name;
  }
  std::optional<KeyHandle> openKey(const std::string& keyPath) override;
  std::optional<std::string> enumerateEntry(KeyHandle key, std::uint32_t index) override;
  std::optional<std::string> readValue(KeyHandle key, const std::string& name) override;
  void closeKey(KeyHandle key) override;

 private:
  std::vector<std::pair<std::string, Values>> entries;
  std::set<std::string> failingKeys;
  /// Open handles and the entry each names (-1 for the list itself).
  std::map<KeyHandle, int> openKeys;
  KeyHandle nextHandle = 1;
  int opens = 0;
  int closes = 0;
};

}  // namespace Ondara::Dorvish::Testing
