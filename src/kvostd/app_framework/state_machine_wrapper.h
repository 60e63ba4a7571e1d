#pragma once

// state_machine_wrapper<Machine>: runs a small table-driven state machine for
// the object that owns it (a workflow's or a core's implementation).
//
// A machine is a class that lists its states and its rows; the wrapper keeps
// the current state, processes events against the rows, writes the "SM: "
// log lines and hands the tasks of the actions to the owner's task runner.
//
// Defining a machine
//
//   struct toy_impl;  // the owner, complete where the guard and action bodies are
//
//   class toy_sm : public kelvora::kvostd::app_framework::machine_definition<toy_impl> {
//   public:
//       struct enter_busy_a;               // a state names its entry and exit
//       struct leave_busy_a;               // actions: declare them before it
//
//       struct idle_s {};                  // states, events: empty types
//       struct busy_s {
//           using on_entry = enter_busy_a;  // optional, each of them
//           using on_exit = leave_busy_a;
//       };
//       struct start_e {};
//       struct stop_e {};
//
//       struct start_g { bool operator()(toy_impl& impl, const start_e& event) const; };
//       struct start_a { void operator()(toy_impl& impl, const start_e& event) const; };
//       struct enter_busy_a { void operator()(toy_impl& impl, const auto& event) const; };
//       ...
//
//       using states = state_list<idle_s, busy_s>;  // table order; the first is initial
//       // clang-format off
//       using table = transition_table<
//           //  source  event    guard                target  action
//           row<idle_s, start_e, guard<start_g>,      busy_s, start_a>,
//           row<idle_s, start_e, not_guard<start_g>,  idle_s>,
//           row<busy_s, stop_e,                       idle_s, stop_a>>;
//       // clang-format on
//
//       explicit toy_sm(name_registry& names) {  // once, for the log lines
//           names.set<start_g>("start_g");
//           names.set<start_a>("start_a");
//       }
//   };
//
//   struct toy_impl {
//       kelvora::kvostd::mt::active_thread_object worker_{...};
//       kelvora::kvostd::app_framework::state_machine_wrapper<toy_sm> sm_{
//           *this, kelvora::kvostd::app_framework::posting_runner(worker_)};
//   };
//
// The guard and the action of a row are optional. Guards, actions, entry and
// exit actions are default-constructible types called as `type{}(owner,
// event)`; a guard returns bool. `not_guard<G>` fires its row when G says
// no. A machine may register names that no row uses; an unregistered guard or
// action logs an empty name. A machine without names needs no constructor.
// At most 256 states, each listed once; every row's states must be listed.
//
// Processing an event (process_event, on the calling thread)
//
// Takes the machine lock, then the action lock (both recursive), logs
// ProcessEvent and tries the rows of (current state, event) in table order. A
// row whose guard fails is skipped and the next one is tried, so a
// guard/not_guard pair of rows decides by one guard; each Guard line shows the
// guard's own result. The first row that fires runs, in this order: the
// source's exit action, the Transition line, the target becomes current, the
// row's action, the target's entry action (each action after its Action
// line). A self-transition leaves and enters its state again. Without a row
// that fires only the ProcessEvent line is written.
//
// Because the target is current before the row's action runs, every action
// and every task it posts sees the target, and an event that an action
// processes is handled at once, nested, against the target. An exception from
// a guard or an action leaves process_event with both locks released and the
// state as far as it got.
//
// Tasks (post)
//
// Actions are short: they hand their lasting work to post(task), which passes
// it, under the action lock, to the runner the owner gave. posting_runner(w)
// queues it on the owner's worker, where tasks run in posting order; a task
// that reads the state or processes an event waits for the machine lock, so
// it sees the end of the processing that posted it. run_at_once() runs it
// inside post (an empty task then throws std::bad_function_call). The wrapper never waits for a task: an
// action that waits for a task it posted to its own worker deadlocks. post
// takes the machine lock, then the action lock, as process_event does, so a
// task that run_at_once runs from a post outside processing may process an
// event while other threads wait to process theirs.
//
// process_events_in_turn(a, b) processes a, then b, under one hold of the
// machine lock, so that no other thread reads the state between them.
// under_lock(step) runs step under both locks, as a processing does: a slot
// that must look at the state (and its run) before it processes an event
// does both in one hold, so that no abort or new run comes between.
//
// Locks and signals: the rule for every machine of the program
//
// A signal never holds a lock of its own while it calls its slots (see
// tolvo/sigslot_signal_base.h), so an action may emit under the machine
// lock, and a slot may process an event of any machine: no order of locks
// runs through a signal. What still waits, and so must never be done while
// holding a machine's lock that the other side may want:
// - disconnect() (and destroying or replacing a connection) waits for the
//   slot's calls running on other threads. An action that runs under the
//   lock never disconnects a slot that processes events of this machine or
//   reads its state with current_state(): such a slot carries the run it
//   belongs to and checks it with under_lock(); the connection is dropped by
//   a task, which holds no machine lock.
// - another machine's lock. Machines lock in one order: a step workflow's
//   before the wizard's that follows it, a wizard's before the top-level
//   workflow's. Whatever runs under a wizard's lock (its actions, and the
//   slots its emits call on the same thread, pages included) does not wait
//   for the lock of a machine that emits into it; it asks such a machine
//   with current_state_unlocked() and hands lasting work to a later turn.
//
// current_state() reads under the machine lock alone; it waits while another
// thread processes an event. current_state_unlocked() never waits: it reads a
// copy of the state that the processing thread stores under the machine lock
// when the state changes, before the row's action runs. Workflows that other
// workflows question from their own locked guards and slots answer through it;
// a waiting read there closes a cycle of locks across the machines. Destroying the wrapper clears the runner under
// both locks; no exit action runs and tasks already queued still run. The
// initial state's entry action does not run at construction: the owner is
// still being built then, and no event exists to hand it.
//
// Log lines, at debug level under "StateMachine" (M the machine as
// "class " + its qualified name, S, T and E as "struct " + theirs):
//   SM: "M" ProcessEvent: "E
//   SM: "M" Guard: "name" Event: "E" Result: [OK]     (or [Reject])
//   SM: "M" Transition: S -> T
//   SM: "M" Action: "name" Event: "E

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/type_name.h"

namespace kelvora::kvostd::app_framework {

// ------------------------------------------------------------ table pieces

template <class... States>
struct state_list {};

template <class Guard>
struct guard {};

template <class Guard>
struct not_guard {};

// row<source, event, [guard<G> | not_guard<G>,] target [, action]>
template <class Source, class Event, class... Rest>
struct row;

template <class... Rows>
struct transition_table {};

// The log name of each guard and action type, set by the machine's constructor.
class name_registry {
public:
    template <class T>
    void set(std::string name) {
        names_[std::type_index(typeid(T))] = std::move(name);
    }

    // Empty for a type that was never named.
    template <class T>
    const std::string& get() const {
        return get(std::type_index(typeid(T)));
    }

private:
    const std::string& get(std::type_index type) const;

    std::unordered_map<std::type_index, std::string> names_;
};

// Base of a machine: the owner type, and the table pieces by short names.
template <class Owner>
struct machine_definition {
    using owner_type = Owner;

    template <class... States>
    using state_list = app_framework::state_list<States...>;
    template <class Guard>
    using guard = app_framework::guard<Guard>;
    template <class Guard>
    using not_guard = app_framework::not_guard<Guard>;
    template <class Source, class Event, class... Rest>
    using row = app_framework::row<Source, Event, Rest...>;
    template <class... Rows>
    using transition_table = app_framework::transition_table<Rows...>;
    using name_registry = app_framework::name_registry;
};

using task_runner = std::function<void(std::function<void()>)>;

// Queues each task on the worker; the worker must outlive the wrapper.
inline task_runner posting_runner(mt::active_thread_object& worker) {
    return [&worker](std::function<void()> task) { worker.post(std::move(task)); };
}

// Runs each task at once, on the thread that posts it.
inline task_runner run_at_once() {
    return [](std::function<void()> task) { task(); };
}

// ------------------------------------------------------------ details

namespace state_machine_detail {

struct no_action {};

struct no_guard {
    static constexpr bool present = false;
    static constexpr bool negated = false;
    using type = void;
};

template <class Guard, bool Negated>
struct guard_of_row {
    static constexpr bool present = true;
    static constexpr bool negated = Negated;
    using type = Guard;
};

template <class... Rest>
struct target_and_action {
    static_assert(sizeof...(Rest) == 0 && sizeof...(Rest) != 0,
                  "a row is row<source, event, [guard<G> | not_guard<G>,] target [, action]>");
};

template <class Target>
struct target_and_action<Target> {
    using target = Target;
    using action = no_action;
};

template <class Target, class Action>
struct target_and_action<Target, Action> {
    using target = Target;
    using action = Action;
};

template <class T>
struct leading_guard {
    static constexpr bool present = false;
};

template <class G>
struct leading_guard<app_framework::guard<G>> {
    static constexpr bool present = true;
    using type = guard_of_row<G, false>;
};

template <class G>
struct leading_guard<app_framework::not_guard<G>> {
    static constexpr bool present = true;
    using type = guard_of_row<G, true>;
};

// What follows source and event in a row.
template <class... Rest>
struct row_tail : target_and_action<Rest...> {
    using guard = no_guard;
};

template <class First, class... Rest>
requires leading_guard<First>::present struct row_tail<First, Rest...> : target_and_action<Rest...> {
    using guard = typename leading_guard<First>::type;
};

template <class T, class... List>
constexpr std::size_t index_in() {
    constexpr bool matches[] = {std::is_same_v<T, List>..., false};
    for (std::size_t i = 0; i < sizeof...(List); ++i)
        if (matches[i]) return i;
    return sizeof...(List);
}

template <class T, class... List>
constexpr std::size_t count_in() {
    return (std::size_t{0} + ... + (std::is_same_v<T, List> ? 1 : 0));
}

template <class State>
concept has_entry_action = requires {
    typename State::on_entry;
};

template <class State>
concept has_exit_action = requires {
    typename State::on_exit;
};

// The log lines; "StateMachine" at debug level.
void log_process_event(const std::string& machine, const std::string& event);
void log_guard(const std::string& machine, const std::string& guard, const std::string& event, bool result);
void log_transition(const std::string& machine, const std::string& source, const std::string& target);
void log_action(const std::string& machine, const std::string& action, const std::string& event);

}  // namespace state_machine_detail

template <class Source, class Event, class... Rest>
struct row {
    using source = Source;
    using event = Event;
    using guard = typename state_machine_detail::row_tail<Rest...>::guard;
    using target = typename state_machine_detail::row_tail<Rest...>::target;
    using action = typename state_machine_detail::row_tail<Rest...>::action;
};

// ------------------------------------------------------------ the wrapper

template <class Machine>
class state_machine_wrapper : util::non_copyable {
    template <class States>
    struct state_info;
    template <class... States>
    struct state_info<state_list<States...>> {
        template <class State>
        static constexpr std::size_t index = state_machine_detail::index_in<State, States...>();
        static constexpr std::size_t count = sizeof...(States);
        static constexpr bool each_once = ((state_machine_detail::count_in<States, States...>() == 1) && ...);
    };
    using states = state_info<typename Machine::states>;

    template <class Table>
    struct table_info;
    template <class... Rows>
    struct table_info<transition_table<Rows...>> {
        static constexpr bool states_listed = ((states::template index<typename Rows::source> < states::count &&
                                                states::template index<typename Rows::target> < states::count) &&
                                               ...);
    };

    static_assert(states::count >= 1, "a machine has at least one state");
    static_assert(states::count <= 256, "a machine has at most 256 states");
    static_assert(states::each_once, "a state is listed once");
    static_assert(table_info<typename Machine::table>::states_listed,
                  "every row's source and target are listed states");

public:
    using machine_type = Machine;
    using owner_type = typename Machine::owner_type;
    using task = std::function<void()>;
    using state_index_type = std::uint8_t;

    // The index that current_state() reports for a state: its place in the list.
    template <class State>
    static constexpr state_index_type state_index = [] {
        static_assert(states::template index<State> < states::count, "not a state of this machine");
        return static_cast<state_index_type>(states::template index<State>);
    }();

    state_machine_wrapper(owner_type& owner, task_runner runner)
        : owner_(owner), machine_(make_machine(names_)), runner_(std::move(runner)) {}

    ~state_machine_wrapper() {
        std::lock_guard machine_lock(machine_mutex_);
        std::lock_guard action_lock(action_mutex_);
        runner_ = nullptr;
    }

    template <class Event>
    void process_event(const Event& event) {
        std::lock_guard machine_lock(machine_mutex_);
        std::lock_guard action_lock(action_mutex_);
        state_machine_detail::log_process_event(machine_name(), event_name<Event>());
        try_rows(event, current_, typename Machine::table{});
    }

    // Processes the events one after another while holding the machine lock
    // throughout: current_state() on another thread sees none of the states
    // between them.
    template <class... Events>
    void process_events_in_turn(const Events&... events) {
        std::lock_guard machine_lock(machine_mutex_);
        (process_event(events), ...);
    }

    // Runs step under the machine lock and the action lock and returns what
    // it returns; step may read current_state() and process events.
    template <class Step>
    decltype(auto) under_lock(Step&& step) {
        std::lock_guard machine_lock(machine_mutex_);
        std::lock_guard action_lock(action_mutex_);
        return std::forward<Step>(step)();
    }

    void post(task t) {
        // Both locks, in the order process_event takes them: an inline runner
        // runs the task here, and the task may process an event.
        std::lock_guard machine_lock(machine_mutex_);
        std::lock_guard action_lock(action_mutex_);
        runner_(std::move(t));
    }

    state_index_type current_state() const {
        std::lock_guard machine_lock(machine_mutex_);
        return current_;
    }

    // The state as last stored, without waiting for a processing under way:
    // during a row's action it is already the row's target.
    state_index_type current_state_unlocked() const { return published_.load(std::memory_order_acquire); }

private:
    static Machine make_machine(name_registry& names) {
        if constexpr (std::is_constructible_v<Machine, name_registry&>)
            return Machine(names);
        else
            return Machine();
    }

    static const std::string& machine_name() { return util::class_type_name<Machine>(); }

    template <class T>
    static const std::string& event_name() {
        return util::struct_type_name<T>();
    }

    template <class Event, class... Rows>
    void try_rows(const Event& event, state_index_type source, transition_table<Rows...>) {
        (try_row<Rows>(event, source) || ...);
    }

    // True when the row fired.
    template <class Row, class Event>
    bool try_row(const Event& event, state_index_type source) {
        if constexpr (!std::is_same_v<typename Row::event, Event>) {
            return false;
        } else {
            if (source != state_index<typename Row::source>) return false;
            using row_guard = typename Row::guard;
            if constexpr (row_guard::present) {
                using guard_type = typename row_guard::type;
                static_assert(std::is_invocable_r_v<bool, guard_type, owner_type&, const Event&>,
                              "a guard is called as guard{}(owner, event) and returns bool");
                const bool result = static_cast<bool>(guard_type{}(owner_, event));
                state_machine_detail::log_guard(machine_name(), names_.template get<guard_type>(), event_name<Event>(),
                                                result);
                if (result == row_guard::negated) return false;
            }
            fire<Row>(event);
            return true;
        }
    }

    template <class Row, class Event>
    void fire(const Event& event) {
        using source = typename Row::source;
        using target = typename Row::target;
        if constexpr (state_machine_detail::has_exit_action<source>) run_action<typename source::on_exit>(event);
        state_machine_detail::log_transition(machine_name(), util::struct_type_name<source>(),
                                             util::struct_type_name<target>());
        current_ = state_index<target>;
        published_.store(current_, std::memory_order_release);
        if constexpr (!std::is_same_v<typename Row::action, state_machine_detail::no_action>)
            run_action<typename Row::action>(event);
        if constexpr (state_machine_detail::has_entry_action<target>) run_action<typename target::on_entry>(event);
    }

    template <class Action, class Event>
    void run_action(const Event& event) {
        static_assert(std::is_invocable_v<Action, owner_type&, const Event&>,
                      "an action is called as action{}(owner, event)");
        state_machine_detail::log_action(machine_name(), names_.template get<Action>(), event_name<Event>());
        Action{}(owner_, event);
    }

    owner_type& owner_;
    name_registry names_;
    Machine machine_;
    state_index_type current_ = 0;
    // current_ for the readers that must not wait; written only with current_.
    std::atomic<state_index_type> published_{0};
    // Guards the current state and the processing of an event.
    mutable std::recursive_mutex machine_mutex_;
    // Guards the hand-over of tasks; always taken after the machine lock.
    std::recursive_mutex action_mutex_;
    task_runner runner_;
};

}  // namespace kelvora::kvostd::app_framework
