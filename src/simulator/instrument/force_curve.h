#pragma once

// The noiseless force-distance curve of one spectroscopy point.
//
// The z piezo moves the cantilever's base towards the sample by `travel`
// (m) from the ramp's start, where the tip hangs `start_gap` above the
// surface. Out of contact the cantilever is straight. In contact the tip
// indents the sample by delta and the force is Hertz's for a sphere:
//     F = 4/3 * E / (1 - nu^2) * sqrt(R) * delta^1.5,
// balanced by the cantilever's bending F = k * d, with
//     travel = start_gap + delta + d.
// On the way back the sample pulls with its adhesion A while in contact,
// F = Hertz - A, and lets go where F reaches -A (delta 0); after that the
// cantilever is straight again.
//
// The forward ramp covers `forward_range`, or with a stop force the shorter
// way to where the force first reaches it; its samples spread evenly over
// the way it covers. The backward ramp starts where the forward one turned
// and covers `backward_range`. The pauses hold the turning and the end
// positions. Deflections are true ones in metres (positive: bent away from
// the sample by a repulsive force); travel in metres.

#include <optional>
#include <vector>

namespace kelvora::simulator::instrument {

struct contact_site {
    double youngs_modulus = 0.0;  // Pa
    double poisson_ratio = 0.0;
    double adhesion = 0.0;         // N
    double tip_radius = 0.0;       // m
    double spring_constant = 0.0;  // N/m, the cantilever's true one
};

struct ramp_plan {
    double start_gap = 0.0;      // m
    double forward_range = 0.0;  // m
    int forward_points = 0;
    std::optional<double> stop_force;  // N
    double backward_range = 0.0;       // m
    int backward_points = 0;
    int forward_pause_points = 0;
    int backward_pause_points = 0;
};

struct curve_segment {
    std::vector<double> travel;      // m
    std::vector<double> deflection;  // m
};

struct force_curve {
    curve_segment forward;
    curve_segment forward_pause;
    curve_segment backward;
    curve_segment backward_pause;
};

force_curve make_force_curve(const ramp_plan& plan, const contact_site& site);

// Where the forward ramp turns (m of travel) and the force there (N).
struct ramp_turn {
    double travel = 0.0;
    double force = 0.0;
};
ramp_turn forward_turn(const ramp_plan& plan, const contact_site& site);

}  // namespace kelvora::simulator::instrument
