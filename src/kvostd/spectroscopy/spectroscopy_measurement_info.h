#pragma once

// What a measurement measured: one record per spectroscopy map (a grid or a
// list of positions on the experiment picture) with its ramps, pauses, status
// and image position, and the map's kvd file, spring constant and deflection
// sensitivity.
//
// A measurement folder keeps this in two XML files without extension:
//   "spec_maps"    one "element" per map: image position, status, the
//                  "forward_" and "backward_" ramps, the grid ("spec_map_")
//                  and the modulation output;
//   "measurement"  three parallel lists (kvd files as UTF-8 relative to the
//                  folder, spring constants, deflection sensitivities) and
//                  the flag "measurement_done_", always written "false".
//
// Two quirks of the stored form are kept, since existing folders rely on
// them: in "spec_map_" the key "x_end" holds the start point's y and
// "y_start" the end point's x; and a position list is not stored at all. A
// map holding one is written as a zero grid (placement mode 0), and
// from_xml() rebuilds the positions from the map's kvd file when that file
// says "SpecMode" "Position" ("Count", "Repetition", "Repetition Mode" and
// "Pos0", "Pos1", ... as "x;y;z"). Whatever goes wrong while reading a kvd
// file (no library, no file, odd meta information) leaves the zero grid.
//
// An image position is stored only in whole pixels for its centre, and read
// back only when both scales and both image centres are above 0.
//
// The functions keep no state and run on the caller's thread; the records
// must not change while to_xml() writes them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <variant>
#include <vector>

#include "kvostd/math/point_xy_template.h"
#include "kvostd/math/point_xyz_template.h"
#include "kvostd/util/sci_property_xml.h"

namespace kelvora::kvostd::spectroscopy {

struct spec_ramp {
    std::uint32_t datapoints = 0;
    double maximum_force = 0.0;
    double ramp_length = 0.0;
    double ramp_speed = 0.0;

    friend bool operator==(const spec_ramp&, const spec_ramp&) = default;
};

struct spec_pause {
    double pause_time = 0.0;
    std::uint32_t pause_data_points = 0;
    std::int32_t pause_mode = 0;

    friend bool operator==(const spec_pause&, const spec_pause&) = default;
};

struct grid_placement {
    std::int32_t placement_mode = 0;
    math::point_xy_template<double> start;
    math::point_xy_template<double> end;
    double rotation = 0.0;
    std::uint32_t x_point_count = 0;
    std::uint32_t y_point_count = 0;

    friend bool operator==(const grid_placement&, const grid_placement&) = default;
};

// Prints every field with its label and nothing between them, numbers in the
// stream's own format: "point_placement_mode: 1start_: 1, 2end_: 3, 4...".
std::ostream& operator<<(std::ostream& out, const grid_placement& placement);

using position_list = std::vector<math::point_xyz_template<double>>;

struct image_position {
    double meter_per_pixel_x = 0.0;
    double meter_per_pixel_y = 0.0;
    // Pixel position of the map's centre on the picture.
    double center_x_on_image = 0.0;
    double center_y_on_image = 0.0;
    double center_x_on_stage = 0.0;
    double center_y_on_stage = 0.0;

    friend bool operator==(const image_position&, const image_position&) = default;
};

struct spectroscopy_measurement_info {
    spec_ramp forward_ramp;
    spec_ramp backward_ramp;
    spec_pause forward_pause;
    spec_pause backward_pause;
    std::int32_t modulation_output = 0;
    std::int32_t status = 0;
    std::variant<grid_placement, position_list> placement;
    std::optional<spectroscopy::image_position> image_position;
    std::filesystem::path kvd_file;
    double spring_constant = 0.0;         // N/m
    double deflection_sensitivity = 0.0;  // m/V, as a calibration gives it (deflection_sensitivity_unit.h)

    friend bool operator==(const spectroscopy_measurement_info&, const spectroscopy_measurement_info&) = default;
};

using spectroscopy_measurement_info_list = std::vector<std::shared_ptr<spectroscopy_measurement_info>>;

// The record must not be null. A placement left valueless by a failed
// assignment holds neither kind.
bool holds_grid_placement(const std::shared_ptr<spectroscopy_measurement_info>& info);
bool holds_position_list(const std::shared_ptr<spectroscopy_measurement_info>& info);
// Copies; std::bad_variant_access when the placement is of the other kind.
grid_placement get_grid_placement(const std::shared_ptr<spectroscopy_measurement_info>& info);
position_list get_position_list(const std::shared_ptr<spectroscopy_measurement_info>& info);

// Writes "spec_maps", then "measurement", into the folder, replacing files
// already there; creates the folder (and its parents) when nothing exists at
// that path. Throws std::invalid_argument for a null list or a null record
// before anything is written, std::runtime_error "spectroscopy::to_xml()
// path folder is not a directory" when something else is at the path (both
// logged by KVO_THROW), the file-system error of creating the folder, and
// the write errors of write_xml_file.
void to_xml(const std::shared_ptr<spectroscopy_measurement_info_list>& list, const std::filesystem::path& folder);

// Null, with an error logged under "spectroscopy_measurement_info", when the
// folder or one of its two files does not exist. An unreadable file, a
// missing root element or a missing required key throws
// util::unreadable_xml_file_error (xml_file.h), which names the file, with
// the texts of read_xml_file and the XML value readers.
std::shared_ptr<spectroscopy_measurement_info_list> from_xml(const std::filesystem::path& folder);

// What from_xml() finds missing: the folder, else "spec_maps", else
// "measurement" in it; an empty path when all three exist.
std::filesystem::path missing_measurement_path(const std::filesystem::path& folder);

// The XML form of a value with its unit belongs with the other value forms;
// users of the measurement files find it here as well.
using util::sci_property_from_xml;
using util::sci_property_to_xml;

}  // namespace kelvora::kvostd::spectroscopy
