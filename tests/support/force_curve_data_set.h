#pragma once

// Force curves written into a data set the way the measurement's reader
// writes them, for tests that run curves through the real analysis chain
// (XY provider, scalar provider, plots), and the process-wide settings those
// tests switch: the elasticity calculator and the tilt correction.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/calculators_properties.h"
#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/unit.h"
#include "support/synthetic_force_curves.h"

namespace ozu_test {

// A line of values as the data set holds it: raw samples spanning the
// scaling [min, max] of the values, so that the smallest value comes back
// exactly.
struct encoded_line {
    std::vector<std::int32_t> raw;
    kelvora::kvostd::spectroscopy::data_buffer::physical_type scaling;
};

inline encoded_line encode(const std::vector<double>& values, std::int32_t unit_kind) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    encoded_line line;
    line.scaling = {*low, *high - *low, kelvora::kvostd::util::unit{unit_kind}};
    for (const double v : values) {
        const double fraction = line.scaling.range_ > 0.0 ? (v - *low) / line.scaling.range_ : 0.0;
        line.raw.push_back(static_cast<std::int32_t>(std::llround(fraction * 4294967295.0) - 2147483648LL));
    }
    return line;
}

// Writes a phase of a line: the force first, then the position, each
// announced when `notify` is set, so that the XY provider publishes the
// curve as changed. The curve is given from the free cantilever into the
// sample; the backward phase stores it in the time order of a retract, as a
// measurement does, and the XY provider turns it round again.
inline void write_curve(kelvora::kvostd::spectroscopy::data_set& set, std::uint64_t line,
                        kelvora::kvostd::spectroscopy::data_set::phase p, const force_curve& curve, bool notify) {
    using kelvora::kvostd::spectroscopy::data_set;
    using kelvora::kvostd::util::unit;
    std::vector<double> forces = curve.y;
    std::vector<double> positions = curve.x;
    if (p == data_set::phase::backward) {
        std::reverse(forces.begin(), forces.end());
        std::reverse(positions.begin(), positions.end());
    }
    const encoded_line force = encode(forces, unit::newton);
    const encoded_line position = encode(positions, unit::meter);
    set.set_raw_line(line, p, data_set::signal::deflection, force.raw, false);
    set.set_line_scaling(line, p, data_set::signal::deflection, force.scaling, notify);
    set.set_raw_line(line, p, data_set::signal::z_position, position.raw, false);
    set.set_line_scaling(line, p, data_set::signal::z_position, position.scaling, notify);
}

// The process-wide elasticity calculator: enabled with the Hertz model (of
// that tip radius, when given) and an empty cache for the test, back to
// disabled, the calculator's own radius and empty afterwards.
class elasticity_enabled {
public:
    explicit elasticity_enabled(bool enabled = true, std::optional<double> tip_radius = std::nullopt)
        : tip_radius_(tip_radius) {
        auto& elasticity = kelvora::kvostd::spectroscopy::calculator_elasticity::shared_properties();
        elasticity.model_.set_value("Hertz", false);
        if (tip_radius_) elasticity.hertz_.geometry_.set_value(*tip_radius_, true);
        elasticity.enabled_.set_value(enabled, true);
        elasticity.clear_cache();
    }
    elasticity_enabled(const elasticity_enabled&) = delete;
    elasticity_enabled& operator=(const elasticity_enabled&) = delete;
    ~elasticity_enabled() {
        auto& elasticity = kelvora::kvostd::spectroscopy::calculator_elasticity::shared_properties();
        elasticity.enabled_.set_value(false, true);
        if (tip_radius_) elasticity.hertz_.geometry_.set_value(default_tip_radius, true);
        elasticity.clear_cache();
    }

    // The calculator's own.
    static constexpr double default_tip_radius = 1e-8;

private:
    std::optional<double> tip_radius_;
};

// Forces then reach the calculators as written.
inline void disable_tilt_correction(kelvora::kvostd::spectroscopy::data_provider_xy& xy) {
    using kelvora::kvostd::spectroscopy::calculators_properties_T;
    for (const auto& entry : xy.calculator_properties()) {
        if (entry->name_ != "Tilt Correction") continue;
        auto* setting = dynamic_cast<calculators_properties_T<bool>*>(entry.get());
        ASSERT_NE(setting, nullptr);
        setting->property_->set_value(false, true);
        return;
    }
    FAIL() << "no tilt correction setting";
}

}  // namespace ozu_test
