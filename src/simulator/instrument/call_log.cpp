/*
 * Keeps the call records in memory behind one mutex. Switching off stops further recording but
 * keeps earlier entries until clear; entries() hands out a copy, so a test can walk it while other
 * threads record.
 */
#include "simulator/instrument/call_log.h"

namespace kelvora::simulator::instrument {

void call_log::enable(bool on) {
    std::lock_guard lock(mutex_);
    enabled_ = on;
}

bool call_log::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void call_log::record(call_entry entry) {
    std::lock_guard lock(mutex_);
    if (enabled_) entries_.push_back(std::move(entry));
}

std::vector<call_entry> call_log::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void call_log::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace kelvora::simulator::instrument
