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
// (x, y) in SI units of `residual_unit`. The solver calls the curve-wise
// forms of `at` (see curve_arrays below), which do per point exactly the
// operations `at` does, but on whole runs of points: that lets the compiler
// use vector instructions and keeps the square roots free of the library
// call a negative argument would otherwise take.
//
// Keeps pointers to the positions and forces, which must outlive it; holds
// nothing that changes between evaluations, so the solver may call it from
// any thread.

#include <ceres/cost_function.h>
#include <ceres/jet.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/solver_units.h"

namespace kelvora::kvostd::spectroscopy::fit_solver {

// What the curve-wise forms of a law work on:
//     void residuals(const parameter_part<double>&, const points&, double inverse_unit, double* r) const;
//     void residuals_and_derivatives(const parameter_part<jet>&, const points&, double inverse_unit,
//                                    double* r, derivatives d) const;
// r[i] is the residual of point i in units of `residual_unit`, d.e(i) and
// d.c(i) its derivatives by E and c in solver units. Both forms multiply by
// the inverse of the unit. ceres::Jet does so too; for plain doubles, which
// `at` divides, it is the same operation, as the unit is a power of two,
// whose inverse is exact and scales without rounding.
namespace curve_arrays {

using jet = ceres::Jet<double, 2>;

struct points {
    const double* x;
    const double* y;
    std::size_t n;
};

// Where the derivatives of point i go: row i of the solver's jacobian of
// the block {E, c}.
struct derivatives {
    double* rows;

    double& e(std::size_t i) const { return rows[2 * i]; }
    double& c(std::size_t i) const { return rows[2 * i + 1]; }
};

}  // namespace curve_arrays

// The square root as the processor computes it: the same value as
// std::sqrt, NaN below 0 alike, but without the library call std::sqrt
// makes for a negative argument (to set errno), which keeps the loops over
// points free of branches.
inline double square_root(double value) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(value)));
#else
    return std::sqrt(value);
#endif
}

template <class Law>
class curve_cost_function final : public ceres::CostFunction {
public:
    curve_cost_function(const std::vector<double>& x, const std::vector<double>& y, Law law, double residual_unit)
        : x_(x.data()), y_(y.data()), law_(law), inverse_unit_(1.0 / residual_unit) {
        int exponent = 0;
        if (!(std::frexp(residual_unit, &exponent) == 0.5)) {
            throw std::invalid_argument("curve_cost_function: the residual unit must be a power of two");
        }
        set_num_residuals(static_cast<int>(x.size()));
        mutable_parameter_block_sizes()->assign({2});
    }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        using namespace curve_arrays;
        const double e_modul = parameters[0][0];
        const double contact_point = parameters[0][1];
        const points p{x_, y_, static_cast<std::size_t>(num_residuals())};

        if (jacobians == nullptr || jacobians[0] == nullptr) {
            law_.residuals(law_.of_parameters(e_modul * e_modul_unit, contact_point * length_unit), p, inverse_unit_,
                           residuals);
            return true;
        }
        const jet e_si = jet(e_modul, 0) * e_modul_unit;
        const jet c_si = jet(contact_point, 1) * length_unit;
        law_.residuals_and_derivatives(law_.of_parameters(e_si, c_si), p, inverse_unit_, residuals,
                                       derivatives{jacobians[0]});
        return true;
    }

private:
    const double* x_;
    const double* y_;
    Law law_;
    double inverse_unit_;

};

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
