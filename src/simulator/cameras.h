#pragma once

// The simulated cameras, as tests and the program's wiring see them: the
// table of attached video-input devices, the four default cameras and the
// cameras that picture the simulated world.

#include "simulator/cameras/default_cameras.h"
#include "simulator/cameras/device_table.h"
#include "simulator/cameras/world_cameras.h"
