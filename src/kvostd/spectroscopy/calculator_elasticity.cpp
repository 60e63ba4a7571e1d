#include "kvostd/spectroscopy/calculator_elasticity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <limits>
#include <utility>

#include "kvostd/spectroscopy/calculator_to_scalar_minimum.h"
#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/spectroscopy/elasticity_data_window.h"
#include "kvostd/spectroscopy/elasticity_model_fits/dmt_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/hertz_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/jkr_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/pyramidal_regular_four_sided_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/sneddon_cone_fit.h"
#include "kvostd/spectroscopy/find_contact_point.h"
#include "kvostd/util/log.h"
#include "kvostd/util/unit_prefix.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

using fit_result = calculator_elasticity::fit_result;
using model_parameters = calculator_elasticity::model_parameters;
using xy = calculator_elasticity::xy;

constexpr double pi = 3.141592653589793;
// Tolerances this tight never stop the solver early: it runs until no step
// improves the fit, or for 200 iterations.
const e_modul_config::solver_config solver_settings{200, 1e-24, 1e-26, 1e-28};

double tan_degrees(double angle) {
    return std::tan(angle * pi / 180.0);
}

// (4/3) * E / (1 - nu^2), the contact stiffness of the spherical models.
double stiffness(double e_modul, double nu) {
    return 4.0 / 3.0 * e_modul / (1.0 - nu * nu);
}

// Where a fit starts: the contact point of the whole curve and its last
// point, at which the model's force law is inverted for the modulus.
struct start_values {
    double contact_point = 0.0;
    xy last;
};

start_values find_start_values(const std::vector<double>& x, const std::vector<double>& y) {
    start_values start;
    start.contact_point = find_contact_point(x, y).second;
    // Wraps round for an empty curve, which the checked access reports.
    const std::size_t last = y.size() - 1;
    start.last = {tolvo::crt::vector_at(x, last), tolvo::crt::vector_at(y, last)};
    return start;
}

// The points the model's window keeps, copied out of the whole curve.
struct window {
    std::vector<double> x;
    std::vector<double> y;
};

window select_window(const model_parameters& model, const std::vector<double>& x, const std::vector<double>& y) {
    const double begin = model.data_begin_.get_value();
    const double end = model.data_end_.get_value();
    // A curve that never reaches "Data Begin" (a soft sample the ramp
    // indents less than the windows were set for) has no points between the
    // levels; its force window would be the whole curve, baseline and all,
    // which no contact law fits. Its rising part is its contact.
    const bool reaches_begin =
        std::isnan(begin) || y.empty() || *std::max_element(y.begin(), y.end()) >= begin;
    const auto [first, last] = std::abs(end - begin) < std::numeric_limits<double>::epsilon() || !reaches_begin
                                   ? rising_part_range(y)
                                   : force_window_range(y, begin, end);
    if (first >= last) return {};
    const auto from = static_cast<std::ptrdiff_t>(first);
    const auto to = static_cast<std::ptrdiff_t>(last);
    return {std::vector<double>(x.begin() + from, x.begin() + to),
            std::vector<double>(y.begin() + from, y.begin() + to)};
}

// g positions from the first value towards the last, g = n up to 20 values
// and n / 2 beyond; the step divides by g, so the last value is not reached.
std::vector<double> display_grid(const std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n == 0) return {};
    const std::size_t g = n <= 20 ? n : n / 2;
    const double step = (values.back() - values.front()) / static_cast<double>(g);
    std::vector<double> grid(g);
    for (std::size_t i = 0; i < g; ++i) grid[i] = values.front() + static_cast<double>(i) * step;
    return grid;
}

// Model curve of a force law over positions: starts at its smallest force
// (the flat or falling part before contact says nothing) and ends before the
// first force above the largest that was fitted, the last of the window.
void set_force_curve(fit_result& result, std::vector<double> positions, std::vector<double> forces,
                     double last_window_force) {
    if (!forces.empty()) {
        const auto first = std::min_element(forces.begin(), forces.end()) - forces.begin();
        forces.erase(forces.begin(), forces.begin() + first);
        positions.erase(positions.begin(), positions.begin() + first);
    }
    const auto end =
        std::find_if(forces.begin(), forces.end(), [&](double f) { return f > last_window_force; }) - forces.begin();
    forces.resize(static_cast<std::size_t>(end));
    positions.resize(static_cast<std::size_t>(end));
    result.fit_x = std::move(positions);
    result.fit_y = std::move(forces);
}

double last_or_zero(const std::vector<double>& values) {
    return values.empty() ? 0.0 : values.back();
}

fit_result from_fit(const e_modul_config::result& fitted) {
    fit_result result;
    result.e_modul = fitted.e_modul;
    result.contact_point = fitted.contact_point;
    result.converged = fitted.converged;
    return result;
}

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

fit_result no_fit() {
    fit_result result;
    result.e_modul = no_value;
    result.contact_point = no_value;
    return result;
}

// Two parameters need more than two points to be fitted at all.
constexpr std::size_t fewest_points = 3;
// The share of the fitted values' variance that the law must explain. A
// law fitted to a curve of the program's noise explains all but a
// thousandth or so; one that misses the curve (a solver stopped far from
// the minimum, a curve of noise only) explains little or nothing.
constexpr double least_explained_share = 0.5;

// Why a fit is no value, or empty when it is one. A value has a finite,
// positive modulus and a contact point on the curve (between its smallest
// and largest position), comes from at least three points, and its law
// explains at least half the variance of the fitted values: the sum of the
// squared `residuals` (measured minus model, in the unit of `fitted`) is at
// most half the sum of the squared deviations of `fitted` from their mean.
// A solver that ends for want of iterations far from the minimum leaves a
// law that fails this; one that ends near it passes.
std::string why_no_value(const fit_result& result, const std::vector<double>& curve_x,
                         const std::vector<double>& fitted, const std::vector<double>& residuals) {
    if (!std::isfinite(result.e_modul) || !(result.e_modul > 0.0)) return "no positive finite modulus";
    const auto [lowest, highest] = std::minmax_element(curve_x.begin(), curve_x.end());
    if (!std::isfinite(result.contact_point) || result.contact_point < *lowest || result.contact_point > *highest)
        return "contact point off the curve";
    if (fitted.size() < fewest_points) return "fewer than three points to fit";
    double mean = 0.0;
    for (const double v : fitted) mean += v;
    mean /= static_cast<double>(fitted.size());
    double spread = 0.0;
    for (const double v : fitted) spread += (v - mean) * (v - mean);
    double unexplained = 0.0;
    for (const double r : residuals) unexplained += r * r;
    if (!(unexplained <= (1.0 - least_explained_share) * spread)) return "the law does not explain the curve";
    return {};
}

// A fit that is no value gives NaN for both numbers and no model curve, and
// says why in one warning line with the solver's own message.
void keep_only_values(fit_result& result, const e_modul_config::result& fitted, const std::string& model,
                      std::uint64_t key, const std::vector<double>& curve_x, const std::vector<double>& fitted_values,
                      const std::vector<double>& residuals) {
    const std::string why = why_no_value(result, curve_x, fitted_values, residuals);
    if (why.empty()) return;
    util::log(util::log_level::warning, "calculator_elasticity",
              model + " fit of curve " + std::to_string(key) + " gives no value (" + why +
                  "); solver: " + fitted.message);
    result = no_fit();
}

}  // namespace

calculator_elasticity::model_parameters::model_parameters(std::string name, std::string geometry_unit, double geometry)
    : name_(std::move(name)),
      poisson_ratio_(0.5, ""),
      reference_force_(0.0, "N"),
      data_begin_(0.0, "N"),
      data_end_(0.0, "N"),
      geometry_(geometry, std::move(geometry_unit)) {}

calculator_elasticity& calculator_elasticity::shared_properties() {
    static calculator_elasticity instance;
    return instance;
}

calculator_elasticity::calculator_elasticity()
    : model_(std::string("Hertz")),
      enabled_(false),
      hertz_("Hertz", "m", 1e-8),
      sneddon_cone_("Sneddon Cone", "°", 30.0),
      pyramidal_regular_four_sided_("Pyramidal Regular 4-Sided", "°", 30.0),
      dmt_("DMT", "m", 1e-8),
      jkr_("JKR", "m", 1e-8),
      minimum_(std::make_unique<calculator_to_scalar_minimum>()) {
    // A fit depends on the model and on its material and tip; the windows
    // only choose data, and a changed window applies from the next clear.
    connections_.add(model_.value_changed().connect([this](const std::string&) { discard_fits(); }));
    for (model_parameters* model : {&hertz_, &sneddon_cone_, &pyramidal_regular_four_sided_, &dmt_, &jkr_}) {
        connections_.add(model->poisson_ratio_.value_changed().connect([this](double) { discard_fits(); }));
        connections_.add(model->geometry_.value_changed().connect([this](double) { discard_fits(); }));
    }
}

void calculator_elasticity::discard_fits() {
    clear_cache();
    fits_discarded_.emit();
}

tolvo::sigslot_connection calculator_elasticity::connect_fits_discarded(std::function<void()> slot) {
    return fits_discarded_.connect(std::move(slot));
}

calculator_elasticity::~calculator_elasticity() = default;

calculator_elasticity::fit_result calculator_elasticity::fit(const std::vector<double>& x, const std::vector<double>& y,
                                                             std::uint64_t key) {
    if (!enabled_.get_value()) return no_fit();
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(results_mutex_);
        const auto cached = results_.find(key);
        if (cached != results_.end()) return cached->second;
        generation = results_generation_;
    }
    if (x.size() < 2) return no_fit();
    // Forces without positions: no number can be trusted, and none is kept,
    // so the curve is fitted again once it is whole.
    if (x.size() < y.size()) return no_fit();

    fit_result result = fit_selected_model(x, y, key);
    {
        std::lock_guard<std::mutex> lock(results_mutex_);
        if (generation == results_generation_) results_[key] = result;
    }
    return result;
}

void calculator_elasticity::clear_cache() {
    std::lock_guard<std::mutex> lock(results_mutex_);
    results_.clear();
    ++results_generation_;
}

void calculator_elasticity::set_force_range(double force) {
    for (model_parameters* model : {&hertz_, &sneddon_cone_, &pyramidal_regular_four_sided_, &dmt_, &jkr_}) {
        model->reference_force_.set_value(force, true);
        model->data_end_.set_value(0.9 * force, true);
        model->data_begin_.set_value(0.2 * force, true);
    }
}

std::map<std::string, std::vector<std::shared_ptr<calculators_properties>>>
calculator_elasticity::make_model_properties() {
    struct geometry_entry {
        model_parameters* model;
        const char* label;
        util::up::unit_prefix prefix;
    };
    const geometry_entry models[] = {
        {&hertz_, "Tip Radius", util::up::nano},
        {&sneddon_cone_, "Half Angle", util::up::none},
        {&pyramidal_regular_four_sided_, "Half Angle", util::up::none},
        {&dmt_, "Tip Radius", util::up::nano},
        {&jkr_, "Tip Radius", util::up::nano},
    };
    std::map<std::string, std::vector<std::shared_ptr<calculators_properties>>> properties;
    for (const auto& [model, label, prefix] : models) {
        auto& entries = properties[model->name_];
        entries.push_back(make_calculators_property("Poisson's Ratio", model->poisson_ratio_));
        entries.push_back(std::make_shared<calculators_properties_T<double>>(label, &model->geometry_, prefix));
        // Forces from piconewtons to micronewtons: shown in the prefix that
        // fits each, so that the window the fits use reads as it is (fixed
        // to no prefix, 10 nN would read "0 N").
        entries.push_back(
            std::make_shared<calculators_properties_T<double>>("Data Begin", &model->data_begin_, util::up::automatic));
        entries.push_back(
            std::make_shared<calculators_properties_T<double>>("Data End", &model->data_end_, util::up::automatic));
    }
    return properties;
}

calculator_elasticity::fit_result calculator_elasticity::fit_selected_model(const std::vector<double>& x,
                                                                            const std::vector<double>& y,
                                                                            std::uint64_t key) {
    const std::string model = model_.get_value();
    if (model == hertz_.name_) return fit_hertz(x, y, key);
    if (model == sneddon_cone_.name_) return fit_sneddon_cone(x, y, key);
    if (model == pyramidal_regular_four_sided_.name_) return fit_pyramidal_regular_four_sided(x, y, key);
    if (model == dmt_.name_) return fit_dmt(x, y, key);
    if (model == jkr_.name_) return fit_jkr(x, y, key);
    return no_fit();
}

calculator_elasticity::fit_result calculator_elasticity::fit_hertz(const std::vector<double>& curve_x,
                                                                   const std::vector<double>& curve_y,
                                                                   std::uint64_t key) {
    const double nu = hertz_.poisson_ratio_.get_value();
    const double radius = hertz_.geometry_.get_value();
    // F = K * sqrt(R) * d^(3/2) solved for E at one point.
    const auto modulus_at = [&](const xy& p, double c) {
        return p.y * (1.0 - nu * nu) / (4.0 / 3.0 * std::sqrt(radius) * std::pow(p.x - c, 1.5));
    };
    const start_values start = find_start_values(curve_x, curve_y);
    const e_modul_config::coefficients initial{modulus_at(start.last, start.contact_point), start.contact_point};

    auto [x, y] = select_window(hertz_, curve_x, curve_y);
    const e_modul_config::result fitted = hertz_fit(x, y, initial, {nu, radius}, solver_settings);
    fit_result result = from_fit(fitted);

    const double k = stiffness(result.e_modul, nu) * std::sqrt(radius);
    std::vector<double> residuals(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) residuals[i] = y[i] - k * std::pow(x[i] - result.contact_point, 1.5);
    keep_only_values(result, fitted, hertz_.name_, key, curve_x, y, residuals);
    if (std::isnan(result.e_modul)) return result;

    std::vector<double> positions = display_grid(x);
    std::vector<double> forces(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double d = positions[i] - result.contact_point;
        forces[i] = d > 0.0 ? k * std::pow(d, 1.5) : 0.0;
    }
    set_force_curve(result, std::move(positions), std::move(forces), last_or_zero(y));
    return result;
}

calculator_elasticity::fit_result calculator_elasticity::fit_sneddon_cone(const std::vector<double>& curve_x,
                                                                          const std::vector<double>& curve_y,
                                                                          std::uint64_t key) {
    const double nu = sneddon_cone_.poisson_ratio_.get_value();
    const double half_angle = sneddon_cone_.geometry_.get_value();
    // F = (2/pi) * tan(alpha) * E / (1 - nu^2) * d^2 solved for E at one point.
    const auto modulus_at = [&](const xy& p, double c) {
        const double d = p.x - c;
        return p.y * (1.0 - nu * nu) / (2.0 / pi * tan_degrees(half_angle) * d * d);
    };
    const start_values start = find_start_values(curve_x, curve_y);
    const e_modul_config::coefficients initial{modulus_at(start.last, start.contact_point), start.contact_point};

    auto [x, y] = select_window(sneddon_cone_, curve_x, curve_y);
    const e_modul_config::result fitted = sneddon_cone_fit(x, y, initial, {nu, half_angle, pi}, solver_settings);
    fit_result result = from_fit(fitted);

    const double k = 2.0 / pi * tan_degrees(half_angle) * result.e_modul / (1.0 - nu * nu);
    std::vector<double> residuals(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = x[i] - result.contact_point;
        residuals[i] = y[i] - k * d * d;
    }
    keep_only_values(result, fitted, sneddon_cone_.name_, key, curve_x, y, residuals);
    if (std::isnan(result.e_modul)) return result;

    // No clamping below c: the cone's parabola is drawn on both sides, and
    // its vertex is where the curve starts.
    std::vector<double> positions = display_grid(x);
    std::vector<double> forces(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double d = positions[i] - result.contact_point;
        forces[i] = k * d * d;
    }
    set_force_curve(result, std::move(positions), std::move(forces), last_or_zero(y));
    return result;
}

calculator_elasticity::fit_result calculator_elasticity::fit_pyramidal_regular_four_sided(
    const std::vector<double>& curve_x, const std::vector<double>& curve_y, std::uint64_t key) {
    const double nu = pyramidal_regular_four_sided_.poisson_ratio_.get_value();
    const double half_angle = pyramidal_regular_four_sided_.geometry_.get_value();
    // F = (1.4906/2) * tan(alpha) * E / (1 - nu^2) * d^2 solved for E at one
    // point, so that the fit starts where the data are, as the other models do.
    const auto modulus_at = [&](const xy& p, double c) {
        const double d = p.x - c;
        return p.y * (1.0 - nu * nu) / (1.4906 / 2.0 * tan_degrees(half_angle) * d * d);
    };
    const start_values start = find_start_values(curve_x, curve_y);
    const e_modul_config::coefficients initial{modulus_at(start.last, start.contact_point), start.contact_point};

    auto [x, y] = select_window(pyramidal_regular_four_sided_, curve_x, curve_y);
    const e_modul_config::result fitted =
        pyramidal_regular_four_sided_fit(x, y, initial, {nu, half_angle, pi}, solver_settings);
    fit_result result = from_fit(fitted);

    const double k = 1.4906 / 2.0 * tan_degrees(half_angle) * result.e_modul / (1.0 - nu * nu);
    result.fit_y.resize(x.size());
    std::vector<double> residuals(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = x[i] - result.contact_point;
        result.fit_y[i] = k * d * d;
        residuals[i] = y[i] - result.fit_y[i];
    }
    result.fit_x = std::move(x);
    keep_only_values(result, fitted, pyramidal_regular_four_sided_.name_, key, curve_x, y, residuals);
    return result;
}

calculator_elasticity::fit_result calculator_elasticity::fit_dmt(const std::vector<double>& curve_x,
                                                                 const std::vector<double>& curve_y,
                                                                 std::uint64_t key) {
    const double nu = dmt_.poisson_ratio_.get_value();
    const double radius = dmt_.geometry_.get_value();

    // The adhesion of the whole curve, as the minimum calculator reports it;
    // it reads the forces only, so the positions are not copied for it.
    double adhesion = 0.0;
    {
        const data_buffer::data_line_physical x_line{};
        const data_buffer::data_line_physical y_line{curve_y, {}};
        adhesion = minimum_->calculate({&x_line, &y_line, key}).value;
    }
    // The measured adhesion is DMT's pull-off force A = 2 pi R W itself, the
    // force by which the contact pulls the tip in (W the work of adhesion);
    // the fit takes it as R * w with w = 2 pi W = A / R.
    const double offset = adhesion;
    // F = K * sqrt(R) * d^(3/2) - A solved for E at one point.
    const auto modulus_at = [&](const xy& p, double c) {
        return (p.y + offset) * (1.0 - nu * nu) / (4.0 / 3.0 * std::sqrt(radius) * std::pow(p.x - c, 1.5));
    };
    const start_values start = find_start_values(curve_x, curve_y);
    const e_modul_config::coefficients initial{modulus_at(start.last, start.contact_point), start.contact_point};

    auto [x, y] = select_window(dmt_, curve_x, curve_y);
    const e_modul_config::result fitted = dmt_fit(x, y, adhesion / radius, initial, {nu, radius}, solver_settings);
    fit_result result = from_fit(fitted);

    const double k = stiffness(result.e_modul, nu) * std::sqrt(radius);
    std::vector<double> residuals(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        residuals[i] = y[i] - (k * std::pow(x[i] - result.contact_point, 1.5) - offset);
    keep_only_values(result, fitted, dmt_.name_, key, curve_x, y, residuals);
    if (std::isnan(result.e_modul)) return result;

    std::vector<double> positions = display_grid(x);
    std::vector<double> forces(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double d = std::max(positions[i] - result.contact_point, 0.0);
        forces[i] = k * std::pow(d, 1.5) - offset;
    }
    set_force_curve(result, std::move(positions), std::move(forces), last_or_zero(y));
    return result;
}

calculator_elasticity::fit_result calculator_elasticity::fit_jkr(const std::vector<double>& curve_x,
                                                                 const std::vector<double>& curve_y,
                                                                 std::uint64_t key) {
    const double nu = jkr_.poisson_ratio_.get_value();
    const double radius = jkr_.geometry_.get_value();
    // The start modulus comes from the Hertz law: the adhesion correction
    // matters little at the largest force.
    const auto modulus_at = [&](const xy& p, double c) {
        return p.y * (1.0 - nu * nu) / (4.0 / 3.0 * std::sqrt(radius) * std::pow(p.x - c, 1.5));
    };
    const start_values start = find_start_values(curve_x, curve_y);
    const double adhesion = -*std::min_element(curve_y.begin(), curve_y.end());
    const e_modul_config::coefficients initial{modulus_at(start.last, start.contact_point), start.contact_point};

    auto [x, y] = select_window(jkr_, curve_x, curve_y);
    const e_modul_config::result fitted = jkr_fit(x, y, initial, {nu, radius, adhesion}, solver_settings);
    fit_result result = from_fit(fitted);

    // The JKR law gives the indentation of a force: the residuals, as the
    // fit's, are positions, and the model curve runs over the window's forces.
    const double k = stiffness(result.e_modul, nu);
    const auto position_at = [&](double force) {
        const double root_sum = std::sqrt(force + adhesion) + std::sqrt(adhesion);
        const double a = std::pow(radius / k * root_sum * root_sum, 1.0 / 3.0);
        return result.contact_point + a * a / radius - 4.0 / 3.0 * std::sqrt(a * adhesion / (k * radius));
    };
    std::vector<double> residuals(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) residuals[i] = x[i] - position_at(y[i]);
    keep_only_values(result, fitted, jkr_.name_, key, curve_x, x, residuals);
    if (std::isnan(result.e_modul)) return result;

    std::vector<double> forces = display_grid(y);
    std::vector<double> positions(forces.size());
    for (std::size_t i = 0; i < forces.size(); ++i) positions[i] = position_at(forces[i]);
    result.fit_x = std::move(positions);
    result.fit_y = std::move(forces);
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy
