#pragma once

// Where the operator stands in an experiment, as the top-level workflow
// reports it to the windows.

#include <cstdint>

namespace kelvora::my_ozu::application::my_ozu_workflow_common {

// Each step has a selected (idle_…) and, for the three that do instrument
// work, a running form.
enum class state : std::int32_t {
    welcome = 0,
    idle = 1,
    idle_calibrating_camera_stage = 2,
    running_calibrating_camera_stage = 3,
    idle_calibrating_cantilever = 4,
    running_calibrating_cantilever = 5,
    idle_spectroscopy = 6,
    running_spectroscopy = 7,
    idle_experiment_settings = 8,
    offline_analysis = 9,
};

// The states from which the operator may choose another step: all but the
// running ones and offline analysis, one bit per value.
inline constexpr std::uint32_t selectable_mask = 0x157;

constexpr bool selectable(state s) {
    const auto value = static_cast<std::int32_t>(s);
    return value >= 0 && value <= 8 && ((selectable_mask >> value) & 1u) != 0;
}

}  // namespace kelvora::my_ozu::application::my_ozu_workflow_common
