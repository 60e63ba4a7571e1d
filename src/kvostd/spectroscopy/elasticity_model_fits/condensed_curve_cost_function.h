#pragma once

// The robust cost of a whole force curve for the solver, condensed to what
// the solver uses of it: one residual per point of a law of two parameters,
// each residual under the Cauchy loss (cauchy_loss.h), handed over as three
// residuals of the two parameter blocks {p0} and {p1}.
//
// A loss applies to the squared norm of a whole residual block, so the plain
// form of a robust fit is one block per point, and the solver's work per
// block and per residual then costs far more than the law. Of all the
// residuals and derivatives, though, a Levenberg-Marquardt step uses only
// the robust cost C = sum rho(r_i^2) / 2 and, from the weighted residuals
// w_i r_i and derivatives w_i J_i (w_i = sqrt(rho'(r_i^2)), the solver's own
// robustification), the normal matrix N = sum w_i^2 J_i^T J_i and the
// gradient g = sum w_i^2 J_i^T r_i: the step, the decrease the step's model
// predicts, the gradient test and the scaling of the parameters all come
// from these. So the cost function sums them over the points and hands the
// solver the jacobian and residuals
//
//     [ R ]      [ R^-T g ]
//     [ 0 ]  and [   z    ],
//
// R upper triangular with R^T R = N (Cholesky) and z the square root of
// 2C - |R^-T g|^2 (never negative, as rho(s) >= rho'(s) * s for the concave
// rho), so that half the squared norm of the residuals is the robust cost.
// The solver then takes the steps it takes with one block per point, up to
// rounding: the points are summed in another order, and N is formed, as
// conjugate gradients on the normal equations form it too. Where N has no
// extent in a direction (derivatives of a parameter all 0, or rounding
// leaves nothing over) that row of R is 0, so the solver does not move
// there. A NaN in any point makes every residual NaN.
//
// A law provides, for V double and value_pair (two points at once),
//     static void residual_and_derivatives(double p0, double p1, V x, V y, V& r, V& d0, V& d1);
// the residual of the point (x, y) and its derivatives by p0 and p1.
//
// The solver evaluates each point it tries for the cost alone and, once it
// has taken the step, again for the derivatives; the sums of the last point
// are kept (under a lock) for that second call.
//
// Keeps pointers to the positions and forces, which must outlive it.

#include <ceres/cost_function.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/cauchy_loss.h"
#include "kvostd/spectroscopy/elasticity_model_fits/value_pair.h"

namespace kelvora::kvostd::spectroscopy::fit_solver {

template <class Law>
class condensed_curve_cost_function final : public ceres::CostFunction {
public:
    condensed_curve_cost_function(const std::vector<double>& x, const std::vector<double>& y, cauchy_loss loss)
        : x_(x.data()), y_(y.data()), count_(x.size()), loss_(loss) {
        set_num_residuals(3);
        mutable_parameter_block_sizes()->assign({1, 1});
    }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const double p0 = parameters[0][0];
        const double p1 = parameters[1][0];
        sums s;
        {
            std::lock_guard<std::mutex> lock(last_mutex_);
            if (!last_.at(p0, p1)) last_ = {true, p0, p1, sum_over_points(p0, p1)};
            s = last_.sums_there;
        }

        // R^T R = N and R^T q = g, row by row.
        const double r00 = std::sqrt(s.n00);
        double r01 = 0.0;
        double q0 = 0.0;
        if (r00 != 0.0) {
            r01 = s.n01 / r00;
            q0 = s.g0 / r00;
        }
        const double rest = s.n11 - r01 * r01;
        const double r11 = rest < 0.0 ? 0.0 : std::sqrt(rest);
        const double q1 = r11 != 0.0 ? (s.g1 - r01 * q0) / r11 : 0.0;
        const double left = s.rho - q0 * q0 - q1 * q1;

        residuals[0] = q0;
        residuals[1] = q1;
        residuals[2] = left < 0.0 ? 0.0 : std::sqrt(left);
        if (jacobians != nullptr) {
            if (jacobians[0] != nullptr) {
                jacobians[0][0] = r00;
                jacobians[0][1] = 0.0;
                jacobians[0][2] = 0.0;
            }
            if (jacobians[1] != nullptr) {
                jacobians[1][0] = r01;
                jacobians[1][1] = r11;
                jacobians[1][2] = 0.0;
            }
        }
        return true;
    }

private:
    // Sum of rho, N = {{n00, n01}, {n01, n11}} and g = {g0, g1}.
    struct sums {
        double rho = 0.0;
        double n00 = 0.0;
        double n01 = 0.0;
        double n11 = 0.0;
        double g0 = 0.0;
        double g1 = 0.0;
    };

    // The sums at the point (p0, p1), compared bit for bit.
    struct evaluated_point {
        bool valid = false;
        double p0 = 0.0;
        double p1 = 0.0;
        sums sums_there;

        bool at(double q0, double q1) const {
            return valid && std::bit_cast<std::uint64_t>(q0) == std::bit_cast<std::uint64_t>(p0) &&
                   std::bit_cast<std::uint64_t>(q1) == std::bit_cast<std::uint64_t>(p1);
        }
    };

    template <class V>
    struct point_sums {
        V rho, n00, n01, n11, g0, g1;

        void add(const cauchy_loss& loss, V r, V d0, V d1) {
            V rho_i, weight;
            loss.evaluate(r * r, rho_i, weight);
            const V wr = r * weight;
            const V j0 = d0 * weight;
            const V j1 = d1 * weight;
            rho = rho + rho_i;
            n00 = n00 + j0 * j0;
            n01 = n01 + j0 * j1;
            n11 = n11 + j1 * j1;
            g0 = g0 + j0 * wr;
            g1 = g1 + j1 * wr;
        }
    };

    sums sum_over_points(double p0, double p1) const {
        // Locals, not members: the compiler cannot tell that the sums do not
        // alias them.
        const double* const x = x_;
        const double* const y = y_;
        const std::size_t n = count_;
        const cauchy_loss loss = loss_;
        std::size_t i = 0;
        sums total;
#if defined(__SSE2__)
        const value_pair zero = both(0.0);
        point_sums<value_pair> pairs{zero, zero, zero, zero, zero, zero};
        for (; i + 2 <= n; i += 2) {
            value_pair r, d0, d1;
            Law::residual_and_derivatives(p0, p1, value_pair::load(x + i), value_pair::load(y + i), r, d0, d1);
            pairs.add(loss, r, d0, d1);
        }
        total = {pairs.rho.first() + pairs.rho.second(), pairs.n00.first() + pairs.n00.second(),
                 pairs.n01.first() + pairs.n01.second(), pairs.n11.first() + pairs.n11.second(),
                 pairs.g0.first() + pairs.g0.second(),   pairs.g1.first() + pairs.g1.second()};
#endif
        point_sums<double> rest{total.rho, total.n00, total.n01, total.n11, total.g0, total.g1};
        for (; i < n; ++i) {
            double r, d0, d1;
            Law::residual_and_derivatives(p0, p1, x[i], y[i], r, d0, d1);
            rest.add(loss, r, d0, d1);
        }
        return {rest.rho, rest.n00, rest.n01, rest.n11, rest.g0, rest.g1};
    }

    const double* x_;
    const double* y_;
    std::size_t count_;
    cauchy_loss loss_;
    mutable std::mutex last_mutex_;
    mutable evaluated_point last_;
};

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
