/*
 * Makes two process-wide settings before any service code runs, then returns the service's exit
 * code.
 */
#include "app/ServiceMain.h"

#include <imageprocessing/OpenCvThreads.h>
#include <libutils/ImageMemory.h>

int main(int argc, char* argv[]) {
  Ondara::LibUtils::keepImageMemoryInProcess();
  Ondara::ImageProcessing::keepOpenCvOnCallingThreads();
  return Ondara::Service::runService(argc, argv);
}
