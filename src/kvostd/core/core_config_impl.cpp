/*
 * Resolves configuration sections to storage in two steps: a section name gives a URI through
 * section_uri_map_, and the URI gives a backend through backends_. Set-up fills both from a record
 * in the default backend, and rebinding a section edits both. The methods call one another while
 * they hold mutex_, which works because it is recursive.
 */
#include "kvostd/core/core_config_impl.h"

#include <algorithm>
#include <exception>
#include <string>

#include "kvostd/config/core_config_configuration_v1.h"
#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvostd::core {

config::backend core_config_impl::create_backend_from_uri(const util::uri& location) const {
    if (auto storage = config::make_backend(location)) return std::move(*storage);
    KVO_THROW(util::kvo_exception<>("ERROR: core_config_impl::uri_to_backend() no backend for URI: " +
                                    location.to_string()));
}

void core_config_impl::setup(const util::uri& default_uri) {
    std::lock_guard lock(mutex_);
    if (set_up_) return;
    // First, so that a failing set-up is not repeated.
    set_up_ = true;
    default_backend_ = create_backend_from_uri(default_uri);
    using record_type = core_config_configuration_v1;
    // Without this record no section gets bound, so lookups find nothing and the default backend
    // serves them.
    if (!config::has_section(default_backend_,
                             std::string(config::config_record_traits<record_type>::section_name)))
        return;
    const record_type bindings = config::load_record<record_type>(default_backend_);
    for (const auto& [section_name, location] : bindings.section_uri_map) {
        // The URI is bound before its backend is made. If the making throws, the map names a URI
        // that backends_ lacks, and the lookup by URI comes back empty.
        section_uri_map_.insert_or_assign(section_name, location);
        backends_.push_back({location, create_backend_from_uri(location)});
    }
}

std::optional<config::backend> core_config_impl::backend_for(const std::string& section_name) const {
    const auto bound = section_uri_map_.find(section_name);
    if (bound == section_uri_map_.end()) return std::nullopt;
    return find_backend_by_uri(bound->second);
}

std::optional<config::backend> core_config_impl::find_backend_by_uri(const util::uri& location) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : backends_)
        if (entry.location == location) return entry.storage;
    return std::nullopt;
}

void core_config_impl::unbind_section(const std::optional<config::backend>& old, const std::string& section_name) {
    std::lock_guard lock(mutex_);
    if (!old || section_name.empty()) return;
    const auto bound = section_uri_map_.find(section_name);
    if (bound == section_uri_map_.end()) return;
    // The old backend was found through this binding, so its URI is this one.
    const util::uri old_location = bound->second;
    // Erasing destroys the map node, so the URI had to be copied out first; the iterator is dead
    // from here on.
    section_uri_map_.erase(bound);
    // With sections A and B both on URI U, unbinding A still finds B's entry and keeps the
    // backend; unbinding B after that finds none and drops it.
    const bool shared = std::any_of(section_uri_map_.begin(), section_uri_map_.end(),
                                    [&](const auto& entry) { return entry.second == old_location; });
    if (!shared) remove_backends_for_uri(old_location);
}

void core_config_impl::remove_backends_for_uri(const util::uri& location) {
    std::lock_guard lock(mutex_);
    // Set-up adds an entry per section even when URIs are equal, so more than one entry can match.
    std::erase_if(backends_, [&](const bound_backend& entry) { return entry.location == location; });
}

void core_config_impl::write_changed_files() {
    std::lock_guard lock(mutex_);
    std::string failures;
    const auto write = [&failures](const config::backend& storage) {
        // Index 1 is the XML alternative; for another kind the std::get below would throw.
        if (storage.index() != 1) return;
        const auto& impl = std::get<config::backend_xml>(storage).impl();
        if (!impl) return;
        try {
            impl->write_changes();
        } catch (const std::exception& e) {
            // The newline goes in front of each message but the first, so two failures give two
            // lines and no trailing break.
            failures += (failures.empty() ? "" : "\n") + std::string(e.what());
        }
    };
    write(default_backend_);
    for (const auto& entry : backends_) write(entry.storage);
    if (!failures.empty()) KVO_THROW(util::kvo_exception<>(failures));
}

void core_config_impl::set_section_uri(const std::string& section_name, const util::uri& location) {
    std::lock_guard lock(mutex_);
    {
        // The copy must go before the list drops the last other one, or a
        // changed document would outlive its unbinding.
        const std::optional<config::backend> old = backend_for(section_name);
        unbind_section(old, section_name);
    }
    // Unbinding may just have dropped the entry for this very URI: moving the only section on U to
    // U again makes a new backend here. If another section is on U, its entry is reused. The map
    // is updated last, so when no backend can be made the section stays unbound and falls to the
    // default backend.
    if (!find_backend_by_uri(location)) backends_.push_back({location, create_backend_from_uri(location)});
    section_uri_map_.insert_or_assign(section_name, location);
}

}  // namespace kelvora::kvostd::core
