#pragma once

// The stage accessor on the controller's "Stage" object, by the accessor
// call pattern.
//
// Moves go through the controller's move transaction: one task appends the
// targets (axis, target, relative flag), commits and clears. The two
// reporting moves stop the stage first, mark this accessor as moving, commit
// the move and then poll from the calling thread, never inside a COM task:
// sleep the stage period, report the position, read the state, while the
// state is 3 (moving). Each stop, move, position read and state read is a task
// of its own, so other callers are served between two polls. A move that
// was in the controller's transaction count before the commit and has left
// it after the stage stopped gets one more poll. While a move of this
// accessor runs, state() answers 3 from any thread without asking the
// controller; the flag is cleared on every way out of a move.
//
// The poll is bounded: a stop() from any other thread ends it at the next
// poll (the move returns), and a stage still moving after twice the move's
// travel time at the controller's speed setting plus the timing's margin
// (never less than the timing's move limit) is stopped, logged at error and the move throws
// std::runtime_error, so that no caller waits for ever on a stage that
// never reports the end of its travel.

#include <atomic>
#include <chrono>
#include <initializer_list>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/stage/stage_accessor.h"

namespace kelvora::kvoqt::com {

class stage : public kvostd::stage::stage_accessor, public accessor_helper {
public:
    explicit stage(com_client_qt* client);
    ~stage() override;

protected:
    double do_current_axis_zero_position_x() override;
    double do_current_axis_zero_position_y() override;
    double do_current_axis_zero_position_z() override;
    double do_current_axis_zero_position(int axis) override;
    double do_axis_range_x() override;
    double do_axis_range_y() override;
    double do_axis_range_z() override;
    double do_axis_range(int axis) override;
    double do_axis_min(int axis) override;
    double do_axis_value_x() override;
    double do_axis_value_y() override;
    double do_axis_value_z() override;
    double do_axis_value(int axis) override;
    void do_move_axis(int axis, double value, bool is_relative, std::function<void(double)> position_changed) override;
    void do_goto_position(const position& pos, bool is_relative, bool include_z,
                          std::function<void(position)> position_changed) override;
    void do_move_x_minus() override;
    void do_move_x_plus() override;
    void do_move_y_plus() override;
    void do_move_y_minus() override;
    void do_move_z_plus() override;
    void do_move_z_minus() override;
    void do_stop() override;
    int do_speed_percent() override;
    void do_speed_percent(int percent) override;
    bool do_has_last_position_reached() override;
    bool do_is_referenced() override;
    void do_reference_search() override;
    int do_state() override;
    void do_set_axis_zero(int axis) override;
    void do_set_zero() override;
    bool do_has_instance() override;
    void do_setup_instance(const std::filesystem::path& file, const std::string& name) override;
    void do_special_operation_view(int operation, special_operation_result& result) override;
    void do_special_operation_controller(int operation, int parameter, special_operation_result& result) override;

private:
    struct target {
        int axis;
        double value;
        bool is_relative;
    };
    // On the COM thread, connected.
    static void move_transaction(Kelvora_V2700::IProxyStage& stage, std::initializer_list<target> targets);
    void jog(int axis, double value);
    // A method without arguments or result.
    void call(const char* signature);
    double per_axis(const char* signature, int axis);
    // The controller's state, never the flag.
    int controller_state();
    bool has_transaction_commits();
    // After a state read that is not 3: whether the move gets one more poll
    // because it has just left the transaction count. Updates the sample.
    bool left_transaction_count(bool& had_commits);
    // Stops the stage first, then the move's poll begins.
    void begin_move();
    // The longest the move to these targets may take: the speed setting and,
    // for absolute targets, the positions are read from the controller; an
    // axis travels no farther than its range.
    std::chrono::milliseconds move_bound(std::initializer_list<target> targets);
    // True when a stop ended the move.
    bool move_stopped(const char* operation) const;
    // Reads the state: false once the move is over. Stops the stage and
    // throws when a read taken at or after the deadline still finds it
    // moving; a poll that comes late (a starved thread) to a stage that has
    // arrived is no time-out.
    bool move_goes_on(const char* operation, bool& had_commits, kvostd::mt::time_source::time_point deadline,
                      std::chrono::milliseconds bound);

    std::atomic<bool> moving_{false};
    // Set by every stop; a move clears it after its own stop.
    std::atomic<bool> stop_requested_{false};
};

}  // namespace kelvora::kvoqt::com
