#pragma once

// Young's modulus E (Pa) and contact point c (m) of one force curve, from the
// contact model the user selected, with a fit cache per curve.
//
// A curve is positions x (m, growing towards and into the sample) and forces
// y (N). For the selected model ("Hertz", "Sneddon Cone", "Pyramidal Regular
// 4-Sided", "DMT" or "JKR", compared exactly) `fit`
//   1. takes the adhesion A = minus the smallest force of the whole curve
//      (DMT, JKR);
//   2. starts from the contact point of `find_contact_point` and the modulus
//      that the model's force law gives at the last point;
//   3. cuts the curve to the model's data window: its force window ("Data
//      Begin", "Data End"), or the rising part of the curve while the two
//      are equal or when no force of the curve reaches "Data Begin" (see
//      elasticity_data_window.h);
//   4. fits the model (elasticity_model_fits) with 200 iterations at most;
//   5. computes a model curve for display over the window, on at most half
//      its points once it holds more than 20.
// Units of the model parameters: Poisson's ratio without unit, tip radius in
// m, half angle in degrees.
//
// What `fit` returns:
//   - NaN for E and c with an empty model curve ("no value") while disabled,
//     for a curve of fewer than two points, when x holds fewer positions than
//     y has forces, for a model name that matches no model, and for a fit
//     that is no value;
//   - otherwise the fit with its model curve.
// A fit is a value when its modulus is finite and positive, its contact
// point lies between the curve's smallest and largest position, at least
// three points were fitted and the law explains at least half the variance
// of the fitted forces (for JKR, whose residuals are positions, of the
// fitted positions): the squared residuals sum to at most half the squared
// deviations from the mean. A solver that ran out of iterations far from
// the minimum fails the last test, one that ends near it passes. A fit that is no value is logged as one warning line
// under "calculator_elasticity" naming the model, the curve key, the reason
// and the solver's message.
//
// DMT's offset is the measured adhesion A (minus the curve's smallest
// force) itself, the pull-off force 2 pi R W of the DMT theory.
//
// Fits, also those that are no value and the result of an unknown model,
// are kept per curve key until the cache is cleared; the first three cases
// above are not kept. A key once
// fitted answers from the cache whatever curve comes with it. The model
// selection and each model's Poisson's ratio and geometry clear the cache
// when they change; the data windows, the reference force and `enabled_` do
// not. An empty y throws std::out_of_range "invalid vector<T> subscript"
// from the start-value step; nothing is cached then.
//
// One process-wide instance, reached through `shared_properties`. The
// properties have their own locks and may be changed from any thread; the
// cache has a lock of the instance, held for lookup, insert and clear, never
// during a fit. A clear that happens while a fit runs wins: that fit's result
// is returned but not kept.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculators_properties.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_to_scalar_minimum;

class calculator_elasticity : util::non_copyable {
public:
    // The settings of one contact model.
    struct model_parameters {
        model_parameters(std::string name, std::string geometry_unit, double geometry);

        std::string name_;
        double_calculator_property poisson_ratio_;
        // The force the windows were last derived from (N); not shown.
        double_calculator_property reference_force_;
        double_calculator_property data_begin_;
        double_calculator_property data_end_;
        // Tip radius (m) of the spherical models, half angle (degrees) of
        // the cone and the pyramid.
        double_calculator_property geometry_;
    };

    struct fit_result {
        double e_modul = 0.0;
        double contact_point = 0.0;
        std::vector<double> fit_x;
        std::vector<double> fit_y;
        // Whether the solver ended by its convergence tests (not for want
        // of iterations, nor unable to take a step).
        bool converged = false;
    };

    struct xy {
        double x = 0.0;
        double y = 0.0;
    };

    static calculator_elasticity& shared_properties();

    fit_result fit(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);

    void clear_cache();

    // Calls `slot` whenever a change of a setting that fits depend on (the
    // model, a Poisson's ratio, a tip radius or half angle) has discarded
    // the kept fits: on the changing thread, after the cache was cleared.
    // Every value computed before is then one of other settings.
    tolvo::sigslot_connection connect_fits_discarded(std::function<void()> slot);

    // Derives every model's windows from the largest force F of a curve:
    // reference force F, "Data Begin" 0.2 * F, "Data End" 0.9 * F, each
    // change signalled. Keeps the cache.
    void set_force_range(double force);

    // Per model name: "Poisson's Ratio", then "Tip Radius" (shown in nm) or
    // "Half Angle", then "Data Begin" and "Data End" (each shown in the
    // prefix its value takes). The entries point to this instance's
    // properties.
    std::map<std::string, std::vector<std::shared_ptr<calculators_properties>>> make_model_properties();

    util::sci_property_base<util::sci_property_element_value<std::string>> model_;
    util::sci_property_base<util::sci_property_element_value<bool>> enabled_;

    model_parameters hertz_;
    model_parameters sneddon_cone_;
    model_parameters pyramidal_regular_four_sided_;
    model_parameters dmt_;
    model_parameters jkr_;

private:
    calculator_elasticity();
    ~calculator_elasticity();

    // After a change of a setting the fits depend on.
    void discard_fits();
    fit_result fit_selected_model(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);
    fit_result fit_hertz(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);
    fit_result fit_sneddon_cone(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);
    fit_result fit_pyramidal_regular_four_sided(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);
    fit_result fit_dmt(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);
    fit_result fit_jkr(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);

    std::mutex results_mutex_;
    std::map<std::uint64_t, fit_result> results_;
    // Counts clears, so that a fit that started before one does not bring
    // back a result the clear removed.
    std::uint64_t results_generation_ = 0;

    std::unique_ptr<calculator_to_scalar_minimum> minimum_;

    tolvo::sigslot_unorderedslots::signal<void()> fits_discarded_;

    // Last, so that the slots are gone before anything they touch.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvostd::spectroscopy
