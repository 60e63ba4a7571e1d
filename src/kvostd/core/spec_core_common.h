#pragma once

// What the spectroscopy core shares with its users: its public state and the
// fixed mapping of the curves it acquires from the controller.

#include <cstdint>
#include <map>
#include <vector>

namespace kelvora::kvostd::core::spec_core_common {

// 1 from the moment a run is accepted until it has been cleaned up.
enum class state : std::int32_t { idle = 0, running = 1 };

// Which controller data each published line holds, and how a consumer turns
// it into curves. Fixed when the core is built.
struct data_acquisition_config {
    // One channel of one data group for one map point: raw samples and the
    // channel's signal axis (physical = f(raw, min, range) as the curve data
    // buffer converts).
    struct data_line {
        std::int32_t conversion = 0;
        double min = 0.0;
        double range = 0.0;
        std::vector<std::int32_t> data;

        friend bool operator==(const data_line&, const data_line&) = default;
    };

    // One entry per published segment (the curve phase): the groups it holds.
    std::vector<std::vector<std::int32_t>> line_groups{{0}, {1}};
    // The channels read of each group, in this order.
    std::map<std::int32_t, std::vector<std::int32_t>> group_channels{{0, {0, 7}}, {1, {0, 7}}};
    // Milliseconds between reads of the line counter before the first line.
    std::int64_t first_line_poll_period = 100;
    // Milliseconds after a read that found no new line, and between checks
    // for the controller's end.
    std::int64_t line_poll_period = 250;
    // Position of a data line within its segment -> curve signal.
    std::map<std::uint64_t, std::int32_t> line_signal{{0, 0}, {1, 1}};
    // Controller channel -> curve signal.
    std::map<std::uint64_t, std::int32_t> channel_signal{{0, 0}, {7, 1}};

    friend bool operator==(const data_acquisition_config&, const data_acquisition_config&) = default;
};

// One acquired map point: the segments in the order of line_groups.
using acquired_line = std::vector<std::vector<data_acquisition_config::data_line>>;
using lines_acquired_signature = void(std::uint64_t line, const acquired_line& lines);
using state_changed_signature = void(state);

}  // namespace kelvora::kvostd::core::spec_core_common
