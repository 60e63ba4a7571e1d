#pragma once

// The binding table of a module container: one entry per module type, in
// the order the container keeps them.
//
//     using table = binding_table<
//         shared_binding<com_core>,
//         shared_binding<stage_core, com_core>,
//         instance_binding<core_config, &core_config::instance>>;
//
// A shared binding names the module type and, in parameter order, the
// bindings whose instances its constructor takes by reference; the container
// creates the module once, on its first request, and owns it. An instance
// binding refers to an object that lives elsewhere (a process-wide one): the
// container hands out the reference and never creates or destroys it.
//
// Every module type appears at most once, and every dependency must have a
// binding of its own; the container checks both at compile time.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace kelvora::kvostd::app_framework {

template <class T, class... Dependencies>
struct shared_binding {
    using type = T;
    static constexpr std::size_t parameter_count = sizeof...(Dependencies);
};

template <class T, T& (*Instance)()>
struct instance_binding {
    using type = T;
    static constexpr std::size_t parameter_count = 0;
    static T& instance() { return Instance(); }
};

// How a shared binding builds its module from its dependencies' instances:
// by the constructor that takes them in parameter order. A module that is
// given a part of a dependency instead of the dependency itself brings its
// own version of this template; its binding still names the dependency, so
// the container creates and orders it like any other.
template <class T>
struct module_construction {
    template <class... Dependencies>
    static std::shared_ptr<T> create(Dependencies&... dependencies) {
        return std::make_shared<T>(dependencies...);
    }
};

template <class... Bindings>
struct binding_table {
    static constexpr std::size_t size = sizeof...(Bindings);
};

namespace binding_detail {

template <class T, class... Bindings>
constexpr std::size_t index_of() {
    constexpr bool matches[] = {std::is_same_v<T, typename Bindings::type>...};
    std::size_t found = sizeof...(Bindings);
    std::size_t count = 0;
    for (std::size_t i = 0; i < sizeof...(Bindings); ++i) {
        if (matches[i]) {
            if (count == 0) found = i;
            ++count;
        }
    }
    return count == 1 ? found : sizeof...(Bindings);
}

}  // namespace binding_detail

}  // namespace kelvora::kvostd::app_framework
