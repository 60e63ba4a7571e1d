#pragma once

// Walks the transition table of a state machine (kvostd/app_framework/
// state_machine_wrapper.h) without running it. From every state that is not
// a rest state (idle), an abort event must lead to a rest state, or to a
// state from which the events the machine's own tasks send (a clean-up's
// "done") and further aborts lead to one. A state without an abort is
// listed with the reason (it ends by itself, within a bound), and the walk
// checks that those events lead it to a rest state.
//
//   const auto result = ozu_test::walk_machine<toy_sm>(
//       ozu_test::walk_events<toy_sm::abort_e>{}, ozu_test::walk_events<toy_sm::done_e>{},
//       {{"cleanup_s", "its task always sends done_e"}});
//   EXPECT_EQ(result.stranded, std::vector<std::string>{});

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/util/type_name.h"

namespace ozu_test {

template <class... Events>
struct walk_events {};

struct machine_walk_result {
    std::size_t states = 0;
    // States walked: all but the rest states and those not walked.
    std::size_t walked = 0;
    // "state: why" for every state without a way out to a rest state, and
    // every name the walk was given that is no state of the machine.
    std::vector<std::string> stranded;
};

namespace machine_walk_detail {

struct edge {
    std::size_t source;
    std::type_index event;
    std::size_t target;
};

template <class State, class... States>
constexpr std::size_t state_index(kelvora::kvostd::app_framework::state_list<States...>) {
    return kelvora::kvostd::app_framework::state_machine_detail::index_in<State, States...>();
}

template <class... States>
std::vector<std::string> state_names(kelvora::kvostd::app_framework::state_list<States...>) {
    std::vector<std::string> names;
    (names.push_back(kelvora::kvostd::util::struct_type_name<States>()), ...);
    for (auto& name : names) {
        const auto colon = name.rfind("::");
        if (colon != std::string::npos) name = name.substr(colon + 2);
    }
    return names;
}

template <class Machine, class... Rows>
std::vector<edge> edges(kelvora::kvostd::app_framework::transition_table<Rows...>) {
    using states = typename Machine::states;
    return {edge{state_index<typename Rows::source>(states{}), std::type_index(typeid(typename Rows::event)),
                 state_index<typename Rows::target>(states{})}...};
}

template <class... Events>
std::set<std::type_index> event_set(walk_events<Events...>) {
    return {std::type_index(typeid(Events))...};
}

// Whether a rest state is reached from `from` by events of `allowed`.
inline bool reaches_rest(const std::vector<edge>& all, std::size_t from, const std::set<std::size_t>& rest,
                         const std::set<std::type_index>& allowed) {
    std::set<std::size_t> seen{from};
    std::vector<std::size_t> open{from};
    while (!open.empty()) {
        const auto s = open.back();
        open.pop_back();
        if (rest.count(s)) return true;
        for (const auto& e : all)
            if (e.source == s && allowed.count(e.event) && seen.insert(e.target).second) open.push_back(e.target);
    }
    return false;
}

}  // namespace machine_walk_detail

// `aborts`: the events an abort or a stop processes; `ending`: the events
// the machine's own tasks process, whatever the instrument does;
// `ends_by_itself`: the states without an abort, and why (each must reach a
// rest state by those events, and aborts on the way); `idle`: the rest
// states by name, the first state of the list when empty; `not_walked`: the
// states that are no run at all (a mode the program stays in), and why.
template <class Machine, class Aborts, class Ending>
machine_walk_result walk_machine(Aborts aborts, Ending ending,
                                 const std::map<std::string, std::string>& ends_by_itself = {},
                                 const std::set<std::string>& idle = {},
                                 const std::map<std::string, std::string>& not_walked = {}) {
    namespace detail = machine_walk_detail;
    const auto names = detail::state_names(typename Machine::states{});
    const auto all = detail::edges<Machine>(typename Machine::table{});
    const auto abort_events = detail::event_set(aborts);
    auto way_out = detail::event_set(ending);
    way_out.insert(abort_events.begin(), abort_events.end());

    machine_walk_result result;
    result.states = names.size();
    std::set<std::string> unknown;
    for (const auto& name : idle) unknown.insert(name);
    for (const auto& [name, why] : ends_by_itself) unknown.insert(name);
    for (const auto& [name, why] : not_walked) unknown.insert(name);
    std::set<std::size_t> rest;
    for (std::size_t s = 0; s < names.size(); ++s) {
        unknown.erase(names[s]);
        if (idle.empty() ? s == 0 : idle.count(names[s]) != 0) rest.insert(s);
    }

    for (std::size_t s = 0; s < names.size(); ++s) {
        if (rest.count(s) || not_walked.count(names[s])) continue;
        ++result.walked;
        if (ends_by_itself.count(names[s])) {
            if (!detail::reaches_rest(all, s, rest, way_out))
                result.stranded.push_back(names[s] + ": said to end by itself, but its events lead nowhere");
            continue;
        }
        bool has_abort = false;
        bool out = false;
        for (const auto& e : all) {
            if (e.source != s || !abort_events.count(e.event)) continue;
            has_abort = true;
            out = out || detail::reaches_rest(all, e.target, rest, way_out);
        }
        if (!has_abort)
            result.stranded.push_back(names[s] + ": no abort");
        else if (!out)
            result.stranded.push_back(names[s] + ": the abort leads to no state that ends by itself");
    }
    for (const auto& name : unknown) result.stranded.push_back(name + ": no such state");
    return result;
}

}  // namespace ozu_test
