#pragma once

// Signals whose slots run in connection order.

#include <functional>
#include <memory>
#include <mutex>

#include "tolvo/sigslot_signal_base.h"

namespace tolvo {
namespace sigslot_unorderedslots {

// The slot record: the function to call.
template <class Sig>
struct unordered_slot {
    std::function<Sig> function_;
};

template <class Sig>
class signal : public detail::signal_base<Sig, unordered_slot<Sig>> {
    using base = detail::signal_base<Sig, unordered_slot<Sig>>;
    using record = unordered_slot<Sig>;

public:
    using typename base::function_type;

    sigslot_connection connect(function_type function) { return this->make_connection(add_slot(std::move(function))); }

    // Adds the slot without a handle: it stays until the signal dies.
    std::weak_ptr<record> add_slot(function_type function) {
        auto rec = make_record(std::move(function));
        std::lock_guard<std::mutex> lock(this->mutex_);
        return place_locked(std::move(rec));
    }

    // The function receives its own connection first, so that it can block or
    // disconnect itself from inside its call.
    template <class F>
    sigslot_connection connect_extended(F function) {
        return this->connect_extended_with([](function_type f) { return make_record(std::move(f)); },
                                           [this](std::shared_ptr<record> rec) { place_locked(std::move(rec)); },
                                           std::move(function));
    }

private:
    static std::shared_ptr<record> make_record(function_type function) {
        auto rec = std::make_shared<record>();
        rec->function_ = std::move(function);
        return rec;
    }

    std::weak_ptr<record> place_locked(std::shared_ptr<record> rec) {
        return this->insert_locked(std::move(rec), this->entries_.size());
    }
};

// A reference to a signal owned elsewhere (a module's table of signals).
template <class Sig>
class signal_ref {
public:
    explicit signal_ref(signal<Sig>& target) : target_(&target) {}

    sigslot_connection connect(std::function<Sig> function) { return target_->connect(std::move(function)); }

    signal<Sig>& target() const { return *target_; }

private:
    signal<Sig>* target_;
};

}  // namespace sigslot_unorderedslots
}  // namespace tolvo
