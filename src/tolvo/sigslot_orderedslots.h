#pragma once

// Signals whose slots are placed by an order key.
//
// Connect scans the array: with the placement flag set the new entry goes
// after every entry whose key is less than or equal to its own, with the flag
// clear before the first entry whose key is greater than or equal to it. The
// default key (the largest signed 64-bit value) with the flag set gives
// connection order, which is what every caller in the system uses.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "tolvo/sigslot_signal_base.h"

namespace tolvo {
namespace sigslot_orderedslots {

template <class Sig>
struct ordered_slotstore {
    std::function<Sig> function_;
    std::int64_t order_ = std::numeric_limits<std::int64_t>::max();
    bool place_after_ = true;
};

inline constexpr std::int64_t default_order = std::numeric_limits<std::int64_t>::max();

template <class Sig>
class signal : public detail::signal_base<Sig, ordered_slotstore<Sig>> {
    using base = detail::signal_base<Sig, ordered_slotstore<Sig>>;
    using record = ordered_slotstore<Sig>;

public:
    using typename base::function_type;

    sigslot_connection connect(function_type function, std::int64_t order = default_order, bool place_after = true) {
        return this->make_connection(add_slot(std::move(function), order, place_after));
    }

    std::weak_ptr<record> add_slot(function_type function, std::int64_t order = default_order,
                                   bool place_after = true) {
        auto rec = make_record(std::move(function), order, place_after);
        std::lock_guard<std::mutex> lock(this->mutex_);
        return place_locked(std::move(rec));
    }

    template <class F>
    sigslot_connection connect_extended(F function, std::int64_t order = default_order, bool place_after = true) {
        return this->connect_extended_with(
            [order, place_after](function_type f) { return make_record(std::move(f), order, place_after); },
            [this](std::shared_ptr<record> rec) { place_locked(std::move(rec)); }, std::move(function));
    }

private:
    static std::shared_ptr<record> make_record(function_type function, std::int64_t order, bool place_after) {
        auto rec = std::make_shared<record>();
        rec->function_ = std::move(function);
        rec->order_ = order;
        rec->place_after_ = place_after;
        return rec;
    }

    std::weak_ptr<record> place_locked(std::shared_ptr<record> rec) {
        const std::int64_t order = rec->order_;
        const bool place_after = rec->place_after_;
        // The array stays sorted by key, so one forward scan finds the place:
        // before the first greater key (flag set) or the first greater-or-equal
        // key (flag clear).
        const auto& entries = this->entries_;
        std::size_t position = entries.size();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::int64_t key = entries[i].slot->order_;
            if (place_after ? key > order : key >= order) {
                position = i;
                break;
            }
        }
        return this->insert_locked(std::move(rec), position);
    }
};

}  // namespace sigslot_orderedslots
}  // namespace tolvo
