/*
 * Drives the controller's stage: it reads axis data, commits move transactions and, for the two
 * reporting moves, waits on the calling thread until the travel ends. Such a move runs
 * begin_move(), sets the moving flag, samples the transaction count, computes a time bound,
 * commits, and then alternates position callbacks with move_goes_on(). Two atomic flags link the
 * threads: moving_ lets do_state() answer without the controller, and stop_requested_ carries a
 * stop() into the polling loop. Jogs, the reference search and the zeroing calls send their
 * request and return without that loop.
 */
#include "kvoqt/com/stage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "kvostd/mt/motion_bound.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"

namespace kelvora::kvoqt::com {

namespace {

using kvostd::util::log;
using kvostd::util::log_level;

const char* const stage_logger = "com::stage";
// The poll compares the controller's answer with this value and do_state() returns it during a
// move, so both uses must keep the same number.
constexpr int state_moving = 3;

// Clears the moving flag on every way out of a move.
class moving_scope {
public:
    explicit moving_scope(std::atomic<bool>& moving) : moving_(moving) { moving_ = true; }
    ~moving_scope() { moving_ = false; }
    // A copy would clear the flag when it is destroyed, while the original move is still running.
    moving_scope(const moving_scope&) = delete;
    moving_scope& operator=(const moving_scope&) = delete;

private:
    // Refers to the accessor's own flag, which must outlive the scope; it is atomic because
    // do_state() may read it from another thread.
    std::atomic<bool>& moving_;
};

}  // namespace

stage::stage(com_client_qt* client) : accessor_helper(client) {}

stage::~stage() {
    remove_poll_events();
}

// The commit covers the targets appended before it, so all axes of one move belong in one list.
// Being static, it needs nothing from the accessor and can run in a task that captures only
// values.
void stage::move_transaction(Kelvora_V2700::IProxyStage& stage, std::initializer_list<target> targets) {
    for (const target& t : targets)
        invoke<void>(stage, "AppendToMoveTransaction(int,double,bool)", t.axis, t.value, t.is_relative);
    invoke<void>(stage, "CommitMoveTransaction()");
    invoke<void>(stage, "ClearMoveTransaction()");
}

// Commits a one-axis transaction and returns without polling. The moving flag stays as it is, so
// do_state() asks the controller about a jog.
void stage::jog(int axis, double value) {
    com_access<void>([axis, value](com_client_qt& c) { move_transaction(*c.stage(), {{axis, value, false}}); });
}

void stage::call(const char* signature) {
    call_on<void>(&com_client_qt::stage, signature);
}

double stage::per_axis(const char* signature, int axis) {
    return com_access<double>(
        [signature, axis](com_client_qt& c) { return invoke<double>(*c.stage(), signature, axis); });
}

// The poll must use this and not do_state(): during a move do_state() answers 3 from the flag, so
// the loop would never see the stage arrive.
int stage::controller_state() {
    return com_access<int>([](com_client_qt& c) { return invoke<int>(*c.stage(), "GetState()"); });
}

bool stage::has_transaction_commits() {
    return com_access<int>([](com_client_qt& c) { return invoke<int>(*c.stage(), "GetTransactionCommitCount()"); }) !=
           0;
}

// True once for each change from some commits to none. With had_commits true and a count of 0 it
// returns true and stores false, so the next call with a count of 0 returns false.
bool stage::left_transaction_count(bool& had_commits) {
    const bool has_commits = has_transaction_commits();
    const bool left = had_commits && !has_commits;
    had_commits = has_commits;
    return left;
}

void stage::begin_move() {
    stop();
    // stop() has just set this flag itself. Left set, it would end the new move at its first
    // check.
    stop_requested_ = false;
}

// A stopped move returns normally to its caller, without an exception. The flag stays set until
// the next begin_move().
bool stage::move_stopped(const char* operation) const {
    if (!stop_requested_) return false;
    log(log_level::debug, stage_logger, fmt::format("{} stopped", operation));
    return true;
}

std::chrono::milliseconds stage::move_bound(std::initializer_list<target> targets) {
    // The controller moves the axes of one transaction together; summed, the
    // travel also covers one that moves them one after the other.
    double travel = 0.0;
    for (const target& t : targets) {
        // An absolute target of 10 with the axis at 4 counts as 6, and a relative -5 counts as 5.
        // Only the absolute case needs a position read.
        double length = std::abs(t.is_relative ? t.value : t.value - axis_value(t.axis));
        const double range = axis_range(t.axis);
        // A range of 0 or less sets no limit. With a range of 3, a length of 5 becomes 3, and so
        // does an infinite one.
        if (range > 0.0) length = std::min(length, range);
        // A NaN length passes through the limit above unchanged; added here, it would turn the
        // whole sum into NaN.
        if (std::isfinite(length)) travel += length;
    }
    // The setting is a percentage: at 50 the bound is reckoned with half the full speed.
    const double speed = timing().stage_full_speed * speed_percent() / 100.0;
    return kvostd::mt::motion_bound(travel, speed, {timing().stage_move_limit, timing().stage_move_margin});
}

bool stage::move_goes_on(const char* operation, bool& had_commits, kvostd::mt::time_source::time_point deadline,
                         std::chrono::milliseconds bound) {
    // The time before the read: only a stage seen moving after the deadline
    // has overrun it.
    const auto read_at = kvostd::mt::now();
    // The transaction count is read only when the state is not 3. If the count has just dropped to
    // zero, the move is not taken as over yet; the next read settles it.
    if (controller_state() != state_moving && !left_transaction_count(had_commits)) return false;
    // A stop ends the move at its poll's own check.
    if (read_at < deadline || stop_requested_) return true;
    // The caller must not act on a stage that is still travelling.
    stop();
    // The bound is passed in only for this message; the decision above rests on the deadline.
    const std::string text =
        fmt::format("{} the stage did not stop within {} ms: stopped it", operation, bound.count());
    log(log_level::error, stage_logger, text);
    throw std::runtime_error(text);
}

// Axis numbers throughout: 0 is x, 1 is y and 2 is z.
double stage::do_current_axis_zero_position_x() {
    return do_current_axis_zero_position(0);
}
double stage::do_current_axis_zero_position_y() {
    return do_current_axis_zero_position(1);
}
double stage::do_current_axis_zero_position_z() {
    return do_current_axis_zero_position(2);
}
double stage::do_current_axis_zero_position(int axis) {
    return per_axis("GetCurrentAxisZeroPosition(int)", axis);
}
double stage::do_axis_range_x() {
    return do_axis_range(0);
}
double stage::do_axis_range_y() {
    return do_axis_range(1);
}
double stage::do_axis_range_z() {
    return do_axis_range(2);
}
double stage::do_axis_range(int axis) {
    return per_axis("GetAxisRange(int)", axis);
}
double stage::do_axis_min(int axis) {
    return per_axis("GetAxisMin(int)", axis);
}
double stage::do_axis_value_x() {
    return do_axis_value(0);
}
double stage::do_axis_value_y() {
    return do_axis_value(1);
}
double stage::do_axis_value_z() {
    return do_axis_value(2);
}
double stage::do_axis_value(int axis) {
    return per_axis("GetAxisValue(int)", axis);
}

void stage::do_move_axis(int axis, double value, bool is_relative, std::function<void(double)> position_changed) {
    // Rejected before anything moves: the stage must not be left reported as moving.
    if (!position_changed) throw std::invalid_argument("move_axis: the position callback is empty");
    begin_move();
    moving_scope moving(moving_);
    bool had_commits = has_transaction_commits();
    // Computed before the commit, because the length to an absolute target is measured from where
    // the axis stands now. Taken once the stage is under way, it would come out too short.
    const auto bound = move_bound({{axis, value, is_relative}});
    com_access<bool>([axis, value, is_relative](com_client_qt& c) {
        move_transaction(*c.stage(), {{axis, value, is_relative}});
        return true;
    });
    // The clock starts after the commit's access, so time spent on the reads and the commit does
    // not use up the bound.
    const auto deadline = kvostd::mt::now() + bound;
    // The state is checked before the first sleep, so a move that is already over returns without
    // calling the callback.
    while (move_goes_on("move_axis()", had_commits, deadline, bound)) {
        if (move_stopped("move_axis()")) return;
        kvostd::mt::sleep_for(timing().stage);
        position_changed(axis_value(axis));
    }
}

void stage::do_goto_position(const position& pos, bool is_relative, bool include_z,
                             std::function<void(position)> position_changed) {
    if (!position_changed) throw std::invalid_argument("goto_position: the position callback is empty");
    log(log_level::debug, stage_logger, fmt::format("goto_position() pos {}, is relative {}", pos, is_relative));
    begin_move();
    moving_scope moving(moving_);
    log(log_level::debug, stage_logger, "goto_position() before do in com_thread");
    bool had_commits = has_transaction_commits();
    const auto bound = include_z ? move_bound({{0, pos.x, is_relative}, {1, pos.y, is_relative}, {2, pos.z, is_relative}})
                                 : move_bound({{0, pos.x, is_relative}, {1, pos.y, is_relative}});
    // The task holds pos by reference, so the call must not return before the task has run.
    client_->call<bool>(
        [this, &pos, is_relative, include_z] {
            log(log_level::debug, stage_logger, "goto_position() in com_thread start");
            // The task goes to the client directly, so the connection that move_transaction()
            // requires is checked here.
            if (client_->is_connected()) {
                auto& stage = *client_->stage();
                if (include_z)
                    move_transaction(stage,
                                     {{0, pos.x, is_relative}, {1, pos.y, is_relative}, {2, pos.z, is_relative}});
                else
                    move_transaction(stage, {{0, pos.x, is_relative}, {1, pos.y, is_relative}});
            }
            return true;
        },
        [] { log(log_level::debug, stage_logger, "goto_position() in com_thread end"); });
    log(log_level::debug, stage_logger, "goto_position() after result_move_call_done.get();");
    log(log_level::debug, stage_logger, "goto_position() waiting move done");
    const auto deadline = kvostd::mt::now() + bound;
    // Unlike do_move_axis(), this loop sleeps and reports before its first state check, so the
    // callback runs at least once, even for a move that ends at once.
    do {
        kvostd::mt::sleep_for(timing().stage);
        // Reports all three axes even when z was not part of the move. Each is a separate read, so
        // on a travelling stage the values belong to slightly different moments.
        position_changed(position{axis_value(0), axis_value(1), axis_value(2)});
        if (move_stopped("goto_position()")) return;
    } while (move_goes_on("goto_position()", had_commits, deadline, bound));
    log(log_level::debug, stage_logger, "goto_position() done");
}

void stage::do_move_x_minus() {
    jog(0, -1.0);
}
void stage::do_move_x_plus() {
    jog(0, +1.0);
}
void stage::do_move_y_plus() {
    jog(1, +1.0);
}
void stage::do_move_y_minus() {
    jog(1, -1.0);
}
void stage::do_move_z_plus() {
    jog(2, +1.0);
}
void stage::do_move_z_minus() {
    jog(2, -1.0);
}
void stage::do_stop() {
    // Set before the call, so a polling move sees the stop even while the request is still waiting
    // its turn. begin_move() and the time-out also come through here.
    stop_requested_ = true;
    call("Stop()");
}

int stage::do_speed_percent() {
    return com_access<int>([](com_client_qt& c) { return invoke<int>(*c.stage(), "GetSpeedPercent()"); });
}

// A move reads the setting once, before its commit; a change made during the move leaves that
// move's deadline as it was.
void stage::do_speed_percent(int percent) {
    com_access<void>([percent](com_client_qt& c) { invoke<void>(*c.stage(), "SetSpeedPercent(int)", percent); });
}

bool stage::do_has_last_position_reached() {
    return com_access<bool>([](com_client_qt& c) { return read_property<bool>(*c.stage(), "HasLastPositionReached"); });
}

bool stage::do_is_referenced() {
    return com_access<bool>([](com_client_qt& c) { return read_property<bool>(*c.stage(), "IsReferenced"); });
}

// Returns once the request is sent and does not set the moving flag, so progress has to be asked
// from the controller.
void stage::do_reference_search() {
    call("ReferenceSearch()");
}

int stage::do_state() {
    if (moving_) return state_moving;
    return controller_state();
}

void stage::do_set_axis_zero(int axis) {
    com_access<void>([axis](com_client_qt& c) { invoke<void>(*c.stage(), "SetAxisZero(int)", axis); });
}

void stage::do_set_zero() {
    call("SetZero()");
}

bool stage::do_has_instance() {
    return com_access<bool>([](com_client_qt& c) { return read_property<bool>(*c.stage(), "HasInstance"); });
}

void stage::do_setup_instance(const std::filesystem::path& file, const std::string& name) {
    com_access<void>([&file, &name](com_client_qt& c) {
        auto& stage = *c.stage();
        if (read_property<bool>(stage, "HasInstance")) {
            // The name alone decides: if "A" is open and "A" is asked for, nothing happens,
            // whatever the file. For "B" the open instance is closed first and then the new one is
            // set up.
            if (from_controller_text(invoke<QString>(stage, "GetInstanceName()")) == name) return;
            invoke<void>(stage, "CloseInstance()");
        }
        invoke<void>(stage, "SetupInstance(QString)", to_controller_path(file));
    });
}

void stage::do_special_operation_view(int operation, special_operation_result& result) {
    com_access<void>([operation, &result](com_client_qt& c) {
        // The locals start from the caller's value and number, so these act as input too, while
        // the text starts empty. The result is written only after the call returned; if it throws,
        // the caller's data is unchanged.
        double value = result.value;
        int number = result.number;
        QString text;
        invoke<void>(*c.stage(), "SpecialOperationView(int,double&,int&,QString&)", operation, value, number, text);
        result.value = value;
        result.number = number;
        result.text = from_controller_text(text);
    });
}

void stage::do_special_operation_controller(int operation, int parameter, special_operation_result& result) {
    // Works like do_special_operation_view(), with one more input: the parameter follows the
    // operation in both the signature and the argument list.
    com_access<void>([operation, parameter, &result](com_client_qt& c) {
        double value = result.value;
        int number = result.number;
        QString text;
        invoke<void>(*c.stage(), "SpecialOperationController(int,int,double&,int&,QString&)", operation, parameter,
                     value, number, text);
        result.value = value;
        result.number = number;
        result.text = from_controller_text(text);
    });
}

}  // namespace kelvora::kvoqt::com
