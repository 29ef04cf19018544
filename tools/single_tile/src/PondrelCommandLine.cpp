/*
 * Declares three option groups whose valued options write straight into the values member. parse
 * only stores what the command line gave; the bound fields and the three flags change when notify
 * runs. Until notify, options() shows the initial values.
 */
#include "single_tile/PondrelCommandLine.h"

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <string>

namespace Ondara::Pondrel {

namespace po = boost::program_options;

namespace {

// Help lines wrap at 80 columns, and each description keeps at least 40 of them.
constexpr unsigned lineLength = 80;
constexpr unsigned minimumDescriptionLength = 40;

const char* const exposureDescriptions[PondrelOptions::channelCount] = {
    "CHA1 (FAM) exposure (ms)[50;1000]", "CHA2 (YY) exposure (ms)[50;1000]",  "CHA3 (Cy3) exposure (ms)[50;1000]",
    "CHA4 (ROX) exposure (ms)[50;1000]", "CHA5 (Cy5) exposure (ms)[50;1000]", "CHA6 (Atto700) exposure (ms)[50;1000]"};

}  // namespace

// The option tables read best one option a line.
// clang-format off
PondrelCommandLine::PondrelCommandLine() : full(lineLength, minimumDescriptionLength) {
  // These options take no value; the run tests them with has() before notify.
  po::options_description generic("Generic options", lineLength, minimumDescriptionLength);
  generic.add_options()
      ("version,v", "print version string")
      ("help,h", "produce help message");

  // No default values are declared: the bound variables keep their initial values, and the help
  // shows none.
  po::options_description optional("Optional", lineLength, minimumDescriptionLength);
  // Each po::value writes into values only during po::notify. An option that is not given keeps
  // its initial value, so focus stays 200.
  optional.add_options()
      ("optics,o", po::value<int>(&values.optics), "Optics value um")
      ("tray,t", po::value<int>(&values.tray), "Tray value um")
      ("focus,f", po::value<int>(&values.focus), "focus value um [-3000;3000]")
      ("gain", po::value<int>(&values.gain), "Camera hardware gain [0;100]");
  // Produces CH1_expo to CH6_expo. Each is bound to a boost::optional that stays empty unless the
  // option is given.
  for (std::size_t channel = 0; channel < PondrelOptions::channelCount; ++channel) {
    const std::string name = "CH" + std::to_string(channel + 1) + "_expo";
    optional.add_options()(name.c_str(), po::value<boost::optional<int>>(&values.exposures[channel]),
                           exposureDescriptions[channel]);
  }

  // Flags take no value; notify sets the booleans from whether each one was given.
  po::options_description flags("Flags", lineLength, minimumDescriptionLength);
  flags.add_options()
      ("double_scan", "Activate the double scan at the same position")
      ("ignore_calib", "Don't use trayZero and holderZero translations")
      ("boost", "Activate boost gain. True if specified, false if argument is missing");

  // Parsing uses full alone, so every group must be added here; the help prints them in this
  // order.
  full.add(generic).add(optional).add(flags);
}
// clang-format on

void PondrelCommandLine::parse(int argc, const char* const argv[]) {
  po::store(po::parse_command_line(argc, argv, full), stored);
}

// stored holds every option given, so count works for valued options and flags alike.
bool PondrelCommandLine::has(const char* name) const { return stored.count(name) != 0; }

void PondrelCommandLine::notify() {
  // The bound ints and exposures are written first; the flags are then derived from stored.
  po::notify(stored);
  values.doubleScan = has("double_scan");
  values.ignoreCalib = has("ignore_calib");
  values.boost = has("boost");
}

}  // namespace Ondara::Pondrel
