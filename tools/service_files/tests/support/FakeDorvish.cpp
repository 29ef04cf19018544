#include "FakeDorvish.h"
