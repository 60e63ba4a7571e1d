#pragma once

// The cantilever position step: where the cantilever tip is in the stage
// system and in the camera image, and the experiment picture. The relative
// and absolute procedures, their machine and worker, and the picture come
// later; until then the workflow stands idle, keeps its configuration, and
// reads and removes the stored cantilever position in the coordinates core.

#include <cstdint>
#include <memory>

#include <opencv2/core/types.hpp>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/math/point_xy_template.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class approach_core;
class camera_core;
class coordinates_core;
class core_config;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace cantilever_stage_correlation_workflow_common {
enum class state : std::int32_t { idle = 0, busy = 1, select_marker = 2, select_absolute_marker = 3, move_to_marker = 4 };
}

// May be empty.
using experiment_image_type = std::shared_ptr<util::experiment_image>;

struct cantilever_stage_correlation_properties {
    explicit cantilever_stage_correlation_properties(core::stage_core::speed_property& speed) : stage_speed(speed) {}

    experiment_image_type experiment_picture;
    // In picture pixels; (-1, -1) until a position is known.
    util::sci_property_base<util::sci_property_element_value<math::point_xy_template<double>>> image_cantilever_position{
        math::point_xy_template<double>{-1.0, -1.0}};
    core::stage_core::speed_property& stage_speed;
    // The part of the picture the cantilever can reach, in picture pixels.
    util::sci_property_base<util::sci_property_element_value<cv::Rect_<double>>> possible_experiment_area{
        cv::Rect_<double>(0.0, 0.0, 0.0, 0.0)};
};

struct cantilever_stage_correlation_config {
    core::system_key stage_system_key;
    core::element_key cantilever_key;
    core::element_key experiment_picture_key;
    // Non-zero selects the absolute procedure.
    std::int32_t absolute_selection = 0;
};

class cantilever_stage_correlation_workflow_impl;

class cantilever_stage_correlation_workflow final
    : public app_framework::workflow_module_base<cantilever_stage_correlation_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // A new cantilever position has been stored.
        signal_ref<void()> on_done;
        signal_ref<void()> on_aborted;
        signal_ref<void()> on_experiment_picture;
        signal_ref<void(cantilever_stage_correlation_workflow_common::state)> on_state_changed;
    };

    // The cores must outlive the workflow; the camera core and the
    // configuration are not used.
    cantilever_stage_correlation_workflow(core::approach_core& approach, core::camera_core& camera,
                                          core::coordinates_core& coordinates, core::stage_core& stage,
                                          core::core_config& configuration);
    ~cantilever_stage_correlation_workflow() override;

    void init(const cantilever_stage_correlation_config& config);
    // Taken only while the operator selects a marker, so not yet at all.
    void set_reference_marker_position(const math::point_xy_template<double>& cam_reference_position,
                                       const core::system_key& cam_key);
    // Removes the cantilever from every system, resets the picture position
    // to (0, 0) and drops the experiment picture.
    void remove_cantilever_position();

    signals& signals_pi();
    cantilever_stage_correlation_properties& properties();
    cantilever_stage_correlation_workflow_common::state state() const;
    bool idle() const;
    bool running() const;
    bool has_cantilever_position() const;
    // (0, 0) when the coordinates core cannot place the cantilever there.
    math::point_xy_template<double> cantilever_position(const core::system_key& system) const;
    std::int32_t reference_marker_value() const;

private:
    std::unique_ptr<cantilever_stage_correlation_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
