#pragma once

// The simulated focus module of the head cameras, on the FTDI device bus.

#include "simulator/focus/focus_module.h"
