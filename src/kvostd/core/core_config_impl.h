#pragma once

// The state behind core_config: which section is stored where.
//
// Sections bound with a URI go to that URI's backend; every other section
// goes to the default backend (the "none" kind until set-up). One backend is
// kept per binding made, each with the URI it was created from, so that
// kinds which keep no URI of their own ("none", "file-ini") are found by
// their binding too and never fall back to the default file. Copies of an
// XML backend share one document; a cached document is written when its
// last copy goes, if it was changed.
//
// One recursive mutex guards everything; every typed operation holds it
// across its file access, so any thread may call them.

#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <map>

#include "kvostd/config/backend.h"
#include "kvostd/config/config_record_traits.h"
#include "kvostd/util/uri.h"

namespace kelvora::kvostd::core {

class core_config_impl {
public:
    core_config_impl() = default;
    core_config_impl(const core_config_impl&) = delete;
    core_config_impl& operator=(const core_config_impl&) = delete;

    // The backend a URI names; kvo_exception "ERROR: core_config_impl::uri_to_backend()
    // no backend for URI: <uri>" for an invalid URI or an unknown scheme.
    config::backend create_backend_from_uri(const util::uri& location) const;

    // Only the first call has an effect, even when it fails: sets the default
    // backend, then binds the sections of its "core_config_configuration"
    // record in ascending order of name. A failure leaves with the bindings
    // made so far; a section whose backend could not be made falls back to
    // the default backend.
    void setup(const util::uri& default_uri);

    // The backend bound to a section (a copy sharing its document), or
    // nothing. The caller holds the mutex.
    std::optional<config::backend> backend_for(const std::string& section_name) const;
    std::optional<config::backend> find_backend_by_uri(const util::uri& location) const;
    // Drops the section's binding, and the backends of its URI when no other
    // section is bound to an equal URI.
    void unbind_section(const std::optional<config::backend>& old, const std::string& section_name);
    void remove_backends_for_uri(const util::uri& location);

    template <class T>
    bool has_section() {
        std::lock_guard lock(mutex_);
        config::backend storage = backend_of<T>();
        return config::has_section(storage, std::string(config::config_record_traits<T>::section_name));
    }

    template <class T>
    T load() {
        std::lock_guard lock(mutex_);
        config::backend storage = backend_of<T>();
        return config::load_record<T>(storage);
    }

    template <class T>
    void store(const T& record) {
        std::lock_guard lock(mutex_);
        config::backend storage = backend_of<T>();
        config::store_record(storage, record);
    }

    template <class T>
    void set_section_uri(const util::uri& location) {
        set_section_uri(std::string(config::config_record_traits<T>::section_name), location);
    }

    // Writes every cached XML document that holds changes not yet in its
    // file. Each is tried; a failure throws kvo_exception<> with one line
    // per file that could not be written, naming it and why.
    void write_changed_files();

private:
    struct bound_backend {
        util::uri location;
        config::backend storage;
    };

    template <class T>
    config::backend backend_of() const {
        if (auto bound = backend_for(std::string(config::config_record_traits<T>::section_name))) return *bound;
        return default_backend_;
    }

    void set_section_uri(const std::string& section_name, const util::uri& location);

    std::map<std::string, util::uri> section_uri_map_;
    std::vector<bound_backend> backends_;
    config::backend default_backend_;
    bool set_up_ = false;
    mutable std::recursive_mutex mutex_;
};

}  // namespace kelvora::kvostd::core
