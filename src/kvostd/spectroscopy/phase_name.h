#pragma once

// Display text of a curve phase for axis titles: "Forward", "Backward",
// "Forward Pause", "Backward Pause"; the empty text for any other value.

#include <string>

#include "kvostd/spectroscopy/data_set.h"

namespace kelvora::kvostd::spectroscopy {

std::string phase_name(data_set::phase phase);

}  // namespace kelvora::kvostd::spectroscopy
