#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Ondara::LibKelvoController::Testing {

/// The bytes of a file in tests/data.
std::vector<std::uint8_t> readTestFile(const std::string& name);

/// A setting file to vary in a test: loaded from tests/data, changed by path, written back as XML.
class XmlDocument {
 public:
  static XmlDocument load(const std::string& name);

  /// Sets the text of the element at the path below "xml", creating the elements it needs.
  XmlDocument& set(const std::string& path, const std::string& value);
  /// Removes every element of that name at the end of the path below "xml".
  XmlDocument& remove(const std::string& path);
  /// Removes the elements at these paths, then sets these values, as a table of cases gives them.
  XmlDocument& change(const std::vector<std::string>& removed,
                      const std::vector<std::pair<std::string, std::string>>& values);

  std::vector<std::uint8_t> bytes() const;
  std::string text() const;

 private:
  boost::property_tree::ptree tree;
};

}  // namespace Ondara::LibKelvoController::Testing
