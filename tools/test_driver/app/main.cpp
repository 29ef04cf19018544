// KelvoControllerTest: one initialisation and one chamber scan of the instrument, driven from the
// command line; the scenario's result is the exit code.
#include "test_driver/ControllerTestOptions.h"
#include "test_driver/ControllerTestRun.h"

#include <imageprocessing/OpenCvThreads.h>
#include <libutils/ImageMemory.h>

int main(int argc, char** argv) {
  Ondara::LibUtils::keepImageMemoryInProcess();
  Ondara::ImageProcessing::keepOpenCvOnCallingThreads();
  const auto options = Ondara::TestDriver::readControllerTestOptions(argc, argv);
  return Ondara::TestDriver::runControllerTest(options);
}
