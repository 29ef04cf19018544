#include "app/ServiceMain.h"

int main(int argc, char* argv[]) { return Ondara::Service::runService(argc, argv); }
