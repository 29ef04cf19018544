// Writes the "calib" folder of the simulated instrument: kelvo_generate_calib [folder]
// (the folder "calib" of the working directory when none is given).

#include <sim/CalibFolderGenerator.h>

#include <libutils/Text.h>

#include <exception>
#include <iostream>
#include <string>

namespace {

void printUsage(std::ostream& out, const char* program) {
  out << "usage: " << program << " [folder]\n"
      << "Writes the simulated instrument's calibration into folder (\"calib\" when none is given).\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Every word that starts with '-' is an option, never a folder: a mistyped or unknown option
  // must not leave a folder named after it. A folder of that name is still reached as ./-name.
  bool unknownOption = false;
  for (int index = 1; index < argc; ++index) {
    const std::string word = argv[index];
    if (word == "-h" || word == "--help") {
      printUsage(std::cout, argv[0]);
      return 0;
    }
    if (word.rfind('-', 0) == 0) unknownOption = true;
  }
  if (unknownOption || argc > 2) {
    printUsage(std::cerr, argv[0]);
    return 2;
  }
  try {
    const boost::filesystem::path folder = argc == 2 ? argv[1] : "calib";
    const auto written = Ondara::Sim::CalibFolderGenerator().write(folder);
    if (!written) {
      std::cerr << Ondara::LibUtils::toString(written.error()) << "\n";
      return 1;
    }
    std::cout << "Wrote the simulated instrument's calibration into " << folder.string() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
