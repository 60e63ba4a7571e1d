#pragma once

// One cantilever of the controller software's cantilever list, as the cores
// keep and select it. Numbers are in the list's own units and start at 0.
//
// Two records are equal when identifier, texts and shape are equal and every
// number is equal within one double epsilon (two NaNs counting as equal), so
// that a record read back from the controller does not count as a change.

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

#include "kvostd/math/almost_equal.h"

namespace kelvora::kvostd::controller {

struct cantilever_type {
    enum class shape_type : std::int32_t { shape_0 = 0, shape_1 = 1, shape_2 = 2 };

    boost::uuids::uuid uuid = boost::uuids::nil_uuid();
    std::string name;
    std::string manufacturer;
    double spring_constant_ = 0.0;
    double length_ = 0.0;
    double width_ = 0.0;
    shape_type shape_ = shape_type::shape_0;
    double tip_half_angle_ = 0.0;
    double tip_radius_ = 0.0;
    double resonance_frequency_air_ = 0.0;
    double q_factor_air_ = 0.0;
    double resonance_frequency_liquid_ = 0.0;
    double q_factor_liquid_ = 0.0;
    double resonance_frequency_vacuum_ = 0.0;
    double q_factor_vacuum_ = 0.0;

    friend bool operator==(const cantilever_type& a, const cantilever_type& b) {
        constexpr double tolerance = 2.220446049250313e-16;
        const auto same = [](double x, double y) { return math::almost_equal(x, y, tolerance); };
        return a.uuid == b.uuid && a.name == b.name && a.manufacturer == b.manufacturer && a.shape_ == b.shape_ &&
               same(a.spring_constant_, b.spring_constant_) && same(a.length_, b.length_) &&
               same(a.width_, b.width_) && same(a.tip_half_angle_, b.tip_half_angle_) &&
               same(a.tip_radius_, b.tip_radius_) &&
               same(a.resonance_frequency_air_, b.resonance_frequency_air_) &&
               same(a.q_factor_air_, b.q_factor_air_) &&
               same(a.resonance_frequency_liquid_, b.resonance_frequency_liquid_) &&
               same(a.q_factor_liquid_, b.q_factor_liquid_) &&
               same(a.resonance_frequency_vacuum_, b.resonance_frequency_vacuum_) &&
               same(a.q_factor_vacuum_, b.q_factor_vacuum_);
    }
};

}  // namespace kelvora::kvostd::controller
