#pragma once

// The machinery shared by the unordered and the ordered signal.
//
// A signal owns an array of entries {state, slot record}; it is the only
// owner of each record, connections hold weak references. Every emit first
// compacts the array (drops removed entries, activates added ones) and then
// calls the active slots in array order on the emitting thread, all under one
// recursive mutex: slots may connect, block, disconnect and re-emit the same
// signal from inside a call, and a disconnect that returns on another thread
// guarantees the slot is not running and will not run again.
//
// Qt defines `emit` as a macro; Qt targets of this project build with
// QT_NO_KEYWORDS, and operator() is offered as a synonym.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tolvo/sigslot_connection.h"

namespace tolvo {
namespace detail {

enum class slot_state : std::uint8_t {
    active = 0,
    blocked = 1,
    removed = 2,
    added = 3,
};

template <class Record>
struct slot_entry {
    slot_state state;
    std::shared_ptr<Record> slot;
};

// Lets a slot reach its own connection: the wrapped function receives the
// connection by reference ahead of the signal's arguments. The connection is
// shared because std::function needs a copyable target.
template <class Sig, class F, class Connection>
class funcxex_helper;

template <class... Args, class F, class Connection>
class funcxex_helper<void(Args...), F, Connection> {
public:
    funcxex_helper(F function, Connection connection)
        : function_(std::move(function)), connection_(std::make_shared<Connection>(std::move(connection))) {}

    void operator()(Args... args) const { function_(*connection_, args...); }

private:
    F function_;
    std::shared_ptr<Connection> connection_;
};

template <class Sig, class Record>
class signal_base;

template <class... Args, class Record>
class signal_base<void(Args...), Record> {
public:
    using signature = void(Args...);
    using function_type = std::function<void(Args...)>;
    using record_type = Record;

    signal_base() = default;
    signal_base(const signal_base&) = delete;
    signal_base& operator=(const signal_base&) = delete;

    ~signal_base() {
        std::vector<entry> dropped;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            dropped.swap(entries_);
        }
        // Records (and what their functions captured) die outside the array.
    }

    void emit(Args... args) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        compact_locked();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].state != slot_state::active) continue;
            // Keep the record alive for the call: a nested emit may compact
            // this entry away, and a nested connect may reallocate the array.
            std::shared_ptr<Record> running = entries_[i].slot;
            running->function_(args...);
        }
    }

    void operator()(Args... args) { emit(args...); }

    // Number of entries in the array, removed ones included until the next
    // compaction. Zero means nobody has ever listened or everybody has left
    // and an emit has run since.
    std::size_t slot_count() const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return entries_.size();
    }

    // Number of slots still connected: pending and blocked ones count,
    // removed ones do not even before the next compaction. This is the
    // answer to "does anybody listen?".
    std::size_t connected_slot_count() const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::size_t count = 0;
        for (const auto& e : entries_) {
            if (e.state != slot_state::removed) ++count;
        }
        return count;
    }

    // Marks every entry removed; the next emit drops them.
    void disconnect_all() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto& e : entries_) e.state = slot_state::removed;
    }

protected:
    using entry = slot_entry<Record>;

    // Builds the handle for an entry already in the array.
    sigslot_connection make_connection(const std::weak_ptr<Record>& weak) {
        return sigslot_connection(
            [this, weak](sigslot_connection::Operation op) { return this->operate(weak, op); });
    }

    std::weak_ptr<Record> insert_locked(std::shared_ptr<Record> record, std::size_t position) {
        std::weak_ptr<Record> weak = record;
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position),
                        entry{slot_state::added, std::move(record)});
        return weak;
    }

    template <class Adder, class F>
    sigslot_connection connect_extended_with(Adder&& add, F function) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::weak_ptr<Record> weak = add(function_type{});
        sigslot_connection first = make_connection(weak);
        sigslot_connection second(first.operation());
        using helper = funcxex_helper<signature, F, sigslot_connection>;
        weak.lock()->function_ = helper(std::move(function), std::move(second));
        return first;
    }

    mutable std::recursive_mutex mutex_;
    std::vector<entry> entries_;

private:
    bool operate(const std::weak_ptr<Record>& weak, sigslot_connection::Operation op) {
        // The weak reference is tested before the signal pointer is used: the
        // signal may be gone.
        std::shared_ptr<Record> record = weak.lock();
        if (!record) return false;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        entry* found = nullptr;
        for (auto& e : entries_) {
            if (e.slot == record) {
                found = &e;
                break;
            }
        }
        using Op = sigslot_connection::Operation;
        switch (op) {
            case Op::connected: return found && found->state != slot_state::removed;
            case Op::disconnect: return found && (found->state = slot_state::removed, true);
            case Op::block: return found && (found->state = slot_state::blocked, true);
            case Op::unblock: return found && (found->state = slot_state::active, true);
            case Op::blocked: return found && found->state == slot_state::blocked;
            case Op::pending: return found && found->state == slot_state::added;
        }
        throw std::runtime_error("Invalid connection operation");
    }

    void compact_locked() {
        std::vector<std::shared_ptr<Record>> released;
        std::vector<entry> kept;
        bool any_removed = false;
        for (auto& e : entries_) {
            if (e.state == slot_state::removed) {
                any_removed = true;
                break;
            }
        }
        if (any_removed) {
            kept.reserve(entries_.size());
            for (auto& e : entries_) {
                if (e.state == slot_state::removed)
                    released.push_back(std::move(e.slot));
                else
                    kept.push_back(std::move(e));
            }
            entries_.swap(kept);
        }
        for (auto& e : entries_) {
            if (e.state == slot_state::added) e.state = slot_state::active;
        }
        // `released` dies here, after the array is consistent again: a
        // destructor captured by a slot may disconnect other slots of this
        // very signal.
        released.clear();
    }
};

}  // namespace detail
}  // namespace tolvo
