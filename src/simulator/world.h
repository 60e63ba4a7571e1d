#pragma once

// The simulated world, as tests and the program's wiring see it: the sample
// on the stage, the cantilever, the scan head's optics, the focus drives and
// the world's time (instrument/world.h tells the whole model).

#include "simulator/instrument/world.h"
