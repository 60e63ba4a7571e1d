// The grid operations of automated_spec_workflow_impl: grids placed on the
// experiment picture, their selection, the picture and the area they may lie
// in, and the mapping of a picture position to the stage position that puts
// it under the cantilever.
//
// The grid records are written without a lock: they change only while the
// workflow is idle, from the thread that drives the views, and the worker
// reads them only during a run (the move to a first grid reads its place
// under the data mutex, under which a new picture moves the grids). The list
// pointer sits under that small mutex, so a list set while a run reads the
// old one is no data race. The list itself is changed in place (the
// session's measurement holds the same one) under it too, and every reader
// iterates a copy taken under it.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const grids_logger = "automated_spec_workflow_impl";
const char* const grids_editing_refusal = "Manipulation of spec_maps only allowed when idle";

// A grid placed where no transformation reaches the stage is 10 x 10 um.
constexpr double grids_fallback_half_size = 5e-6;

void grids_debug(const std::string& text) {
    util::log(util::log_level::debug, grids_logger, text);
}

// Edges belong to the area. The far edges are summed in 64 bits, so a large
// area cannot wrap; a position that is not a number lies nowhere.
bool grids_within_area(double x, double y, const automated_spec_workflow_impl::image_area& area) {
    const auto right = static_cast<std::int64_t>(area.x) + area.width;
    const auto bottom = static_cast<std::int64_t>(area.y) + area.height;
    return x >= area.x && x <= static_cast<double>(right) && y >= area.y && y <= static_cast<double>(bottom);
}

}  // namespace

void automated_spec_workflow_impl::add_grid(double x, double y, const core::system_key& system) {
    if (current_state() != state::idle) KVO_THROW(std::runtime_error(grids_editing_refusal));
    if (!grids_within_area(x, y, measurement_image_area())) {
        app_framework::send_message(app_framework::app_messages::instance(),
                                    app_framework::message_base<0>{"Grid position is out of reach.", {}});
        return;
    }

    auto record = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    // A fresh placement is a grid in mode 0 without rotation; the definition
    // gives its size, centred on 0, and its point counts.
    properties_.apply_to_grid(*record);
    record->status = 0;
    auto& grid = std::get<spectroscopy::grid_placement>(record->placement);

    stage_point stage{0.0, 0.0};
    stage_point meter_per_pixel{0.0, 0.0};
    // Tested here, not taken from image_to_stage_position: its (0, 0) for a
    // missing transformation is no stage position.
    if (coordinates_core_.has_transformation(system, stored_configuration().stage_system_key)) {
        stage = image_to_stage_position({x, y}, system);
        const auto picture = experiment_image();
        if (picture) meter_per_pixel = picture->meter_per_pixel();
        const double width = grid.end.x - grid.start.x;
        const double height = grid.end.y - grid.start.y;
        grids_debug(fmt::format("add_grid() meter_per_pixel: x:{}; y:{} ", meter_per_pixel.x, meter_per_pixel.y));
        grids_debug(fmt::format("add_grid() size in meter w:{}; h:{} ", width, height));
        // Without a picture there is no pixel to measure in.
        if (picture)
            grids_debug(fmt::format("add_grid() size in pixel w:{}; h:{} ", width / meter_per_pixel.x,
                                    height / meter_per_pixel.y));
    } else {
        grid.start = {-grids_fallback_half_size, -grids_fallback_half_size};
        grid.end = {grids_fallback_half_size, grids_fallback_half_size};
    }
    record->image_position =
        spectroscopy::image_position{meter_per_pixel.x, meter_per_pixel.y, x, y, stage.x, stage.y};

    {
        std::lock_guard lock(data_mutex_);
        // Before any list was set there is none to add to; the new one is
        // the workflow's from now on.
        if (!spec_maps_) spec_maps_ = std::make_shared<grid_list>();
        spec_maps_->push_back(std::move(record));
    }

    unselect_grid();
    signals_.on_spec_map_list_changed.emit();
}

void automated_spec_workflow_impl::remove_grid(std::uint64_t index) {
    grids_debug("removing grid idx=" + std::to_string(index));
    if (current_state() != state::idle) KVO_THROW(std::runtime_error(grids_editing_refusal));
    {
        std::lock_guard lock(data_mutex_);
        if (!spec_maps_ || index >= spec_maps_->size()) return;
        const auto position = spec_maps_->begin() + static_cast<grid_list::difference_type>(index);
        (*position)->status = 4;
        spec_maps_->erase(position);
    }
    unselect_grid();
}

void automated_spec_workflow_impl::select_grid(std::uint64_t index) {
    if (current_state() != state::idle) KVO_THROW(std::runtime_error(grids_editing_refusal));
    if (index == selected_grid()) return;
    const auto list = grid_list_snapshot();
    if (!list || index >= list->size()) return;
    // Selected first: the definition's change handlers write into the
    // selected grid while it loads.
    selected_grid(index);
    load_grid_into_properties(*(*list)[index]);
    signals_.on_grid_selected.emit(index);
}

void automated_spec_workflow_impl::unselect_grid() {
    if (current_state() != state::idle) KVO_THROW(std::runtime_error(grids_editing_refusal));
    selected_grid(no_grid);
    signals_.on_grid_selected.emit(no_grid);
}

void automated_spec_workflow_impl::spec_maps(std::shared_ptr<grid_list> list) {
    store_grid_list(std::move(list));
    data_set_.notify_reset();
    signals_.on_spec_map_list_changed.emit();
}

void automated_spec_workflow_impl::measurement_image_area(const image_area& area) {
    if (current_state() != state::idle) return;
    std::lock_guard lock(data_mutex_);
    measurement_image_area_ = area;
}

automated_spec_workflow_impl::image_area automated_spec_workflow_impl::measurement_image_area() const {
    std::lock_guard lock(data_mutex_);
    return measurement_image_area_;
}

automated_spec_workflow_impl::stage_point automated_spec_workflow_impl::image_to_stage_position(
    const stage_point& position, const core::system_key& system) const {
    const auto record = stored_configuration();
    if (!coordinates_core_.has_transformation(system, record.stage_system_key)) {
        util::log(util::log_level::error, grids_logger,
                  "image_to_stage_position() Cannot transform from image_to_stage_position, matrix missing ");
        return {0.0, 0.0};
    }
    const auto cantilever = coordinates_core_.position_for(record.cantilever_key, record.stage_system_key);
    const auto picture = coordinates_core_.position_for(record.experiment_image_key, record.stage_system_key);
    const auto picked = coordinates_core_.transform(system, record.stage_system_key, position);
    const auto offset = cantilever - picked;
    const auto result = picture + offset;
    grids_debug(fmt::format("image_to_stage_position() image_position : {}", position));
    grids_debug(fmt::format("image_to_stage_position() stage_canti_pos : {}", cantilever));
    grids_debug(fmt::format("image_to_stage_position() stage_experiment_image_pos : {}", picture));
    grids_debug(fmt::format("image_to_stage_position() stage_pos_z_min : {}", picked));
    grids_debug(fmt::format("image_to_stage_position() distance_min : {}", offset));
    grids_debug(fmt::format("image_to_stage_position() pos_xy_min : {}", result));
    return result;
}

void automated_spec_workflow_impl::experiment_image(experiment_image_type image) {
    if (current_state() != state::idle) return;
    const auto list = grid_list_snapshot();
    // Every grid's new place first: a transformation that fails (the
    // coordinates core lacking the cantilever or the picture position)
    // throws before anything changed, so the picture, the grids and the
    // picture-changed signal go together or not at all.
    std::vector<std::pair<std::shared_ptr<spectroscopy::spectroscopy_measurement_info>, spectroscopy::image_position>>
        moved;
    if (image && list) {
        const auto meter_per_pixel = image->meter_per_pixel();
        for (const auto& grid : *list) {
            // Measured or ended grids keep where they were measured.
            if (grid->status != 0) continue;
            const auto old = grid->image_position.value_or(spectroscopy::image_position{});
            const stage_point on_image{old.center_x_on_image, old.center_y_on_image};
            const auto stage = image_to_stage_position(on_image, image->system_key());
            grids_debug(fmt::format(
                "experiment_image() setting map.image_coordinates_: {}, map.stage_coordinates_: {}", on_image, stage));
            moved.emplace_back(grid, spectroscopy::image_position{meter_per_pixel.x, meter_per_pixel.y, on_image.x,
                                                                  on_image.y, stage.x, stage.y});
        }
    }
    if (!image) grids_debug("experiment_image() experiment_image is empty, clearing measurement_info_list_");
    {
        std::lock_guard lock(data_mutex_);
        experiment_image_ = image;
        // Emptied in place: the session holds the same list.
        if (!image && spec_maps_) spec_maps_->clear();
        for (auto& [grid, position] : moved) grid->image_position = position;
    }
    signals_.on_experiment_image_changed.emit();
}

}  // namespace kelvora::kvostd::workflow
