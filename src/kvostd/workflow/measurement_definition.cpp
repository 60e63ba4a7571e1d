/*
 * Keeps the settings of a spectroscopy measurement within their limits, mirrors changes into grid
 * records, and saves and restores the settings as XML. A new value passes its property's
 * validator, and the change signal then carries it to the selected grid or to all grids. The point
 * and data counts share one cap on total samples: a point count that needs room lowers the data
 * counts, while a data count gets only the room that is left. Loading a grid or a file uses the
 * same setters, so installed validators and connected slots act on loaded values too.
 */
#include "kvostd/workflow/measurement_definition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/utf8.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::workflow {

namespace {

using automated_spec_workflow_common::property_validation;
using spectroscopy::grid_placement;
using count_property = measurement_definition::property_with_unit<std::uint32_t>;

// Withdraw distances are held between these two values: 0.01 becomes 0.005, and 0 becomes 5e-5.
constexpr double shortest_withdraw = 5e-5;
constexpr double longest_withdraw = 0.005;
// Below this the scan head's calibration is taken as missing.
constexpr double shortest_z_reach = 1e-5;
// Replaces the whole reach, not just the missing part, when the calibration gives less than
// `shortest_z_reach`.
constexpr double fallback_z_reach = 0.001;

// Used by both `write` and `read`; changing it makes files saved earlier unreadable.
constexpr const char* root_name = "properties";
constexpr const char* reduced_message = "Datapoints are reduced as selected value would exceeded data limits. ";

// Point counts of unchecked values reach 2^64, their sum times both counts
// far beyond: the sample total is computed in 128 bits.
using sample_total = unsigned __int128;

bool within_data_limit(std::uint32_t x, std::uint32_t y, std::uint32_t f, std::uint32_t b, std::uint32_t p,
                       std::uint32_t q) {
    // Casting the first operand makes the whole sum 128 bits wide; four 32-bit counts could
    // otherwise wrap. A total equal to the limit still fits.
    const sample_total per_point = sample_total(f) + b + p + q;
    return sample_total(x) * y * per_point <= measurement_definition::data_limit;
}

// `value` after `steps` decrements that stop at `floor`; a value already at
// or below the floor is not touched.
std::uint32_t lowered(std::uint32_t value, std::uint64_t steps, std::uint32_t floor) {
    // Besides keeping low values as they are, this return keeps `value - floor` below from
    // wrapping. With floor 1, a value of 5 becomes 2 after 3 steps and 1 after 9.
    if (value <= floor) return value;
    return value - static_cast<std::uint32_t>(std::min<std::uint64_t>(steps, value - floor));
}

// The fewest steps, at most `most`, after which `fits` holds; `most` when it
// never does. Lowering counts one step at a time could take billions of steps
// for counts set before the validators existed; `fits` only grows with the
// steps, so a bisection finds the same count.
template <class Fits>
std::uint64_t fewest_steps(std::uint64_t most, Fits fits) {
    // The bisection needs an upper end that fits, so the hopeless case leaves here. Callers can't
    // tell it from a fit at exactly `most` and have to test again.
    if (!fits(most)) return most;
    std::uint64_t low = 0;
    std::uint64_t high = most;
    // `high` fits throughout, and every step count below `low` is known not to fit. With `most` 10
    // and a fit from 7 on, the probes are 5, 8, 7 and 6, and both ends meet at 7.
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (fits(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// Picks the records a change is written to: every non-null one with `all`, otherwise at most the
// selected one. The shared pointers in the result keep those records alive while the caller writes
// to them.
std::vector<std::shared_ptr<measurement_definition::grid_record>> target_grids(
    const measurement_definition::grid_access& grids, bool all) {
    // Both callbacks may be unset and the list may be null; the result is then empty and the
    // change reaches no grid.
    const auto list = grids.list ? grids.list() : nullptr;
    if (!list) return {};
    std::vector<std::shared_ptr<measurement_definition::grid_record>> targets;
    if (all) {
        for (const auto& record : *list)
            if (record) targets.push_back(record);
    } else if (grids.selected) {
        const std::uint64_t index = grids.selected();
        // An index past the end, or one pointing at an empty slot, yields no target rather than an
        // error.
        if (index < list->size() && (*list)[index]) targets.push_back((*list)[index]);
    }
    return targets;
}

pugi::xml_node required_tag(const pugi::xml_node& parent, const char* name) {
    const pugi::xml_node child = parent.child(name);
    // A pugixml lookup that finds nothing returns an empty node, on which further reads would
    // quietly give defaults. Throwing here turns a missing setting into an error that names the
    // tag.
    if (!child) throw std::runtime_error(std::string("Failed to parse xml missing tag ") + name);
    return child;
}

// Writes one setting as an element with a `value` and a `unit` child. `read_with_unit` demands
// both children, so the unit element is written even when it has no text.
template <class T>
void write_with_unit(pugi::xml_node& root, const char* name, const measurement_definition::property_with_unit<T>& p) {
    const T value = p.get_value();
    const std::string unit = p.get_unit();
    pugi::xml_node element = root.append_child(name);
    if constexpr (std::is_same_v<T, double>)
        util::xml_write_double(element, "value", value);
    else
        util::xml_write_uint(element, "value", value);
    // An empty unit stays an empty element, without an empty text inside.
    pugi::xml_node unit_element = element.append_child("unit");
    if (!unit.empty()) unit_element.text().set(unit.c_str());
}

// Enumerations are saved as their plain numbers, so renumbering the enumerators would change the
// meaning of existing files.
template <class Enum>
void write_enumeration(pugi::xml_node& root, const char* name, const measurement_definition::property<Enum>& p) {
    root.append_child(name).text().set(static_cast<std::int32_t>(p.get_value()));
}

// The type of the property selects the parser: doubles go through the project's own reader, counts
// through pugixml's unsigned conversion.
template <class T>
T value_text(const pugi::xml_node& value) {
    if constexpr (std::is_same_v<T, double>) {
        double number = 0.0;
        util::xml_read_double_text(value, number);
        return number;
    } else {
        return value.text().as_uint();
    }
}

// Each reader checks its setting's tags and reads its value; with `apply`
// it then sets the property. A file is read once without, then once with,
// so a file that lacks a setting changes nothing.
template <class T>
void read_with_unit(const pugi::xml_node& root, const char* name, measurement_definition::property_with_unit<T>& p,
                    bool apply) {
    const pugi::xml_node element = required_tag(root, name);
    const pugi::xml_node value = required_tag(element, "value");
    const pugi::xml_node unit = required_tag(element, "unit");
    // Parsed in the checking pass as well, so an exception from the parsing would also come before
    // any property is set.
    const T number = value_text<T>(value);
    if (!apply) return;
    p.set_value(number, true);
    p.set_unit(unit.text().get(), true);
}

// Pause counts: a count's unit is always empty, so the file's is not needed.
void read_value_only(const pugi::xml_node& root, const char* name, count_property& p, bool apply) {
    const pugi::xml_node element = required_tag(root, name);
    const auto number = value_text<std::uint32_t>(required_tag(element, "value"));
    if (apply) p.set_value(number, true);
}

template <class Enum>
void read_enumeration(const pugi::xml_node& root, const char* name, measurement_definition::property<Enum>& p,
                      bool apply) {
    // The number is taken as the enumerator directly, the reverse of `write_enumeration`.
    const Enum value{required_tag(root, name).text().as_int()};
    if (apply) p.set_value(value, true);
}

}  // namespace

// Ties each property to its limits. The lambdas hold `this` and pointers to members, so the object
// must stay at its address for as long as the validators can run.
void measurement_definition::install_validators(const validator_inputs& inputs) {
    x_point_count_.set_validator([this](std::uint32_t v) {
        // Clamped first, so that the data counts are lowered only as far as the value finally
        // stored requires.
        v = std::clamp<std::uint32_t>(v, fewest_points_per_axis, most_points_per_axis);
        // The new count is passed as an argument because the property still holds the old one
        // while its validator runs.
        enforce_data_limit(v, y_point_count_.get_value());
        return v;
    });
    y_point_count_.set_validator([this](std::uint32_t v) {
        v = std::clamp<std::uint32_t>(v, fewest_points_per_axis, most_points_per_axis);
        // Mirrors the x validator: here x is the stored count and y the new one.
        enforce_data_limit(x_point_count_.get_value(), v);
        return v;
    });

    // These four counts add up to the samples taken at each grid point. Each validator gets its
    // own copy of this array, since the local one is gone when they run.
    const std::array<count_property*, 4> counts{&forward_datapoints_per_spectroscopy_,
                                                &backward_datapoints_per_spectroscopy_, &forward_pause_data_points_,
                                                &backward_pause_data_points_};
    for (count_property* own : counts) {
        // A data count never pushes the others down; it takes what they leave. Were the limit
        // 1000, with 10 by 5 points and 12 samples in the other counts, 600 would be used and 400
        // / 50 = 8 left, so a request for 20 becomes 8.
        own->set_validator([this, counts, own](std::uint32_t v) -> std::uint32_t {
            const sample_total points = sample_total(x_point_count_.get_value()) * y_point_count_.get_value();
            // Without grid points there is no total to limit, and the division by `points` below
            // would be by zero.
            if (points == 0) return v;
            sample_total others = 0;
            for (const count_property* count : counts)
                if (count != own) others += count->get_value();
            const sample_total used = points * others;
            // Also guards the unsigned subtraction on the next line, which would wrap to a huge
            // room if `used` were above the limit.
            if (used >= data_limit) return 0;
            const sample_total room = (data_limit - used) / points;
            // The narrowing loses nothing: the cast is reached only when `room` is no larger than
            // the 32-bit `v`.
            return v < room ? v : static_cast<std::uint32_t>(room);
        });
    }

    withdraw_distance_.set_validator([](double v) {
        return v < shortest_withdraw ? shortest_withdraw : v > longest_withdraw ? longest_withdraw : v;
    });

    // Builds the validator for one axis, 0 for x and 1 for y. The callbacks are copied into it, so
    // it does not depend on `inputs` staying alive.
    const auto length_validator = [clamp = inputs.clamp_range, mode = inputs.validation_mode](int axis) {
        return [clamp, mode, axis](double v) {
            // The mode is asked for at every validation, so a switch takes effect with the next
            // value set; lengths already stored are not checked again.
            switch (mode()) {
                case property_validation::limited:
                    // The clamped length loses its sign here, whereas unlimited mode passes a
                    // negative length through unchanged.
                    return std::abs(clamp(v, axis));
                case property_validation::unlimited:
                    return v;
            }
            // Reached only when the mode is neither of the two enumerators handled above.
            KVO_THROW(std::runtime_error("Invalid automated_spec_workflow_common::property_validation"));
        };
    };
    grid_x_length_.set_validator(length_validator(0));
    grid_y_length_.set_validator(length_validator(1));

    // The reach is computed once, when the validators are installed; a later change of calibration
    // needs another install. A maximum of 1e-5 gives 2e-5, while 4e-6 gives 8e-6, which is under
    // the threshold and is replaced by 0.001.
    double reach = 2.0 * inputs.z_calibration_maximum;
    if (reach < shortest_z_reach) reach = fallback_z_reach;
    // Forward ramps run from 0 to `reach` and backward ramps from `-reach` to 0, so a length with
    // the wrong sign becomes 0 instead of being mirrored.
    forward_ramp_length_.set_validator([reach](double v) { return v < 0.0 ? 0.0 : v > reach ? reach : v; });
    backward_ramp_length_.set_validator([reach](double v) { return v < -reach ? -reach : v > 0.0 ? 0.0 : v; });
}

// Makes room for new point counts by lowering the stored data counts. Were the limit 1000, 10 by
// 10 points would leave 10 samples each: ramps 8 and 6 with pauses 3 and 1 first lose both pauses,
// then two steps from each ramp, ending at 6 and 4.
void measurement_definition::enforce_data_limit(std::uint32_t x_points, std::uint32_t y_points) {
    const std::uint32_t forward = forward_datapoints_per_spectroscopy_.get_value();
    const std::uint32_t backward = backward_datapoints_per_spectroscopy_.get_value();
    const std::uint32_t forward_pause = forward_pause_data_points_.get_value();
    const std::uint32_t backward_pause = backward_pause_data_points_.get_value();
    if (within_data_limit(x_points, y_points, forward, backward, forward_pause, backward_pause)) return;

    // The pauses give way first, both together, then both ramps together.
    const std::uint64_t pause_steps = fewest_steps(std::max(forward_pause, backward_pause), [&](std::uint64_t steps) {
        return within_data_limit(x_points, y_points, forward, backward, lowered(forward_pause, steps, 0),
                                 lowered(backward_pause, steps, 0));
    });
    const std::uint32_t new_forward_pause = lowered(forward_pause, pause_steps, 0);
    const std::uint32_t new_backward_pause = lowered(backward_pause, pause_steps, 0);
    std::uint32_t new_forward = forward;
    std::uint32_t new_backward = backward;
    // Tested again because `fewest_steps` returns `most` even when no number of steps was enough.
    if (!within_data_limit(x_points, y_points, forward, backward, new_forward_pause, new_backward_pause)) {
        // Ramps stop at 1 rather than 0. If the total is still too large with both there, the
        // point count is accepted all the same.
        const std::uint64_t ramp_steps = fewest_steps(std::max(forward, backward), [&](std::uint64_t steps) {
            return within_data_limit(x_points, y_points, lowered(forward, steps, 1), lowered(backward, steps, 1),
                                     new_forward_pause, new_backward_pause);
        });
        new_forward = lowered(forward, ramp_steps, 1);
        new_backward = lowered(backward, ramp_steps, 1);
    }
    // Nothing could be lowered when all counts were already at their floors; the message would
    // then announce a reduction that did not happen.
    if (new_forward == forward && new_backward == backward && new_forward_pause == forward_pause &&
        new_backward_pause == backward_pause)
        return;

    // The data-point validators still see the old point counts, under which
    // the stored counts fitted, so every lowered count passes them unchanged.
    forward_datapoints_per_spectroscopy_.set_value(new_forward, true);
    backward_datapoints_per_spectroscopy_.set_value(new_backward, true);
    forward_pause_data_points_.set_value(new_forward_pause, true);
    backward_pause_data_points_.set_value(new_backward_pause, true);
    // Sent after the setters, so a receiver that looks at the properties finds the lowered counts.
    app_framework::send_message(app_framework::app_messages::instance(),
                                app_framework::message_base<0>{reduced_message, {}});
}

// Connects the properties to the records. The slots capture `this`, so `connections` must be
// released before this object is destroyed.
void measurement_definition::connect_propagation(grid_access grids, tolvo::sigslot_scoped_connections& connections) {
    // `write` receives a record and the new value. The targets are looked up at every change, so a
    // new selection or a toggled `apply_to_all_grids_` counts from the next change on.
    const auto connect = [&](auto& p, auto write) {
        using value_type = typename std::remove_reference_t<decltype(p)>::value_type;
        connections.add(p.value_changed().connect([this, grids, write](value_type w) {
            for (const auto& record : target_grids(grids, apply_to_all_grids_.get_value())) write(*record, w);
        }));
    };
    // Position lists have no size or point counts to take, and the 1, 1,
    // 0, 0 a loaded position list shows are no size for any grid.
    const auto on_grid_placement = [this](auto write) {
        // The flag is read when the signal fires, not when the slot is connected. Records that
        // hold a position list are passed over even while a grid is being shown.
        return [this, write](grid_record& record, auto w) {
            if (showing_position_list_) return;
            if (auto* grid = std::get_if<grid_placement>(&record.placement)) write(*grid, w);
        };
    };

    connect(x_point_count_, on_grid_placement([](grid_placement& g, std::uint32_t w) { g.x_point_count = w; }));
    connect(y_point_count_, on_grid_placement([](grid_placement& g, std::uint32_t w) { g.y_point_count = w; }));
    // A new length moves only the end and leaves the start in place: a start of -2 with length 6
    // gives an end of 4. `apply_to_grid`, in contrast, centres the grid again.
    connect(grid_x_length_, on_grid_placement([](grid_placement& g, double w) { g.end.x = g.start.x + w; }));
    connect(grid_y_length_, on_grid_placement([](grid_placement& g, double w) { g.end.y = g.start.y + w; }));
    // Records hold enumerations as 32-bit integers, hence the casts here and for the pause modes;
    // `load_grid` converts them back.
    connect(modulation_output_,
            [](grid_record& r, modulation_output w) { r.modulation_output = static_cast<std::int32_t>(w); });

    connect(forward_datapoints_per_spectroscopy_,
            [](grid_record& r, std::uint32_t w) { r.forward_ramp.datapoints = w; });
    // The elasticity models' force windows follow the force the curves reach.
    connections.add(forward_maximum_force_.value_changed().connect([this, grids](double w) {
        // Runs once per change, even when there is no target grid, which is why this connection
        // does not go through `connect`.
        spectroscopy::calculator_elasticity::shared_properties().set_force_range(w);
        for (const auto& record : target_grids(grids, apply_to_all_grids_.get_value()))
            record->forward_ramp.maximum_force = w;
    }));
    connect(forward_ramp_length_, [](grid_record& r, double w) { r.forward_ramp.ramp_length = w; });
    connect(forward_ramp_speed_, [](grid_record& r, double w) { r.forward_ramp.ramp_speed = w; });
    connect(forward_pause_time_, [](grid_record& r, double w) { r.forward_pause.pause_time = w; });
    connect(forward_pause_data_points_, [](grid_record& r, std::uint32_t w) { r.forward_pause.pause_data_points = w; });
    connect(forward_pause_mode_,
            [](grid_record& r, pause_mode w) { r.forward_pause.pause_mode = static_cast<std::int32_t>(w); });

    connect(backward_datapoints_per_spectroscopy_,
            [](grid_record& r, std::uint32_t w) { r.backward_ramp.datapoints = w; });
    connect(backward_maximum_force_, [](grid_record& r, double w) { r.backward_ramp.maximum_force = w; });
    connect(backward_ramp_length_, [](grid_record& r, double w) { r.backward_ramp.ramp_length = w; });
    connect(backward_ramp_speed_, [](grid_record& r, double w) { r.backward_ramp.ramp_speed = w; });
    connect(backward_pause_time_, [](grid_record& r, double w) { r.backward_pause.pause_time = w; });
    connect(backward_pause_data_points_,
            [](grid_record& r, std::uint32_t w) { r.backward_pause.pause_data_points = w; });
    connect(backward_pause_mode_,
            [](grid_record& r, pause_mode w) { r.backward_pause.pause_mode = static_cast<std::int32_t>(w); });
}

// Shows a record in the properties. It is taken by value because every setter below may write into
// the target grids, possibly the very record being loaded; a reference could change between the
// reads.
void measurement_definition::load_grid(grid_record record) {
    forward_datapoints_per_spectroscopy_.set_value(record.forward_ramp.datapoints, true);
    forward_maximum_force_.set_value(record.forward_ramp.maximum_force, true);
    forward_ramp_length_.set_value(record.forward_ramp.ramp_length, true);
    forward_ramp_speed_.set_value(record.forward_ramp.ramp_speed, true);
    forward_pause_time_.set_value(record.forward_pause.pause_time, true);
    forward_pause_data_points_.set_value(record.forward_pause.pause_data_points, true);
    forward_pause_mode_.set_value(pause_mode{record.forward_pause.pause_mode}, true);
    backward_datapoints_per_spectroscopy_.set_value(record.backward_ramp.datapoints, true);
    backward_maximum_force_.set_value(record.backward_ramp.maximum_force, true);
    backward_ramp_length_.set_value(record.backward_ramp.ramp_length, true);
    backward_ramp_speed_.set_value(record.backward_ramp.ramp_speed, true);
    backward_pause_time_.set_value(record.backward_pause.pause_time, true);
    backward_pause_data_points_.set_value(record.backward_pause.pause_data_points, true);
    backward_pause_mode_.set_value(pause_mode{record.backward_pause.pause_mode}, true);
    modulation_output_.set_value(modulation_output{record.modulation_output}, true);

    // Only the size is taken from the placement, not its position: a start of -3 and an end of 5
    // load as length 8.
    if (const auto* grid = std::get_if<grid_placement>(&record.placement)) {
        x_point_count_.set_value(grid->x_point_count, true);
        y_point_count_.set_value(grid->y_point_count, true);
        grid_x_length_.set_value(grid->end.x - grid->start.x, true);
        grid_y_length_.set_value(grid->end.y - grid->start.y, true);
    } else {
        // Raises the flag for this branch and lowers it on leaving, even through an exception. A
        // flag left set would stop later size and point-count changes from reaching the grids.
        struct showing {
            bool& flag;
            explicit showing(bool& f) : flag(f) { flag = true; }
            ~showing() { flag = false; }
        } position_list(showing_position_list_);
        // With `apply_to_all_grids_` set, these placeholder values would otherwise shrink the real
        // grids in the list.
        x_point_count_.set_value(1, true);
        y_point_count_.set_value(1, true);
        grid_x_length_.set_value(0.0, true);
        grid_y_length_.set_value(0.0, true);
    }
    // Emitted explicitly so that the elasticity force range is set for the loaded grid without
    // depending on whether the setter above signalled a change.
    forward_maximum_force_.value_changed().emit(forward_maximum_force_.get_value());
}

// Copies the properties into the record directly, without setters or signals. The braced lists are
// positional, so their order must follow the members of the record's parts.
void measurement_definition::apply_to_grid(grid_record& record) const {
    record.forward_ramp = {forward_datapoints_per_spectroscopy_.get_value(), forward_maximum_force_.get_value(),
                           forward_ramp_length_.get_value(), forward_ramp_speed_.get_value()};
    record.forward_pause = {forward_pause_time_.get_value(), forward_pause_data_points_.get_value(),
                            static_cast<std::int32_t>(forward_pause_mode_.get_value())};
    record.backward_ramp = {backward_datapoints_per_spectroscopy_.get_value(), backward_maximum_force_.get_value(),
                            backward_ramp_length_.get_value(), backward_ramp_speed_.get_value()};
    record.backward_pause = {backward_pause_time_.get_value(), backward_pause_data_points_.get_value(),
                             static_cast<std::int32_t>(backward_pause_mode_.get_value())};
    record.modulation_output = static_cast<std::int32_t>(modulation_output_.get_value());
    // A position list keeps its placement; only the ramp, pause and modulation settings above
    // reach it.
    if (auto* grid = std::get_if<grid_placement>(&record.placement)) {
        const double width = grid_x_length_.get_value();
        const double height = grid_y_length_.get_value();
        // The grid is centred on the origin, and any earlier offset is dropped: a width of 4 runs
        // from -2 to 2.
        grid->start = {-width / 2.0, -height / 2.0};
        grid->end = {width / 2.0, height / 2.0};
        grid->x_point_count = x_point_count_.get_value();
        grid->y_point_count = y_point_count_.get_value();
    }
}

void measurement_definition::write(const std::filesystem::path& path) const {
    // Tag names must match those in `read`, which rejects a file lacking any of them, so a setting
    // added here also changes which files can be loaded. The withdraw distance and
    // `apply_to_all_grids_` are not saved.
    util::write_xml_file(path, root_name, [this](pugi::xml_node& root) {
        write_with_unit(root, "x_point_count_", x_point_count_);
        write_with_unit(root, "y_point_count_", y_point_count_);
        write_with_unit(root, "grid_x_length_", grid_x_length_);
        write_with_unit(root, "grid_y_length_", grid_y_length_);
        write_enumeration(root, "modulation_output_", modulation_output_);
        write_with_unit(root, "forward_datapoints_per_spectroscopy_", forward_datapoints_per_spectroscopy_);
        write_with_unit(root, "forward_maximum_force_", forward_maximum_force_);
        write_with_unit(root, "forward_ramp_length_", forward_ramp_length_);
        write_with_unit(root, "forward_ramp_speed_", forward_ramp_speed_);
        write_with_unit(root, "forward_pause_time_", forward_pause_time_);
        write_with_unit(root, "forward_pause_data_points_", forward_pause_data_points_);
        write_enumeration(root, "forward_pause_mode_", forward_pause_mode_);
        write_with_unit(root, "backward_datapoints_per_spectroscopy_", backward_datapoints_per_spectroscopy_);
        write_with_unit(root, "backward_maximum_force_", backward_maximum_force_);
        write_with_unit(root, "backward_ramp_length_", backward_ramp_length_);
        write_with_unit(root, "backward_ramp_speed_", backward_ramp_speed_);
        write_with_unit(root, "backward_pause_time_", backward_pause_time_);
        write_with_unit(root, "backward_pause_data_points_", backward_pause_data_points_);
        write_enumeration(root, "backward_pause_mode_", backward_pause_mode_);
    });
}

// Replaces the definition with the one in the file. A file that cannot be parsed, or that lacks a
// required tag, throws before any property or grid is touched.
void measurement_definition::read(const std::filesystem::path& path, const grid_access& grids) {
    pugi::xml_document document;
    if (!document.load_file(path.c_str())) throw std::runtime_error("Failed to parse xml " + util::path_to_utf8(path));
    const pugi::xml_node root = required_tag(document, root_name);

    // A setting set propagates into the grids at once: nothing is set before
    // the whole file has been found complete.
    for (const bool apply : {false, true}) {
        // Tags are found by name, so their order in the file does not matter; the properties are
        // set in the order of these calls.
        read_with_unit(root, "x_point_count_", x_point_count_, apply);
        read_with_unit(root, "y_point_count_", y_point_count_, apply);
        read_with_unit(root, "grid_x_length_", grid_x_length_, apply);
        read_with_unit(root, "grid_y_length_", grid_y_length_, apply);
        read_enumeration(root, "modulation_output_", modulation_output_, apply);
        read_with_unit(root, "forward_datapoints_per_spectroscopy_", forward_datapoints_per_spectroscopy_, apply);
        read_with_unit(root, "forward_maximum_force_", forward_maximum_force_, apply);
        read_with_unit(root, "forward_ramp_length_", forward_ramp_length_, apply);
        read_with_unit(root, "forward_ramp_speed_", forward_ramp_speed_, apply);
        read_with_unit(root, "forward_pause_time_", forward_pause_time_, apply);
        read_value_only(root, "forward_pause_data_points_", forward_pause_data_points_, apply);
        read_enumeration(root, "forward_pause_mode_", forward_pause_mode_, apply);
        read_with_unit(root, "backward_datapoints_per_spectroscopy_", backward_datapoints_per_spectroscopy_, apply);
        read_with_unit(root, "backward_maximum_force_", backward_maximum_force_, apply);
        read_with_unit(root, "backward_ramp_length_", backward_ramp_length_, apply);
        read_with_unit(root, "backward_ramp_speed_", backward_ramp_speed_, apply);
        read_with_unit(root, "backward_pause_time_", backward_pause_time_, apply);
        read_value_only(root, "backward_pause_data_points_", backward_pause_data_points_, apply);
        read_enumeration(root, "backward_pause_mode_", backward_pause_mode_, apply);
    }

    // Every grid takes the file's definition, whatever `apply_to_all_grids_`
    // says.
    if (const auto list = grids.list ? grids.list() : nullptr)
        for (const auto& record : *list)
            if (record) apply_to_grid(*record);
    // Brings the elasticity force range in line with the force just read, as at the end of
    // `load_grid`. The slot also writes the force to the target grids, which already hold it from
    // `apply_to_grid`.
    forward_maximum_force_.value_changed().emit(forward_maximum_force_.get_value());
}

}  // namespace kelvora::kvostd::workflow
