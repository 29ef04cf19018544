/*
 * Serves an uninstall list from memory. openKey resolves a key path either to the list itself or
 * to one entry and hands out a new numbered handle. enumerateEntry answers only through the list's
 * handle, and readValue only through an entry's handle. closeKey drops a handle, and the two
 * counters let tests match opens against closes.
 */
#include "MemoryUninstallList.h"

namespace Ondara::Dorvish::Testing {

std::optional<IUninstallList::KeyHandle> MemoryUninstallList::openKey(const std::string& keyPath) {
  if (failingKeys.count(keyPath) != 0) return std::nullopt;
  // -2 means no match and -1 means the list itself. If two entries share a name, the later one
  // wins, because the loop keeps overwriting.
  int entry = -2;
  if (keyPath == path) entry = -1;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (entryPath(path, entries[index].first) == keyPath) entry = static_cast<int>(index);
  }
  if (entry == -2) return std::nullopt;
  ++opens;
  openKeys[nextHandle] = entry;
  // Handles start at 1 and grow with each successful open, so a refused path uses no number.
  return nextHandle++;
}

std::optional<std::string> MemoryUninstallList::enumerateEntry(KeyHandle key, std::uint32_t index) {
  const auto open = openKeys.find(key);
  // An index past the last entry ends enumeration; for example, with two entries, index 2 gives
  // nullopt.
  if (open == openKeys.end() || open->second != -1 || index >= entries.size()) return std::nullopt;
  return entries[index].first;
}

std::optional<std::string> MemoryUninstallList::readValue(KeyHandle key, const std::string& name) {
  const auto open = openKeys.find(key);
  if (open == openKeys.end() || open->second < 0) return std::nullopt;
  const Values& values = entries[static_cast<std::size_t>(open->second)].second;
  const auto value = values.find(name);
  if (value == values.end()) return std::nullopt;
  return value->second;
}

void MemoryUninstallList::closeKey(KeyHandle key) {
  // Closing an unknown or already closed handle counts nothing, so closeCount reaches openCount
  // only when each handle is closed once.
  if (openKeys.erase(key) != 0) ++closes;
}

}  // namespace Ondara::Dorvish::Testing
