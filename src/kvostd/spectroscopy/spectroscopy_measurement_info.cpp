/*
 * Stores a list of spectroscopy maps in a folder as two XML files, "spec_maps" and "measurement",
 * and builds the list again from them. Data passes through plain records in both directions:
 * to_xml() turns each map into a record and hands the records to the XML writer, while from_xml()
 * lets the XML reader fill them and converts them back. The two files are tied together by
 * position alone, so entry i of each list in "measurement" belongs to element i of "spec_maps",
 * and code that skips or reorders an entry in one must do so in the other. A list of positions is
 * not written; on loading, the grid read from the file is replaced when the map's kvd file says it
 * was measured in position mode.
 */
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <fmt/format.h>
#include <pugixml.hpp>

#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::spectroscopy {

namespace fs = std::filesystem;

namespace {

// The records below mirror the two files key for key; they live only while
// a file is written or read.

// "forward_" / "backward_": a ramp with the pause that follows it.
struct spec_modulation_xml {
    // The initial values are what remains when the node is present but empty. The order of the
    // fields matters as well, because modulation_record() fills the struct by position.
    std::uint32_t datapoints_ = 0;
    double maximum_force_ = 0.0;
    double ramp_length_ = 0.0;
    double ramp_speed_ = 0.0;
    double pause_time_ = 0.0;
    std::uint32_t pause_data_points_ = 0;
    std::int32_t pause_mode_ = 0;
};

// "spec_map_": the grid. The stored keys pair up as x_start = start.x,
// x_end = start.y, y_start = end.x, y_end = end.y.
struct spec_map_xml {
    // Filled by position in element_record(), so the fields must keep this order. A map that holds
    // a position list leaves all of them at zero.
    std::int32_t placement_mode = 0;
    double x_start = 0.0;
    double x_end = 0.0;
    double y_start = 0.0;
    double y_end = 0.0;
    double rotation = 0.0;
    std::uint32_t x_point_count = 0;
    std::uint32_t y_point_count = 0;
};

// One "element" of "spec_maps".
struct spec_map_element_xml {
    // Optional because the key may be absent from a file. The writer always puts a number there,
    // 0.0 standing for "no image".
    std::optional<double> meter_per_pixel_x;
    std::optional<double> meter_per_pixel_y;
    // Only values above 0 count as a centre when the record is read back; the writer uses -1 for a
    // map without an image.
    std::int32_t center_x_on_image = 0;
    std::int32_t center_y_on_image = 0;
    double center_x_on_stage = 0.0;
    double center_y_on_stage = 0.0;
    std::int32_t status_ = 0;
    spec_modulation_xml forward_;
    spec_modulation_xml backward_;
    spec_map_xml spec_map_;
    std::int32_t modulation_output_ = 0;
};

// An element carries neither a file name nor an identifier, so its index is the only link to the
// lists of measurement_xml.
struct spec_maps_xml {
    std::vector<spec_map_element_xml> elements;
};

// The "measurement" file.
struct measurement_xml {
    // Parallel lists: entry i of each describes the map at index i. to_xml() appends to all of
    // them in the same loop pass, which keeps them equally long.
    std::vector<std::string> spec_kvd_files_;
    std::vector<double> spring_constants_;
    std::vector<double> deflection_sensitivities_;
    bool measurement_done_ = false;
};

const char* const spectroscopy_measurement_info_logger = "spectroscopy_measurement_info";

// Tells a filled node from an empty one. Text and comments do not count, so a node holding only
// those is treated as empty and its record keeps the initial values.
bool has_child_element(const pugi::xml_node& node) {
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element) return true;
    return false;
}

// Every element child in document order, whatever its name.
template <class Read>
void for_each_item(const pugi::xml_node& sequence, Read read) {
    // Comments and text between the items must not be counted as items: each would take up an
    // index and shift the pairing between the two files.
    for (const pugi::xml_node& child : sequence.children())
        if (child.type() == pugi::node_element) read(child);
}

// The image centre is a pixel position, stored whole. Truncated toward 0; a
// value beyond the int range is clamped instead of being undefined.
std::int32_t whole_pixel(double value) {
    // NaN has to be caught first. It compares false with both limits, so it would otherwise reach
    // the cast, which is undefined for it. Ordinary values lose their fraction: 12.9 gives 12 and
    // -0.5 gives 0.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// ------------------------------------------------------------------ writing

void write_modulation(pugi::xml_node& parent, const char* key, const spec_modulation_xml& m) {
    // The keys sit in a node of their own, so that "forward_" and "backward_" can use the same
    // names. They must match those read_modulation() asks for.
    pugi::xml_node node = parent.append_child(key);
    util::xml_write_uint(node, "datapoints_", m.datapoints_);
    util::xml_write_double(node, "maximum_force_", m.maximum_force_);
    util::xml_write_double(node, "ramp_length_", m.ramp_length_);
    util::xml_write_double(node, "ramp_speed_", m.ramp_speed_);
    util::xml_write_double(node, "pause_time_", m.pause_time_);
    util::xml_write_uint(node, "pause_data_points_", m.pause_data_points_);
    util::xml_write_int(node, "pause_mode_", m.pause_mode_);
}

void write_spec_map(pugi::xml_node& parent, const char* key, const spec_map_xml& m) {
    pugi::xml_node node = parent.append_child(key);
    util::xml_write_int(node, "placement_mode", m.placement_mode);
    util::xml_write_double(node, "x_start", m.x_start);
    util::xml_write_double(node, "x_end", m.x_end);
    util::xml_write_double(node, "y_start", m.y_start);
    util::xml_write_double(node, "y_end", m.y_end);
    util::xml_write_double(node, "rotation", m.rotation);
    util::xml_write_uint(node, "x_point_count", m.x_point_count);
    util::xml_write_uint(node, "y_point_count", m.y_point_count);
}

void xml_write_record(pugi::xml_node& root, const spec_maps_xml& record) {
    // The order of the elements is the order of the maps in the list, and reading relies on it to
    // find the matching entries of "measurement".
    for (const spec_map_element_xml& e : record.elements) {
        pugi::xml_node node = root.append_child("element");
        // An unset scale is written as 0.0, which info_from_records() rejects, so a map without an
        // image comes back without one.
        util::xml_write_double(node, "meter_per_pixel_x", e.meter_per_pixel_x.value_or(0.0));
        util::xml_write_double(node, "meter_per_pixel_y", e.meter_per_pixel_y.value_or(0.0));
        util::xml_write_int(node, "center_x_on_image", e.center_x_on_image);
        util::xml_write_int(node, "center_y_on_image", e.center_y_on_image);
        util::xml_write_double(node, "center_x_on_stage", e.center_x_on_stage);
        util::xml_write_double(node, "center_y_on_stage", e.center_y_on_stage);
        util::xml_write_int(node, "status_", e.status_);
        write_modulation(node, "forward_", e.forward_);
        write_modulation(node, "backward_", e.backward_);
        write_spec_map(node, "spec_map_", e.spec_map_);
        util::xml_write_int(node, "modulation_output_", e.modulation_output_);
    }
}

void xml_write_record(pugi::xml_node& root, const measurement_xml& record) {
    // Each list gets a node of its own, because the items are all called "element" and could not
    // be told apart directly under the root.
    pugi::xml_node files = root.append_child("spec_kvd_files_");
    for (const std::string& file : record.spec_kvd_files_) util::xml_write_string(files, "element", file);
    pugi::xml_node springs = root.append_child("spring_constants_");
    for (double k : record.spring_constants_) util::xml_write_double(springs, "element", k);
    pugi::xml_node sensitivities = root.append_child("deflection_sensitivities_");
    for (double s : record.deflection_sensitivities_) util::xml_write_double(sensitivities, "element", s);
    util::xml_write_bool(root, "measurement_done_", record.measurement_done_);
}

spec_modulation_xml modulation_record(const spec_ramp& ramp, const spec_pause& pause) {
    // Both structs are combined by position, in the field order of spec_modulation_xml: four
    // values of the ramp, then three of the pause. apply_modulation() is the inverse and has to
    // change along with it.
    return {ramp.datapoints, ramp.maximum_force, ramp.ramp_length, ramp.ramp_speed,
            pause.pause_time, pause.pause_data_points, pause.pause_mode};
}

spec_map_element_xml element_record(const spectroscopy_measurement_info& info) {
    spec_map_element_xml e;
    // With an image, its centre is reduced to whole pixels, so the fraction does not survive
    // saving and loading; the scales and the stage coordinates stay doubles.
    if (info.image_position) {
        const image_position& p = *info.image_position;
        e.meter_per_pixel_x = p.meter_per_pixel_x;
        e.meter_per_pixel_y = p.meter_per_pixel_y;
        e.center_x_on_image = whole_pixel(p.center_x_on_image);
        e.center_y_on_image = whole_pixel(p.center_y_on_image);
        e.center_x_on_stage = p.center_x_on_stage;
        e.center_y_on_stage = p.center_y_on_stage;
    } else {
        // Marks the map as having no image. The scales stay unset and the stage centre stays 0.0;
        // info_from_records() accepts neither a scale of 0.0 nor a centre of -1.
        e.center_x_on_image = -1;
        e.center_y_on_image = -1;
    }
    e.status_ = info.status;
    e.forward_ = modulation_record(info.forward_ramp, info.forward_pause);
    e.backward_ = modulation_record(info.backward_ramp, info.backward_pause);
    // A position list is not stored: it comes back from the map's kvd file.
    if (const grid_placement* grid = std::get_if<grid_placement>(&info.placement)) {
        // By position again: a start of (1, 2) and an end of (3, 4) become x_start 1, x_end 2,
        // y_start 3 and y_end 4. info_from_records() undoes exactly this pairing, so changing only
        // one side would swap coordinates, and changing both would misread files already stored.
        e.spec_map_ = {grid->placement_mode, grid->start.x, grid->start.y, grid->end.x,
                       grid->end.y,          grid->rotation, grid->x_point_count, grid->y_point_count};
    }
    e.modulation_output_ = info.modulation_output;
    return e;
}

// ------------------------------------------------------------------ reading

void read_modulation(const pugi::xml_node& parent, const char* key, spec_modulation_xml& m) {
    const pugi::xml_node node = util::xml_required_child(parent, key);
    // The node is requested as a required child, but it may be empty; the record then keeps its
    // initial values and no key is looked up.
    if (!has_child_element(node)) return;
    util::xml_read_uint(node, "datapoints_", m.datapoints_);
    util::xml_read_double(node, "maximum_force_", m.maximum_force_);
    util::xml_read_double(node, "ramp_length_", m.ramp_length_);
    util::xml_read_double(node, "ramp_speed_", m.ramp_speed_);
    util::xml_read_double(node, "pause_time_", m.pause_time_);
    util::xml_read_uint(node, "pause_data_points_", m.pause_data_points_);
    util::xml_read_int(node, "pause_mode_", m.pause_mode_);
}

void read_spec_map(const pugi::xml_node& parent, const char* key, spec_map_xml& m) {
    const pugi::xml_node node = util::xml_required_child(parent, key);
    if (!has_child_element(node)) return;
    util::xml_read_int(node, "placement_mode", m.placement_mode);
    util::xml_read_double(node, "x_start", m.x_start);
    util::xml_read_double(node, "x_end", m.x_end);
    util::xml_read_double(node, "y_start", m.y_start);
    util::xml_read_double(node, "y_end", m.y_end);
    util::xml_read_double(node, "rotation", m.rotation);
    util::xml_read_uint(node, "x_point_count", m.x_point_count);
    util::xml_read_uint(node, "y_point_count", m.y_point_count);
}

void read_optional_double(const pugi::xml_node& parent, const char* key, std::optional<double>& value) {
    // Looked up directly instead of through the required-child helper, so an absent key leaves the
    // value unset. A key that is present sets it, starting from 0.0.
    const pugi::xml_node node = parent.child(key);
    if (!node) return;
    double read = 0.0;
    util::xml_read_double_text(node, read);
    value = read;
}

void xml_read_record(const pugi::xml_node& root, spec_maps_xml& record) {
    for_each_item(root, [&](const pugi::xml_node& node) {
        spec_map_element_xml e;
        // An empty element skips the key lookups but is still appended below with its initial
        // values. Dropping it would move every later map to the wrong kvd file and calibration.
        if (has_child_element(node)) {
            read_optional_double(node, "meter_per_pixel_x", e.meter_per_pixel_x);
            read_optional_double(node, "meter_per_pixel_y", e.meter_per_pixel_y);
            util::xml_read_int(node, "center_x_on_image", e.center_x_on_image);
            util::xml_read_int(node, "center_y_on_image", e.center_y_on_image);
            util::xml_read_double(node, "center_x_on_stage", e.center_x_on_stage);
            util::xml_read_double(node, "center_y_on_stage", e.center_y_on_stage);
            util::xml_read_int(node, "status_", e.status_);
            read_modulation(node, "forward_", e.forward_);
            read_modulation(node, "backward_", e.backward_);
            read_spec_map(node, "spec_map_", e.spec_map_);
            util::xml_read_int(node, "modulation_output_", e.modulation_output_);
        }
        record.elements.push_back(std::move(e));
    });
}

void xml_read_record(const pugi::xml_node& root, measurement_xml& record) {
    // A root without any elements gives empty lists. The maps then keep the default file name,
    // spring constant and sensitivity of spectroscopy_measurement_info.
    if (!has_child_element(root)) return;
    for_each_item(util::xml_required_child(root, "spec_kvd_files_"),
                  [&](const pugi::xml_node& node) { record.spec_kvd_files_.emplace_back(node.text().get()); });
    for_each_item(util::xml_required_child(root, "spring_constants_"), [&](const pugi::xml_node& node) {
        // The slot is appended first, holding 0.0, and then read into through the returned
        // reference, so each item takes up exactly one index.
        util::xml_read_double_text(node, record.spring_constants_.emplace_back());
    });
    for_each_item(util::xml_required_child(root, "deflection_sensitivities_"), [&](const pugi::xml_node& node) {
        util::xml_read_double_text(node, record.deflection_sensitivities_.emplace_back());
    });
    util::xml_read_bool(root, "measurement_done_", record.measurement_done_);
}

void apply_modulation(const spec_modulation_xml& m, spec_ramp& ramp, spec_pause& pause) {
    // Relies on the field order of spec_ramp and spec_pause, as modulation_record() does on that
    // of the record.
    ramp = {m.datapoints_, m.maximum_force_, m.ramp_length_, m.ramp_speed_};
    pause = {m.pause_time_, m.pause_data_points_, m.pause_mode_};
}

std::shared_ptr<spectroscopy_measurement_info> info_from_records(const spec_maps_xml& maps,
                                                                const measurement_xml& measurement,
                                                                std::size_t i) {
    // The caller must pass an index within maps.elements. The lists of the measurement record may
    // be shorter and are checked separately below.
    const spec_map_element_xml& e = maps.elements[i];
    auto info = std::make_shared<spectroscopy_measurement_info>();
    apply_modulation(e.forward_, info->forward_ramp, info->forward_pause);
    apply_modulation(e.backward_, info->backward_ramp, info->backward_pause);
    info->modulation_output = e.modulation_output_;
    info->status = e.status_;
    const spec_map_xml& m = e.spec_map_;
    // Every map starts out with a grid, even one saved with a position list, whose stored grid is
    // all zeros. rebuild_position_list() may replace it afterwards.
    info->placement = grid_placement{m.placement_mode, {m.x_start, m.x_end}, {m.y_start, m.y_end},
                                     m.rotation,       m.x_point_count,      m.y_point_count};
    // All four values must be positive for the map to get an image position. The pair written for
    // "no image", scale 0.0 and centre -1, fails this, as does a missing scale key. A centre
    // coordinate stored as 0 counts as no image too, which includes 0.7 after truncation.
    if (e.meter_per_pixel_x.value_or(0.0) > 0.0 && e.meter_per_pixel_y.value_or(0.0) > 0.0 &&
        e.center_x_on_image > 0 && e.center_y_on_image > 0) {
        info->image_position = image_position{*e.meter_per_pixel_x, *e.meter_per_pixel_y,
                                              static_cast<double>(e.center_x_on_image),
                                              static_cast<double>(e.center_y_on_image),
                                              e.center_x_on_stage, e.center_y_on_stage};
    }
    // The number of maps comes from "spec_maps" alone. If a list here is shorter, the remaining
    // maps keep their defaults; surplus entries are ignored.
    if (i < measurement.spec_kvd_files_.size()) info->kvd_file = util::utf8_to_path(measurement.spec_kvd_files_[i]);
    if (i < measurement.spring_constants_.size()) info->spring_constant = measurement.spring_constants_[i];
    if (i < measurement.deflection_sensitivities_.size())
        info->deflection_sensitivity = measurement.deflection_sensitivities_[i];
    return info;
}

// The positions of a kvd file in position mode, from its meta information.
// Numbers read as atoi and atof read them: the leading number, else 0.
position_list positions_from_meta(const io::kvd_meta_info::meta_map& meta) {
    // The lambda returns a reference, so the text for an absent key must outlive the call; a local
    // string would leave the reference dangling.
    static const std::string missing;
    const auto text = [&](const std::string& key) -> const std::string& {
        const auto found = meta.find(key);
        return found == meta.end() ? missing : found->second;
    };
    // An absent or non-numeric count reads as 0 and leads to an empty list below.
    const int count = tolvo::crt::atoi(text("Count").c_str());
    int repeat = tolvo::crt::atoi(text("Repetition").c_str());
    // The whole list is measured again; otherwise each position is repeated in place.
    if (text("Repetition Mode") == "Repeat position list") repeat = 1;

    position_list positions;
    // This also protects the casts that follow: a negative number converted to size_t would become
    // an enormous one.
    if (count <= 0 || repeat <= 0) return positions;
    // Fails at once (and is given up) for a count no memory can hold.
    positions.reserve(static_cast<std::size_t>(count) * static_cast<std::size_t>(repeat));
    std::vector<std::string> fields;
    // Walks the keys Pos0 to Pos(count-1). With Count 2 and Repetition 3 the result is Pos0 three
    // times, then Pos1 three times, six entries in all; when the whole list is repeated it is just
    // Pos0, Pos1.
    for (int i = 0; i < count; ++i) {
        math::point_xyz_template<double> position;
        const auto found = meta.find(fmt::format("Pos{}", i));
        if (found != meta.end()) {
            fields.clear();
            boost::algorithm::split(fields, found->second, boost::algorithm::is_any_of(";"));
            // Fields after the third are ignored. With fewer than three, the position keeps its
            // default value but is still inserted, so later positions keep their place in the
            // list.
            if (fields.size() >= 3) {
                position = {tolvo::crt::atof(fields[0].c_str()), tolvo::crt::atof(fields[1].c_str()),
                            tolvo::crt::atof(fields[2].c_str())};
            }
        }
        positions.insert(positions.end(), static_cast<std::size_t>(repeat), position);
    }
    return positions;
}

// A map measured in position mode gets its positions back from its kvd file.
// Anything that goes wrong leaves the record's grid as it is: a measurement
// folder must open even when a kvd file is gone or the library is missing.
void rebuild_position_list(const fs::path& folder, spectroscopy_measurement_info& info) {
    // No kvd file recorded yet: nothing to open.
    if (info.kvd_file.empty()) return;
    // The placement is assigned only as the last step, after everything that may throw while
    // reading, so a failure part way through cannot leave a half-built list.
    try {
        // A relative name is looked up inside the measurement folder; an absolute one replaces the
        // folder, as the path operator defines it.
        io::kvd_meta_info meta_info(folder / info.kvd_file);
        const io::kvd_meta_info::meta_map& meta = meta_info.read_tree();
        const auto mode = meta.find("SpecMode");
        // Any other mode, or none at all, means the grid from the XML file is the right placement
        // and stays.
        if (mode == meta.end() || mode->second != "Position") return;
        // The list replaces the grid even when it is empty, for example with a Count of 0.
        position_list positions = positions_from_meta(meta);
        info.placement = std::move(positions);
    } catch (...) {
    }
}

// Does not throw: a path that cannot be examined, for instance for lack of access rights, is
// reported as not existing.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Both files fail alike: the error names the one that failed.
template <class Record>
void read_measurement_file(const fs::path& file, const char* root_name, Record& record) {
    // The reader's own message is kept as the text of the new error, which adds the path. The
    // record may be partly filled at that point; from_xml() lets the error pass and so discards
    // it.
    try {
        util::read_xml_file(file, root_name, record);
    } catch (const std::exception& error) {
        KVO_THROW(util::unreadable_xml_file_error(util::unreadable_xml_file_pl{file}, error.what()));
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const grid_placement& placement) {
    return out << "point_placement_mode: " << placement.placement_mode << "start_: " << placement.start.x << ", "
               << placement.start.y << "end_: " << placement.end.x << ", " << placement.end.y
               << "rotation: " << placement.rotation << "x_point_count: " << placement.x_point_count
               << "y_point_count: " << placement.y_point_count;
}

// Tests by index, so it depends on the order in which the variant lists its alternatives. The
// pointer is not checked and must not be null, which holds for the next three functions too.
bool holds_grid_placement(const std::shared_ptr<spectroscopy_measurement_info>& info) {
    return info->placement.index() == 0;
}

bool holds_position_list(const std::shared_ptr<spectroscopy_measurement_info>& info) {
    return info->placement.index() == 1;
}

// Returns a copy. Throws std::bad_variant_access when the map holds a position list, so ask
// holds_grid_placement() first.
grid_placement get_grid_placement(const std::shared_ptr<spectroscopy_measurement_info>& info) {
    return std::get<grid_placement>(info->placement);
}

// Returns a copy of the whole list, and throws std::bad_variant_access when the map holds a grid.
position_list get_position_list(const std::shared_ptr<spectroscopy_measurement_info>& info) {
    return std::get<position_list>(info->placement);
}

// A null list or a null map in it throws std::invalid_argument. All records are built before the
// disk is touched, so such a call neither creates the folder nor changes files in it.
void to_xml(const std::shared_ptr<spectroscopy_measurement_info_list>& list, const fs::path& folder) {
    if (!list) KVO_THROW(std::invalid_argument("spectroscopy::to_xml() list is null"));
    spec_maps_xml maps;
    measurement_xml measurement;
    for (const auto& info : *list) {
        if (!info) KVO_THROW(std::invalid_argument("spectroscopy::to_xml() list holds a null map"));
        maps.elements.push_back(element_record(*info));
        measurement.spec_kvd_files_.push_back(util::path_to_utf8(info->kvd_file));
        measurement.spring_constants_.push_back(info->spring_constant);
        measurement.deflection_sensitivities_.push_back(info->deflection_sensitivity);
    }
    // The file-system library refuses an existing file before we could tell
    // the caller what is wrong; create only where nothing is.
    std::error_code error;
    // The status call takes an error code, so a missing folder is an ordinary answer here and not
    // an exception. Missing parent folders are created as well.
    if (!fs::exists(fs::status(folder, error))) fs::create_directories(folder);
    if (!fs::is_directory(folder))
        KVO_THROW(std::runtime_error("spectroscopy::to_xml() path folder is not a directory"));

    util::write_xml_file(folder / "spec_maps", "spec_maps", maps);
    util::write_xml_file(folder / "measurement", "measurement", measurement);
}

// Returns the first path that is lacking, checking the folder, then "spec_maps", then
// "measurement", or an empty path when all are there. Only existence is checked for the two files,
// not whether they can be read.
fs::path missing_measurement_path(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return folder;
    for (const char* file : {"spec_maps", "measurement"})
        if (!path_exists(folder / file)) return folder / file;
    return {};
}

// Absent and unreadable are reported differently: if the folder or a file is missing, the result
// is a null pointer and a log entry, while a file that is there but cannot be read throws an error
// naming it. A folder holding no maps gives an empty list, not null.
std::shared_ptr<spectroscopy_measurement_info_list> from_xml(const fs::path& folder) {
    const fs::path spec_maps_path = folder / "spec_maps";
    const fs::path measurement_path = folder / "measurement";
    if (const fs::path missing = missing_measurement_path(folder); !missing.empty()) {
        // The missing path is compared with the two built above to choose the word for the log; if
        // it is neither, it must be the folder itself.
        const char* what = missing == spec_maps_path     ? "file_path_spec_maps"
                           : missing == measurement_path ? "file_path_measurement"
                                                         : "folder";
        util::log(util::log_level::error, spectroscopy_measurement_info_logger,
                  fmt::format("from_xml() {} {} does not exist", what, util::path_to_utf8(missing)));
        return nullptr;
    }

    spec_maps_xml maps;
    read_measurement_file(spec_maps_path, "spec_maps", maps);
    measurement_xml measurement;
    read_measurement_file(measurement_path, "measurement", measurement);

    auto list = std::make_shared<spectroscopy_measurement_info_list>();
    list->reserve(maps.elements.size());
    for (std::size_t i = 0; i < maps.elements.size(); ++i) {
        auto info = info_from_records(maps, measurement, i);
        // Must follow info_from_records(), which supplies the kvd file name needed here and the
        // grid that remains if no positions can be recovered.
        rebuild_position_list(folder, *info);
        list->push_back(std::move(info));
    }
    return list;
}

}  // namespace kelvora::kvostd::spectroscopy
