#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Ondara::Dorvish {

/// The list of installed programs that uninstallers register: one key per program, each with
/// named text values ("DisplayName", "DisplayVersion", "InstallLocation"). Keys are opened by
/// path, enumerated by index and closed by handle, so a caller can hold several open at once.
/// Texts are narrow, in the system's code page (UTF-8 here).
class IUninstallList {
 public:
  using KeyHandle = std::uint64_t;

  virtual ~IUninstallList() = default;

  /// The path of the list's own key, as error texts name it.
  virtual std::string listPath() const = 0;
  /// The path of the entry called name inside the key at parentPath.
  virtual std::string entryPath(const std::string& parentPath, const std::string& name) const = 0;

  /// Opens the key at path; nothing when it cannot be opened.
  virtual std::optional<KeyHandle> openKey(const std::string& path) = 0;
  /// The name of the entry at index inside an open key; nothing past the last entry (or on any
  /// failure, which ends an enumeration the same way).
  virtual std::optional<std::string> enumerateEntry(KeyHandle key, std::uint32_t index) = 0;
  /// The stored bytes of a named value of an open key; nothing when the value is missing or
  /// cannot be read.
  virtual std::optional<std::string> readValue(KeyHandle key, const std::string& name) = 0;
  /// Closes a key that openKey returned; each handle is closed exactly once.
  virtual void closeKey(KeyHandle key) = 0;
};

}  // namespace Ondara::Dorvish
