#pragma once

// The measurement definition: the 22 settings that say how every grid of an
// automated spectroscopy is measured (point counts and size of a grid, the
// forward and backward ramps with their pauses, the modulated output, the
// approach set point and the withdraw distance), as scientific properties
// that the set-up views bind to.
//
// Validators (install_validators) keep the values within the instrument's
// reach; they never reject a number but store the nearest allowed one:
//   point counts        1 .. 512, then the data limit below is enforced
//   data-point counts   at most (L - X·Y·S) / (X·Y), S the other three counts
//   withdraw distance   5e-5 .. 0.005 m
//   grid lengths        |scanner clamp(v)| while limited, v while unlimited
//   ramp lengths        forward 0 .. R, backward -R .. 0, R = 2 × the scan
//                       head's z calibration maximum (0.001 m below 1e-5 m)
// A grid must hold no more than L = 67109888 samples: X·Y·(F + B + P + Q),
// with the four data-point counts. When a new point count breaks the limit,
// the pause counts drop first (both by one at a time, down to 0), then the
// forward and backward counts (down to 1), and the operator is told once.
//
// Change propagation (connect_propagation) writes every change of the 19
// stored settings into the grid records: into all of them while
// `apply_to_all_grids_` is set, else into the selected one. Point counts and
// lengths only reach grids placed as a grid, never position lists.
//
// The stored form is an XML file with root "properties" and one element per
// stored setting (".param" files of the set-up views); `apply_to_all_grids_`,
// `withdraw_distance_` and `approach_setpoint_` are not stored. Numbers are
// written and read in the same form under every process locale.
//
// Threads: each property has its own lock; validators and change slots run
// on the thread that sets a value. The grid records are written without a
// lock: the caller owns them and changes them on one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kvostd/spectroscopy/spectroscopy_configuration.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/workflow/automated_spec_workflow_common.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class measurement_definition : util::non_copyable {
public:
    template <class T>
    using property = util::sci_property_base<util::sci_property_element_value<T>>;
    template <class T>
    using property_with_unit =
        util::sci_property_base<util::sci_property_element_value<T>, util::sci_property_element_unit<std::string>>;

    using modulation_output = spectroscopy::configuration::modulation_output;
    using pause_mode = spectroscopy::configuration::pause::mode;
    using grid_record = spectroscopy::spectroscopy_measurement_info;
    using grid_list = spectroscopy::spectroscopy_measurement_info_list;

    // Samples one grid may hold.
    static constexpr std::uint64_t data_limit = 67109888;
    // The range of either point count. Views take it from here: asking the
    // point counts' validators would enforce the data limit as a side effect.
    static constexpr std::uint32_t fewest_points_per_axis = 1;
    static constexpr std::uint32_t most_points_per_axis = 512;

    struct validator_inputs {
        // The scanner's clamp of a length on axis 0 (x) or 1 (y).
        std::function<double(double value, int axis)> clamp_range;
        // The scan head's calibration maximum of the z axis (m).
        double z_calibration_maximum = 0.0;
        // Asked at every grid-length change.
        std::function<automated_spec_workflow_common::property_validation()> validation_mode;
    };

    // The caller's grids: the list (null counts as empty) and the selected
    // index (anything outside the list selects nothing).
    struct grid_access {
        std::function<std::shared_ptr<grid_list>()> list;
        std::function<std::uint64_t()> selected;
    };

    measurement_definition() = default;

    // Installs the validators: point counts, data points, withdraw, grid
    // lengths, ramp lengths. Each applies at once to the value held, so
    // corrected values are signalled (and propagated once connected).
    void install_validators(const validator_inputs& inputs);

    // Connects the 19 propagation slots into `connections`; the caller
    // decides when they are dropped. `grids` is asked at every change.
    void connect_propagation(grid_access grids, tolvo::sigslot_scoped_connections& connections);

    // Sets the 15 ramp, pause and modulation settings from the record, then
    // its placement (a position list gives 1, 1, 0, 0), each through its
    // validator and with notification; last signals `forward_maximum_force_`
    // even when it did not change. A position list's placement is for
    // showing only: it reaches no grid, even with `apply_to_all_grids_`.
    void load_grid(grid_record record);

    // Writes every setting into the record; a grid placement becomes centred
    // on 0 with the definition's size and point counts, a position list
    // keeps its positions.
    void apply_to_grid(grid_record& record) const;

    // Throws std::runtime_error "ERROR parent of path <p> does not exist" or
    // "ERROR could not write to <p>: <reason>" when the file cannot be written.
    void write(const std::filesystem::path& path) const;

    // Checks that the file holds every stored setting, then sets each in file
    // order, through its validator and with notification, then writes the
    // definition into every grid and signals `forward_maximum_force_`.
    // Errors (std::runtime_error) come before any setting or grid changed:
    //   "Failed to parse xml <path>"           missing or malformed file
    //   "Failed to parse xml missing tag <n>"  root, setting, "value", "unit"
    void read(const std::filesystem::path& path, const grid_access& grids);

    property<bool> apply_to_all_grids_{false};
    property_with_unit<std::uint32_t> x_point_count_{2u, std::string()};
    property_with_unit<std::uint32_t> y_point_count_{2u, std::string()};
    property_with_unit<double> grid_x_length_{1e-5, std::string("m")};
    property_with_unit<double> grid_y_length_{1e-5, std::string("m")};
    property<modulation_output> modulation_output_{modulation_output{0}};
    property_with_unit<double> withdraw_distance_{1.5e-4, std::string("m")};
    property_with_unit<double> approach_setpoint_{5e-8, std::string("N")};
    property_with_unit<std::uint32_t> forward_datapoints_per_spectroscopy_{2048u, std::string()};
    property_with_unit<double> forward_maximum_force_{5e-8, std::string("N")};
    property_with_unit<double> forward_ramp_length_{1e-6, std::string("m")};
    property_with_unit<double> forward_ramp_speed_{2e-6, std::string("m/s")};
    property_with_unit<double> forward_pause_time_{0.0, std::string("s")};
    property_with_unit<std::uint32_t> forward_pause_data_points_{0u, std::string()};
    property<pause_mode> forward_pause_mode_{pause_mode{0}};
    property_with_unit<std::uint32_t> backward_datapoints_per_spectroscopy_{2048u, std::string()};
    property_with_unit<double> backward_maximum_force_{5e-8, std::string("N")};
    property_with_unit<double> backward_ramp_length_{-1e-6, std::string("m")};
    property_with_unit<double> backward_ramp_speed_{2e-6, std::string("m/s")};
    property_with_unit<double> backward_pause_time_{0.0, std::string("s")};
    property_with_unit<std::uint32_t> backward_pause_data_points_{0u, std::string()};
    property<pause_mode> backward_pause_mode_{pause_mode{0}};

private:
    // Set while load_grid shows a position list's placement.
    bool showing_position_list_ = false;
    // Runs inside a point-count validator, before the new count is stored.
    void enforce_data_limit(std::uint32_t x_points, std::uint32_t y_points);
};

}  // namespace kelvora::kvostd::workflow
