#pragma once

// The simulated controller's record of the calls it received, for tests
// that check what the program sent: object, member, kind, the arguments with
// their Qt type names, the answer, the calling thread and the simulated time.
// Creating an object and its final release are entries too. Off until a test
// enables it, so a running program does not grow it.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "simulator/instrument/world.h"

namespace kelvora::simulator::instrument {

enum class call_kind { get, put, call, create, release };

struct call_entry {
    QString object;
    QString member;  // empty for create and release
    call_kind kind = call_kind::call;
    QVariantList arguments;
    QStringList argument_types;         // Qt type names, one per argument
    QVariant answer;                    // the value given back; invalid for none or an error
    std::optional<std::int32_t> error;  // the automation error's code, when the call failed
    std::uint32_t thread = 0;
    time_point time{};
};

class call_log {
public:
    void enable(bool on);
    bool enabled() const;
    void record(call_entry entry);
    std::vector<call_entry> entries() const;
    void clear();

private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::vector<call_entry> entries_;
};

}  // namespace kelvora::simulator::instrument
