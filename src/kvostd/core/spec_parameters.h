#pragma once

// The controller's force-spectroscopy settings as one block: the values are
// the controller's own, in its units, and pass through unchanged. Not every
// field travels both ways: the spectroscopy core reads the ramps' move speeds
// and the pauses' sampling rates but never writes them (the controller
// derives them), reads neither module level, active z controller nor
// relative mode, and keeps the ramps' sampling rates only for its callers.

#include <cstdint>

#include "kvostd/spectroscopy/spectroscopy_configuration.h"

namespace kelvora::kvostd::core {

struct spec_parameters {
    // One ramp of the force-distance curve: forward ("Fwd…") or backward ("Bwd…").
    struct segment {
        struct pause_settings {
            double time = 0.0;
            double sampling_rate = 0.0;
            std::int32_t datapoints = 0;
            spectroscopy::configuration::pause::mode mode{};

            friend bool operator==(const pause_settings&, const pause_settings&) = default;
        };

        double modulation_time = 0.0;
        double modulation_range = 0.0;
        double move_speed = 0.0;
        double sampling_rate = 0.0;
        double modulation_stop_value = 0.0;
        std::int32_t mod_datapoints = 0;
        std::int32_t modulation_stop_mode = 0;
        std::int32_t modulation_mode = 0;
        pause_settings pause;

        friend bool operator==(const segment&, const segment&) = default;
    };

    std::int32_t module_level = 0;
    bool active_z_controller = false;
    spectroscopy::configuration::modulation_output modulated_output{};
    std::int32_t repetition = 0;
    std::int32_t repetition_mode = 0;
    bool enable_relative = false;
    std::int32_t sync_out_mode = 0;
    std::int32_t spec_end_mode = 0;
    double xy_move_speed = 0.0;
    // Also switches the automatic recalibration: 0 off, anything else on.
    std::int32_t auto_recalibrate_probe_interval = 0;
    std::int32_t modulation_stop_value_bandwidth = 0;
    double start_offset = 0.0;
    double start_offset_move_speed = 0.0;
    segment forward;
    segment backward;

    friend bool operator==(const spec_parameters&, const spec_parameters&) = default;
};

}  // namespace kelvora::kvostd::core
