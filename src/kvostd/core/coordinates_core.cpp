/*
 * Keeps three maps in memory (transformations by system pair, positions by system and element,
 * numbers by key), filled from the configuration at construction and written back by save() and
 * the destructor. Position queries pick a stored entry with usable_position() and pass it through
 * transform(), which in turn relies on has_transformation(). These methods call one another while
 * holding the lock, which works only because the mutex is recursive. Storing, transforming and
 * reading a position throw on a null key, while the has_ queries answer false.
 */
#include "kvostd/core/coordinates_core.h"

#include <stdexcept>

#include <fmt/format.h>

#include "kvostd/config/coordinates_core_configuration_v1.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

constexpr const char* coordinates_core_logger = "coordinates_core";

}  // namespace

coordinates_core::coordinates_core(core_config& configuration)
    : core_module_base("coordinates_core"), core_config_(configuration) {
    util::log_debug(coordinates_core_logger, fmt::format("coordinates_core() {}", fmt::ptr(this)));
    // When this throws, the constructor fails and the destructor never runs, so a half-loaded set
    // of maps is not saved over the stored record.
    load();
}

// Saves through the configuration reference, so the core_config must outlive this object.
coordinates_core::~coordinates_core() {
    util::log_debug(coordinates_core_logger, fmt::format("~coordinates_core() {}", fmt::ptr(this)));
    try {
        save();
    } catch (...) {
        util::log(util::log_level::error, coordinates_core_logger,
                  "~coordinates_core() failed to save data: " + util::exception_report());
    }
}

void coordinates_core::load() {
    std::lock_guard lock(mutex_);
    // Loading a section that an XML backend lacks would throw, so a first run without one starts
    // with empty maps instead.
    if (!core_config_.has_section<coordinates_core_configuration_v1>()) return;
    const auto record = core_config_.load<coordinates_core_configuration_v1>();
    // The records go in through the public setters, so the same key checks apply: a null key in
    // the stored data fails the construction, and of two records with one key the later wins.
    for (const auto& entry : record.systems)
        add(entry.src, entry.dst, std::make_unique<util::coordinates_transformer>(entry.matrix));
    for (const auto& entry : record.elements) position_for(entry.key, entry.sys, point_xy{entry.x, entry.y});
    for (const auto& entry : record.scalars) scalar(entry.key, entry.value);
}

void coordinates_core::save() {
    std::lock_guard lock(mutex_);
    coordinates_core_configuration_v1 record;
    for (const auto& [pair, transformer] : transformations_) {
        // An unsolved transformation would come back as the valid zero map.
        if (!transformer || !transformer->valid()) continue;
        record.systems.push_back({pair.first, pair.second, transformer->transformation_matrix()});
    }
    for (const auto& [pair, position] : positions_)
        record.elements.push_back({pair.first, pair.second, position.x, position.y});
    for (const auto& [key, value] : scalars_) record.scalars.push_back({key, value});
    // Still under the lock, so the stored record is one consistent state of the three maps; other
    // threads wait until the store returns.
    core_config_.store(record);
}

void coordinates_core::add(const system_key& src, const system_key& dst,
                           std::unique_ptr<util::coordinates_transformer> transformer) {
    if (src.is_nil()) KVO_THROW(std::runtime_error("add() src scalar_key is null"));
    if (dst.is_nil()) KVO_THROW(std::runtime_error("add() dst scalar_key is null"));
    std::lock_guard lock(mutex_);
    util::log_debug(coordinates_core_logger, fmt::format("add() key: {},{}", src, dst));
    // A new pair gets an empty pointer first, which is filled below; an existing pair keeps its
    // node and its former transformer is destroyed by the assignment.
    const auto [stored, inserted] = transformations_.try_emplace({src, dst});
    if (inserted)
        util::log_debug(coordinates_core_logger, "add() NOT FOUND key");
    else
        util::log_debug(coordinates_core_logger, fmt::format("add() FOUND key: {},{}", src, dst));
    stored->second = std::move(transformer);
}

bool coordinates_core::has_transformation(const system_key& src, const system_key& dst) const {
    if (src.is_nil() || dst.is_nil()) return false;
    if (src == dst) return true;
    std::lock_guard lock(mutex_);
    const auto stored = transformations_.find({src, dst});
    // An entry may hold a null pointer, since add() accepts one, or an unsolved transformer; both
    // count as missing.
    return stored != transformations_.end() && stored->second && stored->second->valid();
}

coordinates_core::point_xy coordinates_core::transform(const system_key& src, const system_key& dst,
                                                       const point_xy& p) const {
    if (src.is_nil()) KVO_THROW(std::runtime_error("transform() src scalar_key is null"));
    if (dst.is_nil()) KVO_THROW(std::runtime_error("transform() dst scalar_key is null"));
    // The identity needs no stored entry, so it is answered before the lock is taken.
    if (src == dst) return p;
    std::lock_guard lock(mutex_);
    // Check and lookup happen under one lock, so no other thread can replace the transformer
    // between them and at() finds the pair.
    if (!has_transformation(src, dst))
        KVO_THROW(util::kvo_exception<>(fmt::format("Missing transformation matrix for src: {}, dst: {}", src, dst)));
    return transformations_.at({src, dst})->transform(p);
}

void coordinates_core::position_for(const element_key& element, const system_key& system, const point_xy& position) {
    if (element.is_nil()) KVO_THROW(std::runtime_error("store position_for() element key is null"));
    if (system.is_nil()) KVO_THROW(std::runtime_error("store position_for() system key is null"));
    std::lock_guard lock(mutex_);
    // The map key is system first, then element, the reverse of the parameter order.
    positions_.insert_or_assign({system, element}, position);
}

const std::pair<const std::pair<system_key, element_key>, coordinates_core::point_xy>*
coordinates_core::usable_position(const element_key& element, const system_key& system) const {
    // By system key first, as the map orders: the first usable entry wins,
    // even when a later one holds the element in the system itself.
    for (const auto& entry : positions_) {
        if (entry.first.second != element) continue;
        // Callers hold the lock while they use this pointer, because it points into positions_ and
        // is valid only until the entry is erased.
        if (entry.first.first == system || has_transformation(entry.first.first, system)) return &entry;
    }
    return nullptr;
}

coordinates_core::point_xy coordinates_core::position_for(const element_key& element,
                                                          const system_key& system) const {
    if (element.is_nil()) KVO_THROW(std::runtime_error("load position_for() element key is null"));
    if (system.is_nil()) KVO_THROW(std::runtime_error("load position_for() system key is null"));
    std::lock_guard lock(mutex_);
    const auto* entry = usable_position(element, system);
    if (!entry) KVO_THROW(std::runtime_error("cannot transform to specified system"));
    // An entry already in the requested system comes back unchanged, as transform() returns the
    // point itself when both systems are equal.
    return transform(entry->first.first, system, entry->second);
}

bool coordinates_core::has_position_for(const element_key& element, const system_key& system) const {
    if (element.is_nil() || system.is_nil()) return false;
    std::lock_guard lock(mutex_);
    return usable_position(element, system) != nullptr;
}

void coordinates_core::remove_position_for(const element_key& element, const system_key& system) {
    std::lock_guard lock(mutex_);
    util::log_debug(coordinates_core_logger,
                    fmt::format("remove_position_for() element_key: {};  system_key: {}:  ", element, system));
    for (auto entry = positions_.begin(); entry != positions_.end();) {
        const auto& [entry_system, entry_element] = entry->first;
        // A null element key removes nothing, because position_for() never stores one. With a null
        // system key, an element stored in A and B loses both entries while other elements keep
        // theirs.
        const bool selected = entry_element == element && (system.is_nil() || entry_system == system);
        if (!selected) {
            ++entry;
            continue;
        }
        // Logged before the erase, since the entry's key and position are references into the node
        // that erase() frees.
        util::log_debug(coordinates_core_logger,
                        fmt::format("remove_position_for() erase: element_key: {};  system_key: {}:  pos: {}, {}",
                                    entry_element, entry_system, entry->second.x, entry->second.y));
        // erase() returns the next entry, so the loop advances here or in the branch above, never
        // both; incrementing the erased iterator would be undefined.
        entry = positions_.erase(entry);
    }
}

void coordinates_core::scalar(const scalar_key& key, const double& value) {
    if (key.is_nil()) KVO_THROW(std::runtime_error("store scalar() scalar_key is null"));
    std::lock_guard lock(mutex_);
    // A second store under the same key overwrites the number.
    scalars_.insert_or_assign(key, value);
}

}  // namespace kelvora::kvostd::core
