#pragma once

// Faults a test plans for the simulated controller, per object and member
// (an empty member name stands for every member of the object):
// - an automation error, once, n times or always;
// - a latency, spent on the simulated time line before the answer;
// - scripted answers, one per call, in place of the computed ones (values
//   the controller would never give, such as enumerations out of range);
// - calls accepted without effect: success, the type's default, no change.
// The dropped connection and the refusing stage belong to the server and the
// world. Thread-safe.

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "simulator/instrument/automation_error.h"

namespace kelvora::simulator::instrument {

class fault_plan {
public:
    static constexpr int always = -1;

    void fail(const QString& object, const QString& member, automation_error error, int times = 1);
    void delay(const QString& object, const QString& member, double seconds);
    void script_answers(const QString& object, const QString& member, const QVariantList& answers);
    void ignore_calls(const QString& object, const QString& member, bool ignore = true);
    void clear();

    // What the next call of `member` meets; consumes one error and one answer.
    struct decision {
        double latency = 0.0;
        std::optional<automation_error> error;
        std::optional<QVariant> answer;
        bool no_effect = false;
    };
    decision next(const QString& object, const QString& member);

private:
    using key = std::pair<QString, QString>;
    struct planned_error {
        automation_error error;
        int remaining = 1;
    };

    std::mutex mutex_;
    std::map<key, planned_error> errors_;
    std::map<key, double> latencies_;
    std::map<key, std::deque<QVariant>> answers_;
    std::map<key, bool> ignored_;
};

}  // namespace kelvora::simulator::instrument
