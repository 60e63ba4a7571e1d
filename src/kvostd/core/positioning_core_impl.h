#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/mt/active_thread_object.h"

namespace kelvora::kvostd::core {

class positioning_core_impl;

class positioning_core_sm : public app_framework::machine_definition<positioning_core_impl> {
public:
    struct idle_s {};
    struct moving_s {};
    struct failed_s {};

    struct move_e {};
    struct move_done_e {};
    struct move_failed_e {};

    using states = state_list<idle_s, moving_s, failed_s>;
    // clang-format off
    using table = transition_table<
        //  source    event          target
        row<idle_s,   move_e,        moving_s>,
        row<failed_s, move_e,        moving_s>,
        row<moving_s, move_done_e,   idle_s>,
        row<moving_s, move_failed_e, failed_s>>;
    // clang-format on
};

class positioning_core_impl {
public:
    using point = positioning_core::point;

    // Decides whether the scanner alone serves a request.
    class evaluator {
    public:
        virtual ~evaluator() = default;
        virtual bool in_scan_range() = 0;
    };

    positioning_core_impl(stage_core& stage, imaging_core& imaging, scan_head_core& scan_head);
    ~positioning_core_impl();

    double clamp_range(double value, positioning_core_common::dim d, positioning_core_common::actuator_type actuator);
    void move_retry(const point& target, int retry);
    void move_ranged_center(const point& lower_left, const point& upper_right, int retries);
    void cancel();

    positioning_core::state_signal& signals_pi() { return state_signal_; }
    positioning_core_common::state state() const;
    void z_clearance(double value);
    double z_clearance() const { return z_clearance_.load(); }

    point distance_from_current_position(const point& target);
    point offset_from_current_position(const point& target);
    double scanner_max(positioning_core_common::dim d);
    double stage_max(positioning_core_common::dim d);
    bool position_in_scan_range(const point& target);
    bool range_in_scan_range(const point& lower_left, const point& upper_right);

private:
    // Ends a transaction as a failed move; the reason is logged where it is
    // thrown.
    struct transaction_ended {};

    void queue(const point& target, int trials, std::shared_ptr<evaluator> eval);
    void execute_move_transaction(const point& target, int trials, evaluator& eval, std::uint64_t generation);
    // True when the target was reached.
    bool run_move(const point& target, int trials, evaluator& eval, std::uint64_t generation);
    bool stage_move(const point& target, int trials, std::uint64_t generation);
    // At an end of travel the encoder may read just past it; sent back as
    // the target, such a z makes the stage report every trial unreached.
    double within_z_travel(double z);
    void move_to_position(const point& offset, std::uint64_t generation);
    void set_stage_speed(unsigned int percent);
    void goto_stage(const point& goal_xy, double z, bool relative, std::uint64_t generation);
    // Polls every 100 ms while `busy` holds, for at most 60 s; false when
    // the bound ran out.
    bool wait_while(const std::function<bool()>& busy, std::uint64_t generation);
    void throw_if_cancelled(std::uint64_t generation);
    void emit_state();

    stage_core& stage_;
    imaging_core& imaging_;
    scan_head_core& scan_head_;
    mt::active_thread_object worker_;
    app_framework::state_machine_wrapper<positioning_core_sm> sm_;
    positioning_core::state_signal state_signal_;
    app_framework::app_progress_handle progress_;
    std::atomic<double> z_clearance_{0.0};

    // cancel() moves the generation on; a transaction queued under an older
    // one is dropped or ends at its next check. The command lock makes sure
    // no stage command starts once cancel() has returned.
    std::atomic<std::uint64_t> generation_{0};
    std::mutex command_mutex_;
    // Set while a stage command polls the stage; cancel() then stops it.
    std::atomic<bool> stage_command_running_{false};
    // The speed to put back when a transaction ends early; set while the
    // transaction has the stage speed changed. Worker only.
    std::optional<unsigned int> speed_to_restore_;
};

}  // namespace kelvora::kvostd::core
