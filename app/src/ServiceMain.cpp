#include "app/ServiceMain.h"

#include "app/InstrumentGraph.h"
#include "app/RestServerStart.h"
#include "app/ServiceFolders.h"
#include "app/ServiceLogging.h"
#include "app/TerminationSignals.h"
#include "app/TrayApplication.h"

#include <libutils/Environment.h>
#include <libutils/Log.h>
#include <libutils/Text.h>
#include <sim/SimulationRun.h>

#include <boost/filesystem/path.hpp>
#include <boost/program_options.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace Ondara::Service {

namespace {

namespace Log = LibUtils::Log;
namespace fs = boost::filesystem;
namespace po = boost::program_options;

constexpr int startUpFailure = -1;
constexpr int exceptionFailure = 1;

/// The HTTP library would take any number, cut it to 16 bits and listen on that port instead.
void checkPortNumber(const std::string& port) {
  const bool digitsOnly = !port.empty() && port.size() <= 5 &&
                          std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!digitsOnly || std::stoul(port) < 1 || std::stoul(port) > 65535) {
    // Worded as the option library words an invalid value, which it does not for a notifier's.
    throw po::error("the argument ('" + port + "') for option '--port' is invalid: a port is a number from 1 to 65535");
  }
}

po::variables_map parseCommandLine(int argc, char* argv[]) {
  po::options_description description("Configuration", 80, 40);
  description.add_options()("ip", po::value<std::string>()->required(), "IP adress")(
      "port", po::value<std::string>()->required()->notifier(checkPortNumber), "Port number");
  po::variables_map options;
  po::store(po::parse_command_line(argc, argv, description), options);
  po::notify(options);
  return options;
}

void logInfo(const std::wstring& text) { Log::log(text, Log::info, Log::general); }

/// Steps from the command line to the end of the shutdown; exceptions leave it with every object
/// it built destroyed.
int serve(int argc, char* argv[], const char* programPath, const fs::path& program,
          TerminationSignals& terminationSignals) {
  const auto options = parseCommandLine(argc, argv);
  const auto calibFolder = settingFolder(programPath);

  // Without an instrument on this machine the service runs on the simulated one; it must exist
  // before the ports are opened and go after the drivers.
  auto simulation = Sim::SimulationRun::startIfRequested(calibFolder);
  if (!simulation) {
    Log::log(L"Couldn't start the simulated instrument: " + simulation.error(), Log::error, Log::general);
    return startUpFailure;
  }

  InstrumentGraph instrument;
  if (!instrument.openBoards(calibFolder)) return startUpFailure;
  instrument.createScanDevice(*simulation ? (*simulation)->cameraSdk() : nullptr);
  if (!instrument.createController()) return startUpFailure;

  const auto ip = options["ip"].as<std::string>();
  const auto port = options["port"].as<std::string>();
  auto restServer = startRestServer(instrument.facade(), ip, port, listHtmlFiles(program));
  logInfo(L"Starting the REST server on : " + LibUtils::toWString(ip) + L":" + LibUtils::toWString(port));
  logInfo(L"KelvoController is ready");

  TrayApplication tray(argc, argv, instrument.facade(), restServer, instrument, terminationSignals);
  tray.run();

  logInfo(L"KelvoController has successfully shutdown");
  Log::shutdown();
  return 0;
}

}  // namespace

int runService(int argc, char* argv[]) {
  // First, before any thread exists: every later thread inherits the blocked signals.
  std::optional<TerminationSignals> terminationSignals;
  try {
    terminationSignals.emplace();
  } catch (const std::exception& failure) {
    std::cerr << "Failed to watch SIGINT and SIGTERM: " << failure.what() << std::endl;
    return exceptionFailure;
  }
  // A program may be started without even its own name as first argument.
  static char noName[] = "";
  char* programPath = argc > 0 && argv[0] != nullptr ? argv[0] : noName;
  const auto program = programFolder(programPath);

  const auto profile = LibUtils::getEnv(L"HOME");
  if (!profile) {
    std::cerr << LibUtils::toString(profile.error()) << std::endl;
    return startUpFailure;
  }

  try {
    setUpLogging(*profile);
  } catch (const std::exception& failure) {
    std::cerr << "Failed to set up logging: " << failure.what() << std::endl;
    return exceptionFailure;
  }

  try {
    return serve(argc, argv, programPath, program, *terminationSignals);
  } catch (const std::exception& failure) {
    // The text of a library exception need not be UTF-8; a strict conversion would throw here.
    Log::log(L"Main error : " + LibUtils::toWStringLenient(failure.what()), Log::error, Log::general);
  } catch (...) {
    Log::log(L"Unknown caught error", Log::error, Log::general);
  }
  Log::shutdown();
  return exceptionFailure;
}

}  // namespace Ondara::Service
