/*
 * Loads a setting file from the test data folder into a property tree, lets a test change it by
 * dotted paths below the root element "xml", and writes it back as text or bytes. load reads the
 * bytes with readTestFile and parses them. set, remove and change edit the tree and return the
 * document, so calls chain before text or bytes.
 */
#include "XmlDocument.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Ondara::LibKelvoController::Testing {

namespace {

// The folder comes from the KELVO_TEST_DATA_DIR macro, which must be defined when this file is
// compiled.
boost::filesystem::path testDataFolder() { return KELVO_TEST_DATA_DIR; }

}  // namespace

std::vector<std::uint8_t> readTestFile(const std::string& name) {
  // Binary mode keeps the bytes exactly as stored, with no line-end translation.
  std::ifstream file((testDataFolder() / name).string(), std::ios::binary);
  if (!file) {
    throw std::runtime_error("missing test file " + name);
  }
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

XmlDocument XmlDocument::load(const std::string& name) {
  const auto fileBytes = readTestFile(name);
  std::istringstream stream(std::string(fileBytes.begin(), fileBytes.end()));
  XmlDocument document;
  // trim_whitespace drops whitespace-only text between elements, so the document written back is
  // not the file's layout.
  boost::property_tree::read_xml(stream, document.tree, boost::property_tree::xml_parser::trim_whitespace);
  return document;
}

XmlDocument& XmlDocument::set(const std::string& path, const std::string& value) {
  // put treats '.' as the path separator and creates any missing elements on the way.
  tree.put("xml." + path, value);
  return *this;
}

XmlDocument& XmlDocument::remove(const std::string& path) {
  const std::string full = "xml." + path;
  // The last dot splits the owner from the name: "a.b.c" gives parent "xml.a.b" and name "c", and
  // "a" gives parent "xml".
  const auto dot = full.rfind('.');
  auto parent = tree.get_child_optional(full.substr(0, dot));
  if (!parent) {
    throw std::invalid_argument("no element " + path);
  }
  // erase removes every child of that name. It is not an error when none exists, as long as the
  // parent does.
  parent->erase(full.substr(dot + 1));
  return *this;
}

XmlDocument& XmlDocument::change(const std::vector<std::string>& removed,
                                 const std::vector<std::pair<std::string, std::string>>& values) {
  // Removals come first, so a path that is both removed and given a value ends up holding the
  // value.
  for (const auto& path : removed) remove(path);
  for (const auto& [path, value] : values) set(path, value);
  return *this;
}

std::string XmlDocument::text() const {
  std::ostringstream stream;
  boost::property_tree::write_xml(stream, tree);
  return stream.str();
}

std::vector<std::uint8_t> XmlDocument::bytes() const {
  const std::string written = text();
  return std::vector<std::uint8_t>(written.begin(), written.end());
}

}  // namespace Ondara::LibKelvoController::Testing
