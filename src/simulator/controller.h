#pragma once

// The simulated controller software, as tests and the program's wiring see
// it: the automation server over a world with its call log and fault plan,
// the process's default instrument, the objects' stored properties, the
// calibration side (scan head, cantilever list, thermal tune, deflection
// calibration) and the kvd files its spectroscopy runs write.

#include "simulator/instrument/automation_error.h"
#include "simulator/instrument/calibration_side.h"
#include "simulator/instrument/call_log.h"
#include "simulator/instrument/controller_server.h"
#include "simulator/instrument/install_default_instrument.h"
#include "simulator/instrument/kvd_file_writer.h"
#include "simulator/instrument/member_table.h"
#include "simulator/instrument/sim_object.h"
#include "simulator/instrument/spectroscopy_run.h"
#include "simulator/instrument/stage_object.h"
#include "simulator/instrument/thermal_noise.h"
