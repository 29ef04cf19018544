#pragma once

#include "ValueConversion.h"

#include <libutils/Text.h>

#include <boost/property_tree/ptree.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Ondara::LibKelvoController {

/// The tree of a setting file (UTF-8 bytes as they are) and the tree of a plate layout (wide text).
using XmlTree = boost::property_tree::ptree;
using WideXmlTree = boost::property_tree::wptree;

/// Parses a setting file's text; "xml parsing error : " and the reader's description on failure.
[[nodiscard]] tl::expected<XmlTree, std::wstring> parseXml(std::string text);

/// The element "xml" of a parsed setting file, or the parse error unchanged.
[[nodiscard]] tl::expected<XmlTree, std::wstring> getXmlRoot(const tl::expected<XmlTree, std::wstring>& document);

/// A copy of the sub-tree at the path; "can't find xml node : " followed by the path otherwise.
[[nodiscard]] tl::expected<XmlTree, std::wstring> getNode(const XmlTree& tree, const std::string& path);

/// Walks a "."-separated path taking the first child of each name; null when a segment is missing.
const XmlTree* findNode(const XmlTree& tree, const std::string& path);
const WideXmlTree* findNode(const WideXmlTree& tree, const std::wstring& path);

/// Logs "No <path> object parsed, using the default values" at trace on the general channel.
void logDefaultValues(const std::string& path);

/// The value at the path of a setting-file tree; "Unable to find " followed by the path when the
/// node is missing or its text does not convert.
template <typename T>
[[nodiscard]] tl::expected<T, std::wstring> getValue(const XmlTree& tree, const std::string& path) {
  T value{};
  const XmlTree* node = findNode(tree, path);
  if (node == nullptr || !convertValue(node->data(), value)) {
    return tl::make_unexpected(L"Unable to find " + LibUtils::toWString(path));
  }
  return value;
}

/// The value at the path of a layout tree; "Unable to find `path`" otherwise.
template <typename T>
[[nodiscard]] tl::expected<T, std::wstring> getValue(const WideXmlTree& tree, const std::wstring& path) {
  T value{};
  const WideXmlTree* node = findNode(tree, path);
  if (node == nullptr || !convertValue(node->data(), value)) {
    return tl::make_unexpected(L"Unable to find \u0060" + path + L"\u0060");
  }
  return value;
}

/// The optional held by a result, or an empty optional in place of its error.
template <typename T>
std::optional<T> toOptional(tl::expected<std::optional<T>, std::wstring> result) {
  return result ? std::move(*result) : std::nullopt;
}

/// The value at the path, or empty when it is missing or does not convert; never an error.
template <typename T, typename Tree>
std::optional<T> getOptionalValue(const Tree& tree, const typename Tree::key_type& path) {
  return toOptional(getValue<T>(tree, path).map([](T value) { return std::optional<T>(std::move(value)); }));
}

namespace Detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An optional element type reads its path as an optional value.
template <typename T, typename Tree>
[[nodiscard]] tl::expected<T, std::wstring> readEntry(const Tree& tree, const typename Tree::key_type& path) {
  if constexpr (IsOptional<T>::value) {
    return getOptionalValue<typename T::value_type>(tree, path);
  } else {
    return getValue<T>(tree, path);
  }
}

template <typename T, typename Tree>
bool readInto(T& target, std::wstring& error, const Tree& tree, const typename Tree::key_type& path) {
  auto value = readEntry<T>(tree, path);
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  target = std::move(*value);
  return true;
}

template <typename Tuple, typename Tree, std::size_t... Indexes, typename... Paths>
bool readAll(Tuple& values, std::wstring& error, const Tree& tree, std::index_sequence<Indexes...>,
             const Paths&... paths) {
  // The fold stops at the first failing path, so later paths are never read.
  return (readInto(std::get<Indexes>(values), error, tree, typename Tree::key_type(paths)) && ...);
}

}  // namespace Detail

/// Reads path i as type i (an optional type reads an optional value), in order; the first path
/// that fails ends the reading with its error.
template <typename... Ts, typename Tree, typename... Paths>
[[nodiscard]] tl::expected<std::tuple<Ts...>, std::wstring> getValues(const Tree& tree, const Paths&... paths) {
  static_assert(sizeof...(Ts) == sizeof...(Paths), "one value type per path");
  std::tuple<Ts...> values;
  std::wstring error;
  if (!Detail::readAll(values, error, tree, std::index_sequence_for<Ts...>{}, paths...)) {
    return tl::make_unexpected(std::move(error));
  }
  return values;
}

/// For an optional sub-object that getNode did not find: logs its line and gives the sub-object
/// with every value empty. The error of getNode is dropped.
template <typename SubObject>
SubObject reportDefaultValues(const std::string& path, const std::wstring& /*nodeError*/) {
  logDefaultValues(path);
  return SubObject{};
}

}  // namespace Ondara::LibKelvoController
