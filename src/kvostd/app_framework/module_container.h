#pragma once

// The dependency-injection container behind the workflow manager: a class
// template over a binding table (module_binding.h).
//
// `resolve<T>()` hands out T's instance, creating it on the first request
// together with whatever of its dependencies does not exist yet. Creation
// resolves the constructor's arguments from the last parameter to the first,
// each by the same steps, into locals, and only then calls the constructor:
// the language leaves the evaluation order of arguments open, and the order
// decides which module is built first.
//
// Thread safety: each shared binding has its own mutex, held while its
// module and that module's missing dependencies are created, never while the
// module is used afterwards. A filled binding is read through an atomic
// shared pointer without taking the mutex. Since the graph is acyclic, the
// mutexes nest along its edges, a user's before its dependency's, and cannot
// deadlock.
//
// A constructor that throws leaves its binding empty and passes the
// exception on; dependencies already created stay, and the next request
// tries again.
//
// Lifetime: the container is the only owner of every module it created.
// Modules keep plain references to the modules they were given, so the
// container releases them in reverse order of creation: every module goes
// before the modules it was given, whose worker threads it may still be
// using. The creation record (module names in that order) is also readable.
//
// A policy may watch every resolution and run before the release; the
// recording policy below writes the module graph down for its dump.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvostd/app_framework/module_binding.h"
#include "kvostd/app_framework/module_graph_record.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/type_name.h"

namespace kelvora::kvostd::app_framework {

// Resolves without watching.
struct unobserved_resolution {
    template <class Binding>
    void before_resolve() {}
    void before_release() {}
};

// Appends an entry to a record before every resolution, and dumps the
// record's graph to a stream before the container releases its modules.
class recorded_resolution {
public:
    recorded_resolution(module_graph_record& record, std::ostream& dump_stream)
        : record_(&record), dump_stream_(&dump_stream) {}

    template <class Binding>
    void before_resolve() {
        record_->append({util::class_type_name<typename Binding::type>(), Binding::parameter_count});
    }

    void before_release() { dump_uml(record_->entries(), *dump_stream_); }

private:
    module_graph_record* record_;
    std::ostream* dump_stream_;
};

namespace binding_detail {

// What the container keeps per binding.
template <class Binding>
struct slot;

template <class T, class... Dependencies>
struct slot<shared_binding<T, Dependencies...>> {
    std::mutex mutex;
    std::atomic<std::shared_ptr<T>> instance;
};

template <class T, T& (*Instance)()>
struct slot<instance_binding<T, Instance>> {
    slot() : instance(&Instance()) {}
    T* instance;
};

}  // namespace binding_detail

template <class Table, class Policy = unobserved_resolution>
class module_container;

template <class Policy, class... Bindings>
class module_container<binding_table<Bindings...>, Policy> : util::non_copyable {
    template <class T>
    static constexpr std::size_t binding_index = binding_detail::index_of<T, Bindings...>();

public:
    explicit module_container(Policy policy = {}) : policy_(std::move(policy)) {
        static_assert(((binding_index<typename Bindings::type> < sizeof...(Bindings)) && ...),
                      "a module type has more than one binding");
    }

    ~module_container() {
        policy_.before_release();
        for (auto created = created_.rbegin(); created != created_.rend(); ++created) release_at(created->index);
    }

    // T's instance, created with its missing dependencies on the first
    // request. Throws what a constructor throws.
    template <class T>
    T& resolve() {
        return resolve_binding<binding_at<T>>();
    }

    // The same instance, shared: the copy keeps it alive only while the
    // caller holds it, and the container stays its owner.
    template <class T>
    std::shared_ptr<T> resolve_shared() {
        using binding = binding_at<T>;
        policy_.template before_resolve<binding>();
        return shared_instance<T>(typename binding_traits<binding>::dependencies{});
    }

    // Names of the modules created so far, in order of creation.
    std::vector<std::string> creation_record() const {
        std::lock_guard<std::mutex> lock(created_mutex_);
        std::vector<std::string> names;
        for (const auto& created : created_) names.push_back(created.name);
        return names;
    }

private:
    template <class T>
    static constexpr std::size_t checked_index() {
        static_assert(binding_index<T> < sizeof...(Bindings), "no binding for this module type");
        return binding_index<T>;
    }

    template <class T>
    using binding_at = std::tuple_element_t<checked_index<T>(), std::tuple<Bindings...>>;

    template <class... Dependencies>
    struct dependency_list {};

    template <class Binding>
    struct binding_traits;

    template <class T, class... Dependencies>
    struct binding_traits<shared_binding<T, Dependencies...>> {
        using dependencies = dependency_list<Dependencies...>;
    };

    struct creation {
        std::string name;
        std::size_t index;
    };

    template <class Binding>
    typename Binding::type& resolve_binding() {
        using T = typename Binding::type;
        if constexpr (requires { Binding::instance(); }) {
            policy_.template before_resolve<Binding>();
            return *std::get<binding_index<T>>(slots_).instance;
        } else {
            return *resolve_shared<T>();
        }
    }

    template <class T, class... Dependencies>
    std::shared_ptr<T> shared_instance(dependency_list<Dependencies...>) {
        auto& binding = std::get<binding_index<T>>(slots_);
        if (auto existing = binding.instance.load(std::memory_order_acquire)) return existing;

        std::lock_guard<std::mutex> lock(binding.mutex);
        if (auto existing = binding.instance.load(std::memory_order_acquire)) return existing;
        auto arguments = resolve_reversed<Dependencies...>();
        auto created =
            std::apply([](auto*... argument) { return module_construction<T>::create(*argument...); }, arguments);
        {
            std::lock_guard<std::mutex> record_lock(created_mutex_);
            created_.push_back({created->module_name(), binding_index<T>});
        }
        binding.instance.store(created, std::memory_order_release);
        return created;
    }

    // Pointers to the instances of Dependencies, in parameter order, the
    // last one resolved first.
    template <class... Dependencies>
    std::tuple<Dependencies*...> resolve_reversed() {
        if constexpr (sizeof...(Dependencies) == 0) {
            return {};
        } else {
            return resolve_reversed_from<Dependencies...>();
        }
    }

    template <class First, class... Rest>
    std::tuple<First*, Rest*...> resolve_reversed_from() {
        std::tuple<Rest*...> rest = resolve_reversed<Rest...>();
        First* first = &resolve<First>();
        return std::tuple_cat(std::tuple<First*>(first), std::move(rest));
    }

    void release_at(std::size_t index) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (release_if<I>(index), ...);
        }
        (std::index_sequence_for<Bindings...>{});
    }

    template <std::size_t I>
    void release_if(std::size_t index) {
        using binding = std::tuple_element_t<I, std::tuple<Bindings...>>;
        if constexpr (!requires { binding::instance(); }) {
            if (I == index) std::get<I>(slots_).instance.store(nullptr);
        }
    }

    Policy policy_;
    mutable std::mutex created_mutex_;
    std::vector<creation> created_;
    std::tuple<binding_detail::slot<Bindings>...> slots_;
};

}  // namespace kelvora::kvostd::app_framework
