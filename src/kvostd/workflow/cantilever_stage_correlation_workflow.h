#pragma once

// The cantilever position step: where the cantilever tip is in the stage
// system and in the camera image, the experiment picture the operator plans
// the measurement on, and the part of that picture the stage can bring under
// the cantilever.
//
// Relative procedure (motor stage): the operator clicks a feature, the stage
// centres it on the cantilever's expected image point, the operator drives
// the stage until the feature lies under the cantilever and stores the
// position. Absolute procedure (inverted microscope): the operator clicks
// the tip itself. cantilever_stage_correlation_workflow_impl.h tells the
// geometry and the threads.
//
// The property block's `stage_speed` is the stage core's own property. The
// experiment picture is written on the camera's frame thread: read it
// through experiment_picture().

#include <cstdint>
#include <memory>

#include <opencv2/core/types.hpp>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/camera/camera_device.h"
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
enum class state : std::int32_t {
    idle = 0,
    busy = 1,
    select_marker = 2,
    select_absolute_marker = 3,
    move_to_marker = 4
};
}

// May be empty.
using experiment_image_type = std::shared_ptr<util::experiment_image>;

struct cantilever_stage_correlation_properties {
    explicit cantilever_stage_correlation_properties(core::stage_core::speed_property& speed) : stage_speed(speed) {}

    // Written under the workflow's lock: read it through experiment_picture().
    experiment_image_type experiment_picture;
    // In picture pixels; (-1, -1) until a position is known.
    util::sci_property_base<util::sci_property_element_value<math::point_xy_template<double>>>
        image_cantilever_position{math::point_xy_template<double>{-1.0, -1.0}};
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
    // configuration are not used. Follows the stage core's positions from
    // construction on.
    cantilever_stage_correlation_workflow(core::approach_core& approach, core::camera_core& camera,
                                          core::coordinates_core& coordinates, core::stage_core& stage,
                                          core::core_config& configuration);
    ~cantilever_stage_correlation_workflow() override;

    void init(const cantilever_stage_correlation_config& config);
    // Opens the camera, follows its frames and starts the relative or the
    // absolute procedure (taken only while idle).
    void start(camera::camera_device device, bool relative);
    void abort();
    // A click in the current camera picture; taken only while the operator
    // selects a marker (states 2 and 3). The key is not looked at.
    void set_reference_marker_position(const math::point_xy_template<double>& cam_reference_position,
                                       const core::system_key& cam_key);
    // The operator confirms the centred feature or the clicked tip.
    void cantilever_marker_selected();
    // The feature lies under the cantilever: store its position.
    void store_cantilever_position();
    // Removes the cantilever from every system, resets the picture position
    // to (0, 0) and drops the experiment picture.
    void remove_cantilever_position();
    // 0 left, 1 right, 2 forward, 3 backward, 4 up, 5 down, until
    // stage_stop(); taken in states 2, 3 and 4, other values do nothing.
    void stage_move(int direction);
    void stage_stop();
    // 0 aborts, 1 retracts, 2 advances the approach motor; in any state.
    void scanner_move(int kind);
    // While idle and with a ready, live camera: takes the picture on the
    // third frame to come and returns once it is taken, or after at most
    // 5 s of program time. A slot of on_experiment_picture that throws
    // refuses the picture (it could not be stored): the previous picture
    // and its place come back and on_experiment_picture is emitted again.
    void take_experiment_picture(camera::camera_device device);
    // A copy of the handle; empty before the first picture.
    experiment_image_type experiment_picture() const;

    signals& signals_pi();
    cantilever_stage_correlation_properties& properties();
    cantilever_stage_correlation_workflow_common::state state() const;
    bool idle() const;
    bool running() const;
    bool has_cantilever_position() const;
    // Both coordinates of the marker point non-zero.
    bool has_cantilever_marker() const;
    // (0, 0) when the coordinates core cannot place the cantilever there.
    math::point_xy_template<double> cantilever_position(const core::system_key& system) const;
    // Where the relative procedure centres a clicked feature in the picture
    // of `system`: the cantilever's point there, or the default target before
    // one is known; (0, 0) when the system is not correlated with the stage.
    math::point_xy_template<double> centring_target(const core::system_key& system) const;
    std::int32_t reference_marker_value() const;

private:
    std::unique_ptr<cantilever_stage_correlation_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
