// Writes the "calib" folder of the simulated instrument: kelvo_generate_calib [folder]
// (the folder "calib" of the working directory when none is given).

#include <sim/CalibFolderGenerator.h>

#include <libutils/Text.h>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: " << argv[0] << " [folder]\n";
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
