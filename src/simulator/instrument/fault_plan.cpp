/*
 * Keeps four independent plans keyed by object and member, filled through the setters and read by
 * next() once per simulated call. One mutex guards them all, since next() also changes state: it
 * uses up counted errors and scripted answers.
 */
#include "simulator/instrument/fault_plan.h"

namespace kelvora::simulator::instrument {

void fault_plan::fail(const QString& object, const QString& member, automation_error error, int times) {
    std::lock_guard lock(mutex_);
    // A count of zero withdraws the planned error, so no entry with nothing left to give is
    // stored.
    if (times == 0) {
        errors_.erase({object, member});
        return;
    }
    // A new plan replaces the old one and its count; they do not add up.
    errors_[{object, member}] = planned_error{std::move(error), times};
}

void fault_plan::delay(const QString& object, const QString& member, double seconds) {
    std::lock_guard lock(mutex_);
    latencies_[{object, member}] = seconds;
}

void fault_plan::script_answers(const QString& object, const QString& member, const QVariantList& answers) {
    std::lock_guard lock(mutex_);
    // Appending lets several calls build one script, answered in the order given.
    auto& queue = answers_[{object, member}];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

void fault_plan::ignore_calls(const QString& object, const QString& member, bool ignore) {
    std::lock_guard lock(mutex_);
    ignored_[{object, member}] = ignore;
}

void fault_plan::clear() {
    std::lock_guard lock(mutex_);
    errors_.clear();
    latencies_.clear();
    answers_.clear();
    ignored_.clear();
}

fault_plan::decision fault_plan::next(const QString& object, const QString& member) {
    std::lock_guard lock(mutex_);
    decision d;
    // The member's own plan wins over the one for the whole object.
    for (const key& k : {key{object, member}, key{object, QString()}}) {
        if (auto it = latencies_.find(k); it != latencies_.end() && d.latency == 0.0) d.latency = it->second;
        if (auto it = ignored_.find(k); it != ignored_.end() && !d.no_effect) d.no_effect = it->second;
        if (auto it = errors_.find(k); it != errors_.end() && !d.error) {
            d.error = it->second.error;
            // With times 2 the first call leaves 1 and the second reaches 0 and erases the entry;
            // the error was copied before, as erasing destroys it.
            if (it->second.remaining != always && --it->second.remaining == 0) errors_.erase(it);
        }
        // A call that fails gives no answer: the scripted one waits for the next call.
        if (auto it = answers_.find(k); it != answers_.end() && !d.answer && !d.error && !it->second.empty()) {
            d.answer = it->second.front();
            it->second.pop_front();
        }
    }
    return d;
}

}  // namespace kelvora::simulator::instrument
