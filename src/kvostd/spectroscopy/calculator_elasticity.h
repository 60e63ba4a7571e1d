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
//      that the model's force law gives at the last point (all but the
//      pyramid, whose fit chooses its own start);
//   3. cuts the curve to the model's data window: its force window ("Data
//      Begin", "Data End"), or the rising part of the curve while the two
//      are equal (see elasticity_data_window.h);
//   4. fits the model (elasticity_model_fits) with 200 iterations at most;
//   5. computes a model curve for display over the window, on at most half
//      its points once it holds more than 20.
// Units of the model parameters: Poisson's ratio without unit, tip radius in
// m, half angle in degrees.
//
// What `fit` returns:
//   - all zeros (both numbers 0, empty curve) while disabled, for a curve of
//     fewer than two points and for a model name that matches no model;
//   - NaN for E and c with an empty curve when x holds fewer positions than
//     y has forces;
//   - otherwise the fit, which may carry non-finite numbers when the curve
//     cannot support one (no convergence leaves the solver's last values; an
//     empty window leaves the start values and an empty model curve).
// Fits, zeros of an unknown model included, are kept per curve key until the
// cache is cleared; the first two cases above are not kept. A key once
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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculators_properties.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"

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
    };

    struct xy {
        double x = 0.0;
        double y = 0.0;
    };

    static calculator_elasticity& shared_properties();

    fit_result fit(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);

    void clear_cache();

    // Derives every model's windows from the largest force F of a curve:
    // reference force F, "Data Begin" 0.2 * F, "Data End" 0.9 * F, each
    // change signalled. Keeps the cache.
    void set_force_range(double force);

    // Per model name: "Poisson's Ratio", then "Tip Radius" (shown in nm) or
    // "Half Angle", then "Data Begin" and "Data End". The entries point to
    // this instance's properties.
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

    fit_result fit_selected_model(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);
    fit_result fit_hertz(const std::vector<double>& x, const std::vector<double>& y);
    fit_result fit_sneddon_cone(const std::vector<double>& x, const std::vector<double>& y);
    fit_result fit_pyramidal_regular_four_sided(const std::vector<double>& x, const std::vector<double>& y);
    fit_result fit_dmt(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key);
    fit_result fit_jkr(const std::vector<double>& x, const std::vector<double>& y);

    std::mutex results_mutex_;
    std::map<std::uint64_t, fit_result> results_;
    // Counts clears, so that a fit that started before one does not bring
    // back a result the clear removed.
    std::uint64_t results_generation_ = 0;

    std::unique_ptr<calculator_to_scalar_minimum> minimum_;

    // Last, so that the slots are gone before anything they touch.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvostd::spectroscopy
