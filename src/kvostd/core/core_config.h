#pragma once

// The core configuration: where each configuration record is stored.
//
// Records live in named sections; a section bound to a URI is read and
// written through that URI's backend, every other section through the
// default backend that setup() was given (at start-up the per-user
// "application.xml"). The bindings come from the "core_config_configuration"
// section of the default file and may be changed with set_section_uri().
// Before set-up every section goes to the "none" kind: nothing is found,
// loads give default records and stores keep nothing.
//
// instance() is the process-wide object, built on first use rather than
// during static initialisation: it relies on the configuration library and
// the logger table, and static initialisation across files has no order.
// Those two are built before it, so they outlive it and it can still write
// its cached documents at exit. Construction does no I/O; tests build their
// own objects.
//
// Any thread may call any operation.

#include <memory>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/core/core_config_impl.h"
#include "kvostd/util/uri.h"

namespace kelvora::kvostd::core {

class core_config final : public app_framework::core_module_base<core_config> {
public:
    core_config();
    ~core_config() override;

    static core_config& instance();

    // Only the first call has an effect (see core_config_impl::setup).
    void setup(const util::uri& default_uri);

    // Whether the section of T exists (XML backends only).
    template <class T>
    bool has_section() {
        return core_config_impl_->has_section<T>();
    }

    // T from its section; a default T from a backend that stores nothing.
    // Throws kvo_exception when an XML backend lacks the section.
    template <class T>
    T load() {
        return core_config_impl_->load<T>();
    }

    template <class T>
    void store(const T& record) {
        core_config_impl_->store(record);
    }

    // Writes now every cached file that holds changes (see
    // core_config_impl::write_changed_files); the writes when the files'
    // documents go then find nothing changed, unless it changed since.
    void write_changed_files();

    // Binds T's section to a URI; throws for a URI that names no backend,
    // and the section then falls back to the default backend.
    template <class T>
    void set_section_uri(const util::uri& location) {
        core_config_impl_->set_section_uri<T>(location);
    }

private:
    std::unique_ptr<core_config_impl> core_config_impl_;
};

}  // namespace kelvora::kvostd::core
