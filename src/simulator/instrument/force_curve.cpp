/*
 * Solves, for each sample of base travel, the balance between Hertz contact and cantilever
 * bending. forward_turn() settles how far the approach goes; make_force_curve() samples that way,
 * holds the turn through the pause, then follows the tip back until adhesion lets go. Contact on
 * the way in begins where travel exceeds start_gap.
 */
#include "simulator/instrument/force_curve.h"

#include <algorithm>
#include <cmath>

namespace kelvora::simulator::instrument {

namespace {

// The factor a of Hertz's law F = a * delta^1.5.
double hertz_factor(const contact_site& site) {
    const double nu = site.poisson_ratio;
    // Zero stands for no contact stiffness; a Poisson ratio of 1 or more in size would make the
    // divisor below zero or negative.
    if (site.youngs_modulus <= 0.0 || site.tip_radius <= 0.0 || nu * nu >= 1.0) return 0.0;
    return 4.0 / 3.0 * site.youngs_modulus / (1.0 - nu * nu) * std::sqrt(site.tip_radius);
}

// The indentation at which Hertz's force minus `pull` balances the
// cantilever's bending at `reach` (travel beyond the start gap):
// a * delta^1.5 - pull = k * (reach - delta). The left side grows and the
// right side falls with delta, so bisection finds the one root.
double balanced_indentation(double a, double k, double pull, double reach) {
    double low = 0.0;
    // At this indentation the bending side equals -pull, which the Hertz side can't fall below, so
    // the root lies between the two bounds. The division needs k above zero, which callers check
    // first.
    double high = std::max(0.0, reach + pull / k);
    // Without contact stiffness the balance is linear and this bound is its exact solution.
    if (a <= 0.0) return high;
    // Eighty halvings go beyond the precision of a double, so no tolerance has to suit the scale
    // of the input.
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (low + high);
        if (a * std::pow(mid, 1.5) - pull > k * (reach - mid)) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return 0.5 * (low + high);
}

double contact_force(double a, double k, double pull, double reach) {
    const double delta = balanced_indentation(a, k, pull, reach);
    return a * std::pow(delta, 1.5) - pull;
}

std::vector<double> spread(double from, double to, int points) {
    std::vector<double> v(static_cast<std::size_t>(std::max(0, points)));
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A single sample takes the end position, which also avoids dividing by zero; five points
        // from 0 to 4 give 0, 1, 2, 3, 4.
        v[i] = v.size() == 1 ? to : from + (to - from) * static_cast<double>(i) / static_cast<double>(v.size() - 1);
    }
    return v;
}

}  // namespace

ramp_turn forward_turn(const ramp_plan& plan, const contact_site& site) {
    const double a = hertz_factor(site);
    const double k = site.spring_constant;
    const double full = std::abs(plan.forward_range);
    double turn = full;
    if (plan.stop_force && *plan.stop_force > 0.0 && a > 0.0 && k > 0.0) {
        const double f = *plan.stop_force;
        // Travel at the stop force is gap plus indentation plus bending: gap 1, f 8, a 1 and k 2
        // give 1 + 4 + 4 = 9.
        const double reach = plan.start_gap + std::pow(f / a, 2.0 / 3.0) + f / k;
        turn = std::min(full, reach);
    }
    const double reach = turn - plan.start_gap;
    return {turn, reach > 0.0 && k > 0.0 ? contact_force(a, k, 0.0, reach) : 0.0};
}

force_curve make_force_curve(const ramp_plan& plan, const contact_site& site) {
    const double a = hertz_factor(site);
    const double k = site.spring_constant;
    const ramp_turn turn = forward_turn(plan, site);
    force_curve curve;

    curve.forward.travel = spread(0.0, turn.travel, plan.forward_points);
    for (double s : curve.forward.travel) {
        const double reach = s - plan.start_gap;
        curve.forward.deflection.push_back(reach > 0.0 && k > 0.0 ? contact_force(a, k, 0.0, reach) / k : 0.0);
    }
    const double turn_deflection = curve.forward.deflection.empty() ? turn.force / k : curve.forward.deflection.back();
    curve.forward_pause.travel.assign(static_cast<std::size_t>(std::max(0, plan.forward_pause_points)), turn.travel);
    curve.forward_pause.deflection.assign(curve.forward_pause.travel.size(), turn_deflection);

    curve.backward.travel = spread(turn.travel, turn.travel - std::abs(plan.backward_range), plan.backward_points);
    // In contact from the turn on (when the forward ramp touched) until pull-off.
    bool attached = turn.travel > plan.start_gap;
    for (double s : curve.backward.travel) {
        double force = 0.0;
        if (attached && k > 0.0) {
            const double reach = s - plan.start_gap;
            // Here the indentation has shrunk to zero and the force to -adhesion; with adhesion 2
            // and k 4 that is a reach of -0.5. Clearing the flag keeps later samples at zero
            // force.
            if (reach <= -site.adhesion / k) {
                attached = false;
            } else {
                force = contact_force(a, k, site.adhesion, reach);
            }
        }
        curve.backward.deflection.push_back(force / (k > 0.0 ? k : 1.0));
    }
    const double end_travel = curve.backward.travel.empty() ? turn.travel : curve.backward.travel.back();
    const double end_deflection =
        curve.backward.deflection.empty() ? turn_deflection : curve.backward.deflection.back();
    curve.backward_pause.travel.assign(static_cast<std::size_t>(std::max(0, plan.backward_pause_points)), end_travel);
    curve.backward_pause.deflection.assign(curve.backward_pause.travel.size(), end_deflection);
    return curve;
}

}  // namespace kelvora::simulator::instrument
