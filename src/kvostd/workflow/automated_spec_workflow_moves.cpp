// The two stage moves of the automated spectroscopy workflow outside a run:
// the operator's move to a picture position, and the move to a grid that was
// just placed as the only one.
//
// Both run as tasks on the worker and hold it until the positioning core has
// reported the move's end, so that a task posted meanwhile runs only
// afterwards. The positioning slot holds nothing of the workflow:
// a report that comes after teardown finds only its own small record.
//
// From the request until the task has ended the workflow does not offer a
// start (post_move): a start then would either be refused by a controller
// that has just become busy or run into the move.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const moves_logger = "automated_spec_workflow_impl";
const char* const moves_refusal = "Moving to position only allowed when idle";
// The absolute z the stage goes to before a newly placed grid is reached
// with approach type 2; the stage stops at its own lower limit.
constexpr double moves_lowered_z = -1.0;
constexpr std::chrono::milliseconds moves_stage_poll_period{100};

void moves_debug(const std::string& text) {
    util::log(util::log_level::debug, moves_logger, text);
}

std::string moves_point_text(const core::positioning_core::point& p) {
    return fmt::format("{}, {}", p.x, p.y);
}

// The end of one move, reported once, whichever state came first.
struct moves_outcome {
    std::promise<void> ended;
    std::atomic<bool> reported{false};

    void report() {
        if (!reported.exchange(true)) ended.set_value();
    }
};

}  // namespace

void automated_spec_workflow_impl::move_to_position(double x, double y, const core::system_key& system) {
    if (current_state() != state::idle) KVO_THROW(std::runtime_error(moves_refusal));
    post_move([this, x, y, system] {
        const auto target = image_to_stage_position({x, y}, system);
        moves_debug("automated_spec_workflow_impl::move_to_position() new_position_stage: " +
                    moves_point_text(target));
        move_stage_and_wait(target, "automated_spec_workflow_impl::move_to_position() moving succesfully to " +
                                        moves_point_text(target),
                            "automated_spec_workflow_impl::move_to_position() failed move to " +
                                moves_point_text(target));
    });
}

void automated_spec_workflow_impl::post_move(const std::function<void()>& task) {
    ++moves_pending_;
    signals_.on_readiness_changed.emit();
    post([this, task] {
        try {
            task();
        } catch (...) {
            end_move();
            throw;
        }
        end_move();
    });
}

void automated_spec_workflow_impl::end_move() {
    --moves_pending_;
    // A workflow in teardown has nothing to offer any more, and its
    // listeners may be going too.
    {
        std::lock_guard lock(post_mutex_);
        if (!accepting_) return;
    }
    signals_.on_readiness_changed.emit();
}

bool automated_spec_workflow_impl::move_stage_and_wait(const stage_point& target, const std::string& reached,
                                                       const std::string& failed) {
    using position_state = core::positioning_core_common::state;
    auto outcome = std::make_shared<moves_outcome>();
    auto future = outcome->ended.get_future();
    positioning_state_connection_ = positioning_core_.signals_pi().connect_extended(
        [outcome, reached, failed](tolvo::sigslot_connection& own, position_state state) {
            if (state == position_state::idle) {
                own.disconnect();
                moves_debug(reached);
                outcome->report();
            } else if (state == position_state::failed) {
                own.disconnect();
                moves_debug(failed);
                outcome->report();
            }
        });
    positioning_core_.move(target);
    return stop_.wait_for(future, "move_stage_and_wait");
}

std::optional<automated_spec_workflow_impl::stage_point> automated_spec_workflow_impl::placed_grid_centre() const {
    // A new picture moves the grids under this lock.
    std::lock_guard lock(data_mutex_);
    if (!spec_maps_ || spec_maps_->size() != 1) return std::nullopt;
    const auto& grid = *spec_maps_->front();
    // A grid without a stage position has nowhere to be reached.
    if (grid.status != 0 || !grid.image_position) return std::nullopt;
    return stage_point{grid.image_position->center_x_on_stage, grid.image_position->center_y_on_stage};
}

void automated_spec_workflow_impl::sm_move_to_placed_grid() {
    try {
        if (current_state() != state::idle) return;
        const auto placed = placed_grid_centre();
        if (!placed) return;
        const stage_point centre = *placed;

        const auto type = stored_configuration().approach_type;
        if (type == 0) {
            withdraw_by_distance();
        } else if (type == 2) {
            stage_core_.goto_position({stage_core_.position_x(), stage_core_.position_y(), moves_lowered_z}, false);
            // The positioning core moves the same stage: it starts once the
            // tip is clear.
            wait_bounded([this] { return !stage_core_.is_moving(); }, moves_stage_poll_period, wait_bound,
                         "on_spec_map_list_changed");
        } else {
            report_unsupported_approach_type(type);
        }

        moves_debug(
            "automated_spec_workflow_impl on_spec_map_list_changed. positioning_core_.move() stage_coordiantes: " +
            moves_point_text(centre));
        move_stage_and_wait(
            centre, "automated_spec_workflow_impl on_spec_map_list_changed moving succesfully to :" +
                        moves_point_text(centre),
            "automated_spec_workflow_impl on_spec_map_list_changed. failed move");
    } catch (...) {
        report_and_go_on("on_spec_map_list_changed");
    }
}

}  // namespace kelvora::kvostd::workflow
