#pragma once

#include "service_files/InstalledSoftware.h"

#include <boost/property_tree/ptree.hpp>

#include <optional>
#include <string>

namespace Ondara::Dorvish {

/// Puts one product under the report's root element "Ondara": its display name, or "Not
/// installed"; for an installed product also "Version" and "InstallPath".
void addProductToReport(boost::property_tree::ptree& report, std::string name,
                        const std::optional<InstalledSoftware>& product);

/// The report of the three known products, in the order KelvoController, Ambrel, Quorin.
boost::property_tree::ptree buildReport(const InstalledProducts& products);

/// The report as the bytes of "soft_report.xml": UTF-8 XML indented by four blanks, every line
/// ended by CR LF whatever platform writes it, since the support side reads it as a Windows file.
std::string serialiseReport(const boost::property_tree::ptree& report);

}  // namespace Ondara::Dorvish
