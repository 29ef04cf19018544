#include "app/ServiceMain.h"

#include <libutils/ImageMemory.h>

int main(int argc, char* argv[]) {
  Ondara::LibUtils::keepImageMemoryInProcess();
  return Ondara::Service::runService(argc, argv);
}
