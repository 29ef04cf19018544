/*
 * Builds a property tree with one element per product under Ondara and writes it as XML indented
 * by four spaces, with CRLF line ends.
 */
#include "service_files/SoftwareReport.h"

#include "libutils/Text.h"

#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace Ondara::Dorvish {

namespace pt = boost::property_tree;

void addProductToReport(pt::ptree& report, std::string name, const std::optional<InstalledSoftware>& product) {
  const std::string element = "Ondara." + name;
  // A missing product still gets an element, with its name set to Not installed and no Version or
  // InstallPath.
  report.put(element + ".name", product ? product->displayName : std::string("Not installed"));
  if (!product) return;
  report.put(element + ".Version", product->displayVersion);
  report.put(element + ".InstallPath", LibUtils::toString(product->installLocation));
}

pt::ptree buildReport(const InstalledProducts& products) {
  pt::ptree report;
  addProductToReport(report, "KelvoController", products.kelvoController);
  addProductToReport(report, "Ambrel", products.ambrel);
  addProductToReport(report, "Quorin", products.quorin);
  return report;
}

std::string serialiseReport(const pt::ptree& report) {
  std::ostringstream xml;
  pt::write_xml(xml, report, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
  std::string bytes;
  for (const char c : xml.str()) {
    // A CR goes before each LF, so "a\nb" becomes "a\r\nb".
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace Ondara::Dorvish
