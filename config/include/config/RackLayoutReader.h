#pragma once

#include "config/RackLayout.h"

#include <boost/property_tree/ptree.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <string>

namespace Ondara::LibKelvoController {

/// Layouts arrive from network clients; anything larger or deeper than this is refused unparsed.
inline constexpr std::size_t maximumLayoutLength = 1024 * 1024;
inline constexpr std::size_t maximumLayoutDepth = 64;

/// Reads a plate layout ("Rack" version 2 with one rectangular "Layout").
[[nodiscard]] tl::expected<RackLayout, std::wstring> parseRudexLayout(std::wstring layoutText);

/// The attributes of "Rack.Layout", after the version check.
[[nodiscard]] tl::expected<boost::property_tree::wptree, std::wstring> getRackLayoutNode(
    const std::wstring& layoutText);

/// Builds the layout from the attributes of "Layout".
[[nodiscard]] tl::expected<RackLayout, std::wstring> readRackLayout(
    const boost::property_tree::wptree& layoutAttributes);

}  // namespace Ondara::LibKelvoController
