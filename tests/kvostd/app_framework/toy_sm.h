#pragma once

// A small machine and its owner for the wrapper's tests.
//
//   idle_s     -start_e [start_g] / start_a->          running_s
//   running_s  -stop_e [busy_g] / stop_a->             stopping_s   (entry and exit actions)
//   running_s  -stop_e [not busy_g] / stop_a->         idle_s
//   stopping_s -stop_e / stop_a->                      stopping_s
//   stopping_s -done_e->                               idle_s
//   idle_s     -anonymous_e [unnamed_g] / unnamed_a->  idle_s       (names not registered)
//
// Every guard and action notes "<name>@<current state>" in the owner's
// recording and then runs the hook the test set for that name, if any.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/state_machine_wrapper.h"

namespace ozu_test {

struct toy_owner;

class toy_sm : public kelvora::kvostd::app_framework::machine_definition<toy_owner> {
public:
    struct enter_stopping_a;
    struct leave_stopping_a;

    struct idle_s {};
    struct running_s {};
    struct stopping_s {
        using on_entry = enter_stopping_a;
        using on_exit = leave_stopping_a;
    };

    struct start_e {};
    struct stop_e {};
    struct done_e {};
    struct anonymous_e {};

    struct start_g {
        bool operator()(toy_owner& owner, const start_e&) const;
    };
    struct busy_g {
        bool operator()(toy_owner& owner, const stop_e&) const;
    };
    struct unnamed_g {
        bool operator()(toy_owner& owner, const anonymous_e&) const;
    };
    struct start_a {
        void operator()(toy_owner& owner, const start_e&) const;
    };
    struct stop_a {
        void operator()(toy_owner& owner, const stop_e&) const;
    };
    struct unnamed_a {
        void operator()(toy_owner& owner, const anonymous_e&) const;
    };
    struct enter_stopping_a {
        void operator()(toy_owner& owner, const stop_e&) const;
    };
    struct leave_stopping_a {
        template <class Event>
        void operator()(toy_owner& owner, const Event&) const;
    };
    struct spare_a {};

    using states = state_list<idle_s, running_s, stopping_s>;
    // clang-format off
    using table = transition_table<
        //  source      event        guard               target      action
        row<idle_s,     start_e,     guard<start_g>,     running_s,  start_a>,
        row<running_s,  stop_e,      guard<busy_g>,      stopping_s, stop_a>,
        row<running_s,  stop_e,      not_guard<busy_g>,  idle_s,     stop_a>,
        row<stopping_s, stop_e,                          stopping_s, stop_a>,
        row<stopping_s, done_e,                          idle_s>,
        row<idle_s,     anonymous_e, guard<unnamed_g>,   idle_s,     unnamed_a>>;
    // clang-format on

    explicit toy_sm(name_registry& names) {
        names.set<start_g>("start_g");
        names.set<start_a>("start_a");
        names.set<busy_g>("busy_g");
        names.set<stop_a>("stop_a");
        names.set<enter_stopping_a>("enter_stopping_a");
        names.set<leave_stopping_a>("leave_stopping_a");
        names.set<spare_a>("spare_a");  // no row uses it
    }
};

using toy_wrapper = kelvora::kvostd::app_framework::state_machine_wrapper<toy_sm>;

// What guards, actions and tasks did, from any thread.
class recording {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::string toy_state_name(toy_wrapper::state_index_type index) {
    static const char* const names[] = {"idle", "running", "stopping"};
    return index < 3 ? names[index] : "?";
}

struct toy_owner {
    toy_owner(recording& rec, kelvora::kvostd::app_framework::task_runner runner)
        : record(rec), sm(*this, std::move(runner)) {}

    // Notes the name with the state it sees, then runs its hook.
    void note(const std::string& name) {
        record.add(name + "@" + toy_state_name(sm.current_state()));
        const auto hook = hooks.find(name);
        if (hook != hooks.end()) hook->second(*this);
    }
    bool guard(const std::string& name, bool result) {
        note(name);
        return result;
    }

    recording& record;
    bool start_allowed = true;
    bool busy = false;
    std::map<std::string, std::function<void(toy_owner&)>> hooks;
    toy_wrapper sm;
};

inline bool toy_sm::start_g::operator()(toy_owner& owner, const start_e&) const {
    return owner.guard("start_g", owner.start_allowed);
}
inline bool toy_sm::busy_g::operator()(toy_owner& owner, const stop_e&) const {
    return owner.guard("busy_g", owner.busy);
}
inline bool toy_sm::unnamed_g::operator()(toy_owner& owner, const anonymous_e&) const {
    return owner.guard("unnamed_g", true);
}
inline void toy_sm::start_a::operator()(toy_owner& owner, const start_e&) const {
    owner.note("start_a");
}
inline void toy_sm::stop_a::operator()(toy_owner& owner, const stop_e&) const {
    owner.note("stop_a");
}
inline void toy_sm::unnamed_a::operator()(toy_owner& owner, const anonymous_e&) const {
    owner.note("unnamed_a");
}
inline void toy_sm::enter_stopping_a::operator()(toy_owner& owner, const stop_e&) const {
    owner.note("enter_stopping_a");
}
template <class Event>
void toy_sm::leave_stopping_a::operator()(toy_owner& owner, const Event&) const {
    owner.note("leave_stopping_a");
}

}  // namespace ozu_test
