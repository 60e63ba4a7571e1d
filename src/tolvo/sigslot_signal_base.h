#pragma once

// The machinery shared by the unordered and the ordered signal.
//
// A signal owns an array of entries {state, slot record}; it is the only
// owner of each record, connections hold weak references. Every emit first
// compacts the array (drops removed entries, activates added ones) and takes
// the active slots in array order; then it calls them one by one on the
// emitting thread, each only if it is still active when its turn comes.
//
// The signal's lock is held only to read and change the array, never while a
// slot runs. A slot may therefore take any lock of its own, and an emit,
// connect, block or disconnect made while some other lock is held never waits
// for a slot that wants that lock: no order of locks runs through a signal.
// Emits of one signal from several threads run side by side; a slot that
// shares state between such emits guards it itself.
//
// What a disconnect promises: once disconnect() (or block(), or
// disconnect_all()) has returned on a thread, the slot does not run on any
// other thread and will not start again. To keep that it waits for the calls
// of that slot that run on other threads, never for one on its own thread: a
// slot may disconnect itself, or a slot further up its own stack, from inside
// its call. Hence the one rule for callers: never disconnect a slot (nor
// destroy its connection) while holding a lock that slot may take on its way.
// Destroying a signal waits likewise for emits still calling on other
// threads.
//
// A slot connected while an emit runs is not called by that emit, nested
// emits included; the next emit calls it. A slot's record (and everything its
// function captured) is destroyed outside the lock as well, so a destructor
// may connect or disconnect.
//
// Qt defines `emit` as a macro; Qt targets of this project build with
// QT_NO_KEYWORDS, and operator() is offered as a synonym.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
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
            std::unique_lock<std::mutex> lock(mutex_);
            const auto me = std::this_thread::get_id();
            settled_.wait(lock, [&] {
                return std::all_of(emitters_.begin(), emitters_.end(), [&](std::thread::id t) { return t == me; });
            });
            dropped.swap(entries_);
        }
        // Records (and what their functions captured) die outside the lock.
    }

    void emit(Args... args) {
        const auto me = std::this_thread::get_id();
        std::vector<std::shared_ptr<Record>> due;
        std::vector<std::shared_ptr<Record>> released;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            compact_locked(released);
            for (const auto& e : entries_)
                if (e.state == slot_state::active) due.push_back(e.slot);
            if (due.empty()) return;
            emitters_.push_back(me);
        }
        released.clear();
        const emit_scope emitting(*this, me);
        std::size_t hint = 0;
        for (const auto& record : due) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const entry* found = find_locked(record.get(), hint);
                // Blocked or disconnected since the emit began.
                if (!found || found->state != slot_state::active) continue;
                calls_.push_back({record.get(), me});
            }
            const call_scope call(*this, record.get(), me);
            record->function_(args...);
        }
    }

    void operator()(Args... args) { emit(args...); }

    // Number of entries in the array, removed ones included until the next
    // compaction. Zero means nobody has ever listened or everybody has left
    // and an emit has run since.
    std::size_t slot_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

    // Number of slots still connected: pending and blocked ones count,
    // removed ones do not even before the next compaction. This is the
    // answer to "does anybody listen?".
    std::size_t connected_slot_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t count = 0;
        for (const auto& e : entries_) {
            if (e.state != slot_state::removed) ++count;
        }
        return count;
    }

    // Marks every entry removed, and returns once no slot runs on another
    // thread; the next emit drops them.
    void disconnect_all() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (auto& e : entries_) e.state = slot_state::removed;
        wait_for_calls_elsewhere(lock, nullptr);
    }

protected:
    using entry = slot_entry<Record>;

    // Builds the handle for a record, in the array or about to be.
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

    // `make` builds an unplaced record around a function, `place` puts a
    // record into the array under the lock. The record gets its function
    // before it is placed: an emit on another thread may activate and call
    // it as soon as it is in the array.
    template <class Make, class Place, class F>
    sigslot_connection connect_extended_with(Make&& make, Place&& place, F function) {
        std::shared_ptr<Record> record = make(function_type{});
        sigslot_connection first = make_connection(record);
        sigslot_connection second(first.operation());
        using helper = funcxex_helper<signature, F, sigslot_connection>;
        record->function_ = helper(std::move(function), std::move(second));
        std::lock_guard<std::mutex> lock(mutex_);
        place(std::move(record));
        return first;
    }

    // Not recursive: nothing of a caller's ever runs under it.
    mutable std::mutex mutex_;
    std::vector<entry> entries_;

private:
    // A slot being called: which record, on which thread.
    struct running_call {
        const Record* record;
        std::thread::id thread;
    };

    // Ends a call's record in calls_, also when the slot throws.
    class call_scope {
    public:
        call_scope(signal_base& signal, const Record* record, std::thread::id thread)
            : signal_(signal), record_(record), thread_(thread) {}
        call_scope(const call_scope&) = delete;
        call_scope& operator=(const call_scope&) = delete;
        ~call_scope() {
            std::lock_guard<std::mutex> lock(signal_.mutex_);
            auto& calls = signal_.calls_;
            const auto it = std::find_if(calls.begin(), calls.end(), [&](const running_call& c) {
                return c.record == record_ && c.thread == thread_;
            });
            if (it != calls.end()) calls.erase(it);
            signal_.settled_.notify_all();
        }

    private:
        signal_base& signal_;
        const Record* record_;
        std::thread::id thread_;
    };

    // Ends an emit's record in emitters_; the last touch of the signal.
    class emit_scope {
    public:
        emit_scope(signal_base& signal, std::thread::id thread) : signal_(signal), thread_(thread) {}
        emit_scope(const emit_scope&) = delete;
        emit_scope& operator=(const emit_scope&) = delete;
        ~emit_scope() {
            std::lock_guard<std::mutex> lock(signal_.mutex_);
            auto& emitters = signal_.emitters_;
            const auto it = std::find(emitters.begin(), emitters.end(), thread_);
            if (it != emitters.end()) emitters.erase(it);
            signal_.settled_.notify_all();
        }

    private:
        signal_base& signal_;
        std::thread::id thread_;
    };

    // The entry of `record`, looked for from `hint` on first (the array
    // rarely changes during an emit), then from the start.
    entry* find_locked(const Record* record, std::size_t& hint) {
        for (std::size_t i = hint; i < entries_.size(); ++i) {
            if (entries_[i].slot.get() == record) {
                hint = i + 1;
                return &entries_[i];
            }
        }
        for (std::size_t i = 0; i < std::min(hint, entries_.size()); ++i) {
            if (entries_[i].slot.get() == record) {
                hint = i + 1;
                return &entries_[i];
            }
        }
        return nullptr;
    }

    // Until no call of `record` (of any record for null) runs on a thread
    // other than the caller's.
    void wait_for_calls_elsewhere(std::unique_lock<std::mutex>& lock, const Record* record) {
        const auto me = std::this_thread::get_id();
        settled_.wait(lock, [&] {
            return std::none_of(calls_.begin(), calls_.end(), [&](const running_call& c) {
                return c.thread != me && (record == nullptr || c.record == record);
            });
        });
    }

    bool operate(const std::weak_ptr<Record>& weak, sigslot_connection::Operation op) {
        // The weak reference is tested before the signal pointer is used: the
        // signal may be gone. The record outlives the lock below, so that
        // the last reference to it never drops under the lock.
        std::shared_ptr<Record> record = weak.lock();
        if (!record) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        std::size_t hint = 0;
        entry* found = find_locked(record.get(), hint);
        using Op = sigslot_connection::Operation;
        switch (op) {
            case Op::connected: return found && found->state != slot_state::removed;
            case Op::disconnect:
            case Op::block:
                if (!found) return false;
                found->state = op == Op::disconnect ? slot_state::removed : slot_state::blocked;
                // `found` may move while the lock is let go.
                wait_for_calls_elsewhere(lock, record.get());
                return true;
            case Op::unblock: return found && (found->state = slot_state::active, true);
            case Op::blocked: return found && found->state == slot_state::blocked;
            case Op::pending: return found && found->state == slot_state::added;
        }
        throw std::runtime_error("Invalid connection operation");
    }

    // Removed entries go to `released`, for the caller to drop after the lock.
    void compact_locked(std::vector<std::shared_ptr<Record>>& released) {
        const bool any_removed = std::any_of(entries_.begin(), entries_.end(),
                                             [](const entry& e) { return e.state == slot_state::removed; });
        if (any_removed) {
            std::vector<entry> kept;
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
    }

    // Signalled whenever a call or an emit ends.
    std::condition_variable settled_;
    std::vector<running_call> calls_;
    std::vector<std::thread::id> emitters_;
};

}  // namespace detail
}  // namespace tolvo
