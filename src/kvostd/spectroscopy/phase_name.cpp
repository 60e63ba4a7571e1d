/*
 * Turns a curve phase into its fixed English text through a single switch.
 */
#include "kvostd/spectroscopy/phase_name.h"

namespace kelvora::kvostd::spectroscopy {

std::string phase_name(data_set::phase phase) {
    switch (phase) {
        case data_set::phase::forward:
            return "Forward";
        case data_set::phase::backward:
            return "Backward";
        case data_set::phase::forward_pause:
            return "Forward Pause";
        case data_set::phase::backward_pause:
            return "Backward Pause";
    }
    // Reached by values without a case above; flowing off the end here would be undefined.
    return {};
}

}  // namespace kelvora::kvostd::spectroscopy
