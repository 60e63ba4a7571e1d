/*
 * Turns the batch members into reads and changes of the one batch_state that the calibration side
 * holds. Every member goes through side.batch, which takes the lock and first settles the state to
 * the current simulated time. No timer drives a run: its progress and its end are worked out from
 * the clock whenever a member is used.
 */
#include "simulator/instrument/batch_manager_object.h"

#include <algorithm>
#include <cmath>

#include "simulator/instrument/calibration_side.h"

namespace kelvora::simulator::instrument {

batch_manager_object::batch_manager_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("BatchManager")) {
    calibration_side& side = server().calibration();
    auto read = [this, &side](auto f) {
        return [this, &side, f] { return QVariant(side.batch(the_world().now(), f)); };
    };
    // The time is taken once per call, so the settling and the handler's own change work with the
    // same instant.
    auto call = [this, &side](auto f) {
        return [this, &side, f](QVariantList& a) {
            const time_point now = the_world().now();
            return side.batch(now, [&](batch_state& b) { return f(b, a, now); });
        };
    };
    // The shared condition of IsWorking, IsPaused and IsIdle; the working and paused flags then
    // split it three ways, so at most one of them is true.
    auto settled = [](const batch_state& b) { return b.configured && !b.stopping_since; };

    on_read("IsUnconfigured", read([](batch_state& b) { return !b.configured; }));
    on_read("IsStopFlag", read([](batch_state& b) { return b.stopping_since.has_value(); }));
    on_read("IsWorking", read([settled](batch_state& b) { return settled(b) && b.working && !b.paused; }));
    on_read("IsPaused", read([settled](batch_state& b) { return settled(b) && b.working && b.paused; }));
    on_read("IsIdle", read([settled](batch_state& b) { return settled(b) && !b.working; }));
    // Finished stretches plus the current one give the work done. With 3 records, a pause at 1.4 s
    // and 0.9 s since resuming, 2.3 s are done and the index is 2. The cap at count - 1 keeps it
    // on the last record.
    on_read("CurrentPointIndex", [this, &side] {
        const time_point now = the_world().now();
        return QVariant(side.batch(now, [&](batch_state& b) {
            if (!b.working) return 0;
            const double done = b.done_before_pause + (b.paused ? 0.0 : seconds_between(b.stretch_start, now));
            return std::min(b.count - 1, static_cast<int>(std::floor(done / batch_state::record_time)));
        }));
    });

    // Ignored during a run, paused ones included; otherwise the whole state is replaced, so the
    // earlier records and script are gone.
    on_call("CreateNewConfiguration", call([](batch_state& b, QVariantList&, time_point) {
                if (!b.working) {
                    b = batch_state{};
                    b.configured = true;
                }
                return QVariant();
            }));
    // Answers the index of the new record, 0 for the first, or -1 while unconfigured.
    on_call("AppendNewPointRecord", call([](batch_state& b, QVariantList&, time_point) {
                if (!b.configured) return QVariant(-1);
                return QVariant(b.records++);
            }));
    on_call("SetPointRecordArgument", call([](batch_state&, QVariantList&, time_point) { return QVariant(); }));
    on_call("SetPointRecordPoint", call([](batch_state&, QVariantList&, time_point) { return QVariant(); }));
    on_call("SetScript", call([](batch_state& b, QVariantList& a, time_point) {
                b.script = a[0].toString();
                return QVariant();
            }));
    // Resuming keeps done_before_pause and ignores the argument. A new run needs at least one
    // record and a positive argument, so count is never below 1; with 5 records, Start(3) runs 3
    // and Start(9) runs 5.
    on_call("Start", call([](batch_state& b, QVariantList& a, time_point now) {
                if (!b.configured || b.stopping_since) return QVariant();
                if (b.working && b.paused) {
                    b.paused = false;
                    b.stretch_start = now;
                } else if (!b.working && b.records > 0 && a[0].toInt() > 0) {
                    b.working = true;
                    b.count = std::min(a[0].toInt(), b.records);
                    b.done_before_pause = 0.0;
                    b.stretch_start = now;
                }
                return QVariant();
            }));
    // Banks the current stretch before the flag is set, since a paused batch no longer counts time
    // from stretch_start.
    on_call("Pause", call([](batch_state& b, QVariantList&, time_point now) {
                if (b.working && !b.paused && !b.stopping_since) {
                    b.done_before_pause += seconds_between(b.stretch_start, now);
                    b.paused = true;
                }
                return QVariant();
            }));
    // Only notes the time; settle_batch ends the run once stop_time has passed. A second Stop in
    // that time does not prolong it.
    on_call("Stop", call([](batch_state& b, QVariantList&, time_point now) {
                if (b.configured && !b.stopping_since) b.stopping_since = now;
                return QVariant();
            }));
}

}  // namespace kelvora::simulator::instrument
