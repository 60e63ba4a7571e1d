#pragma once

// The cost of a whole force curve for the solver: one residual per point of
// a contact model's force law, with E and c as one parameter block of two
// values (E first), in the solver units of fit_solver.h.
//
// One block of two rather than two blocks of one: the solver then copies
// each point's derivatives into its dense jacobian as one row instead of
// element by element, and solves and sums exactly as it would for two
// blocks, so the results are the same to the last bit.
//
// One cost function in place of one per point spares the solver its
// bookkeeping per residual block, which costs more than the force law on
// curves of hundreds of points. The arithmetic is that of automatic
// differentiation of the law applied point by point: the residuals alone
// come from the law on plain doubles, residuals with derivatives from the
// law on dual numbers (ceres::Jet), so each residual and derivative is what
// a per-point automatically differentiated block gives. Only what depends on
// the parameters alone is computed once per evaluation instead of once per
// point, with the same operations and so the same values.
//
// A law provides, for T double and ceres::Jet<double, 2>,
//     auto of_parameters(const T& e_modul, const T& contact_point) const;
//     T at(const <that result>&, double x, double y) const;
// the first in SI units (Pa, m), the second the residual of the point
// (x, y) in SI units of `residual_unit`. The cost function calls instead,
// for V double and value_pair (two points at once),
//     V residual(const parameter_part<double>&, V x, V y, double inverse_unit) const;
//     void residual_and_derivatives(const parameter_part<jet>&, V x, V y, double inverse_unit,
//                                   V& r, V& d_e, V& d_c) const;
// which do per point exactly the operations `at` does on doubles and on
// dual numbers, spelled out: the residual in units of `residual_unit`, its
// derivatives by E and c in solver units. Both multiply by the inverse of
// the unit. ceres::Jet does so too; for plain doubles, which `at` divides,
// it is the same operation, as the unit is a power of two, whose inverse is
// exact and scales without rounding.
//
// A law whose residual needs a value of the measured point alone (JKR's
// contact-radius factor of the force) may also provide
//     double of_point(double y) const;
// which its `at` applies to y first. The cost function then computes it
// once per point when it is built, with the same operations, and hands it
// to `residual` and `residual_and_derivatives` in place of y.
//
// Keeps pointers to the positions and forces, which must outlive it; holds
// nothing that changes between evaluations, so the solver may call it from
// any thread.

#include <ceres/cost_function.h>
#include <ceres/jet.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/solver_units.h"
#include "kvostd/spectroscopy/elasticity_model_fits/value_pair.h"

namespace kelvora::kvostd::spectroscopy::fit_solver {

using jet = ceres::Jet<double, 2>;

template <class Law>
class curve_cost_function final : public ceres::CostFunction {
public:
    curve_cost_function(const std::vector<double>& x, const std::vector<double>& y, Law law, double residual_unit)
        : x_(x.data()), y_(y.data()), law_(law), inverse_unit_(1.0 / residual_unit) {
        int exponent = 0;
        if (!(std::frexp(residual_unit, &exponent) == 0.5)) {
            throw std::invalid_argument("curve_cost_function: the residual unit must be a power of two");
        }
        if constexpr (requires { law.of_point(0.0); }) {
            point_parts_.resize(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) point_parts_[i] = law.of_point(y[i]);
            y_ = point_parts_.data();
        }
        set_num_residuals(static_cast<int>(x.size()));
        mutable_parameter_block_sizes()->assign({2});
    }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const double e_modul = parameters[0][0];
        const double contact_point = parameters[0][1];
        const auto n = static_cast<std::size_t>(num_residuals());
        // Locals, not members: the stores into the residuals and the
        // jacobian could alias the members for all the compiler knows, so
        // it would read them again for every point.
        const double* const x = x_;
        const double* const y = y_;
        const Law law = law_;
        const double inverse_unit = inverse_unit_;
        std::size_t i = 0;

        if (jacobians == nullptr || jacobians[0] == nullptr) {
            const auto part = law.of_parameters(e_modul * e_modul_unit, contact_point * length_unit);
#if defined(__SSE2__)
            for (; i + 2 <= n; i += 2) {
                law.residual(part, value_pair::load(x + i), value_pair::load(y + i), inverse_unit).store(residuals + i);
            }
#endif
            for (; i < n; ++i) residuals[i] = law.residual(part, x[i], y[i], inverse_unit);
            return true;
        }

        const auto part = law.of_parameters(jet(e_modul, 0) * e_modul_unit, jet(contact_point, 1) * length_unit);
        // Row i of the jacobian of the block {E, c} holds d r_i / dE, d r_i / dc.
        double* const rows = jacobians[0];
#if defined(__SSE2__)
        for (; i + 2 <= n; i += 2) {
            value_pair r, d_e, d_c;
            law.residual_and_derivatives(part, value_pair::load(x + i), value_pair::load(y + i), inverse_unit, r, d_e,
                                         d_c);
            r.store(residuals + i);
            _mm_storeu_pd(rows + 2 * i, _mm_unpacklo_pd(d_e.v, d_c.v));
            _mm_storeu_pd(rows + 2 * i + 2, _mm_unpackhi_pd(d_e.v, d_c.v));
        }
#endif
        for (; i < n; ++i) {
            law.residual_and_derivatives(part, x[i], y[i], inverse_unit, residuals[i], rows[2 * i], rows[2 * i + 1]);
        }
        return true;
    }

private:
    const double* x_;
    // The forces, or what the law takes from each of them (point_parts_).
    const double* y_;
    std::vector<double> point_parts_;
    Law law_;
    double inverse_unit_;
};

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
