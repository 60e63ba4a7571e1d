#pragma once

// A move-only handle on one connected slot.
//
// The handle holds a single operation function created by the signal's
// connect. That function captures the signal's address and only a weak
// reference to the slot record, so a handle that outlives its signal (or the
// compaction that drops its entry) answers false to everything and never
// touches the vanished signal. Destroying the handle disconnects the slot:
// owners keep handles as members or in a sigslot_scoped_connections.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvo {

class sigslot_connection {
public:
    // Values are part of the contract: callers may pass them as integers.
    enum class Operation : int {
        connected = 0,
        disconnect = 1,
        block = 2,
        unblock = 3,
        blocked = 4,
        pending = 5,
    };

    using operation_function = std::function<bool(Operation)>;

    sigslot_connection() = default;
    explicit sigslot_connection(operation_function op) : op_(std::move(op)) {}

    sigslot_connection(const sigslot_connection&) = delete;
    sigslot_connection& operator=(const sigslot_connection&) = delete;

    sigslot_connection(sigslot_connection&& other) noexcept : op_(std::exchange(other.op_, {})) {}

    sigslot_connection& operator=(sigslot_connection&& other) noexcept {
        if (this != &other) {
            release();
            op_ = std::exchange(other.op_, {});
        }
        return *this;
    }

    ~sigslot_connection() { release(); }

    // Runs one operation; an empty handle answers false. Unknown values throw
    // "Invalid connection operation" while the slot record still exists.
    bool perform(Operation op) const { return op_ ? op_(op) : false; }

    bool connected() const { return perform(Operation::connected); }
    bool block() { return perform(Operation::block); }
    bool unblock() { return perform(Operation::unblock); }
    bool blocked() const { return perform(Operation::blocked); }
    bool pending() const { return perform(Operation::pending); }

    // Disconnects the slot and empties the handle.
    bool disconnect() {
        if (!op_) return false;
        op_(Operation::disconnect);
        op_ = {};
        return true;
    }

    // A copy of the operation function, for a second handle on the same entry.
    const operation_function& operation() const { return op_; }

private:
    void release() noexcept {
        if (op_) {
            try {
                op_(Operation::disconnect);
            } catch (...) {
                // disconnect never throws; a destructor must not either
            }
            op_ = {};
        }
    }

    operation_function op_;
};

// Holds connections for an owner and disconnects them all at once.
class sigslot_scoped_connections {
public:
    sigslot_scoped_connections() = default;
    sigslot_scoped_connections(const sigslot_scoped_connections&) = delete;
    sigslot_scoped_connections& operator=(const sigslot_scoped_connections&) = delete;
    ~sigslot_scoped_connections() { clear(); }

    void add(sigslot_connection connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(connection));
    }

    // The connections disconnect outside the list's lock: a disconnect waits
    // for its slot's calls on other threads, and such a slot may clear this
    // very list.
    void clear() {
        std::vector<sigslot_connection> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped.swap(connections_);
        }
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<sigslot_connection> connections_;
};

}  // namespace tolvo
