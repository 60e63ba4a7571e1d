#pragma once

// The coordinate-system core: the affine transformations between coordinate
// systems, the positions of named elements in them and a few named numbers.
//
// Built from the core configuration, it loads its section
// "coordinates_core_configuration" when the section exists (a malformed
// record, such as a "matrix" without six numbers, fails the construction and
// leaves the file as it was) and stores everything back when destroyed (a
// failed save is logged, never thrown) or asked to. In between, changes live
// in memory.
//
// Transformations are neither chained nor inverted: only a pair stored
// directly, and solved, counts. A position is asked for in a system by
// walking the stored positions by system key first; the first entry of the
// element that is in that system, or that a stored transformation maps into
// it, answers.
//
// Workflows reach the core from several threads: one recursive mutex guards
// the three maps and every public operation holds it.

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/core_config.h"
#include "kvostd/math/point_xy_template.h"
#include "kvostd/util/coordinates_transformer.h"

namespace kelvora::kvostd::core {

class coordinates_core final : public app_framework::core_module_base<coordinates_core> {
public:
    using point_xy = math::point_xy_template<double>;

    explicit coordinates_core(core_config& configuration);
    ~coordinates_core() override;

    // Stores the transformation from src to dst, replacing one stored for
    // the pair. Null keys throw std::runtime_error.
    void add(const system_key& src, const system_key& dst, std::unique_ptr<util::coordinates_transformer> transformer);
    // False for a null key; true for src == dst; else whether a solved
    // transformation is stored for exactly (src, dst).
    bool has_transformation(const system_key& src, const system_key& dst) const;
    // p unchanged when src == dst; kvo_exception "Missing transformation
    // matrix for src: <src>, dst: <dst>" without a transformation.
    point_xy transform(const system_key& src, const system_key& dst, const point_xy& p) const;

    // Stores (replaces) the element's position in the system.
    void position_for(const element_key& element, const system_key& system, const point_xy& position);
    // The element's position in the system; std::runtime_error "cannot
    // transform to specified system" when no stored position qualifies.
    point_xy position_for(const element_key& element, const system_key& system) const;
    bool has_position_for(const element_key& element, const system_key& system) const;
    // Removes the element's entry in the system, or in every system when the
    // system key is null.
    void remove_position_for(const element_key& element, const system_key& system);

    void scalar(const scalar_key& key, const double& value);

    // Stores everything in the core configuration now (the destructor does
    // again); throws what the store throws.
    void save();

private:
    void load();
    // The first stored position of the element that answers for the system.
    const std::pair<const std::pair<system_key, element_key>, point_xy>* usable_position(
        const element_key& element, const system_key& system) const;

    core_config& core_config_;
    std::map<std::pair<system_key, system_key>, std::unique_ptr<util::coordinates_transformer>> transformations_;
    std::map<std::pair<system_key, element_key>, point_xy> positions_;
    std::map<scalar_key, double> scalars_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace kelvora::kvostd::core
