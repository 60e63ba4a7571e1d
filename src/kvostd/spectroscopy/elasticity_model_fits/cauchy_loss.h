#pragma once

// The Cauchy loss of one residual r of a robust fit: with s = r^2 and the
// loss's scale k (b = k^2),
//
//     rho(s) = b * log(1 + s / b),    rho'(s) = 1 / (1 + s / b).
//
// Residuals well below the scale count as in least squares; one far above it
// counts ever less, so outliers barely pull the fit.
//
// Evaluated as the solver's own ceres::CauchyLoss evaluates it (1 + s * (1/b)
// and its inverse, rho' never below the smallest normal double), on doubles
// and on pairs of them (value_pair.h), with the logarithm of value_pair.h.
// The solver robustifies a residual and its derivatives by the weight
// sqrt(rho'(s)) alone: the loss's curvature -(1/b) / (1 + s/b)^2 is negative
// for every s, and for such residuals the solver leaves out its second-order
// correction.

#include <limits>

#include "kvostd/spectroscopy/elasticity_model_fits/value_pair.h"

namespace kelvora::kvostd::spectroscopy::fit_solver {

class cauchy_loss {
public:
    explicit cauchy_loss(double scale) : b_(scale * scale), c_(1.0 / b_) {}

    // rho(s) and the weight sqrt(rho'(s)) of the squared residual s.
    template <class V>
    void evaluate(V squared_residual, V& rho, V& weight) const {
        const V sum = 1.0 + squared_residual * c_;
        rho = b_ * logarithm(sum);
        weight = square_root(larger(std::numeric_limits<double>::min(), 1.0 / sum));
    }

private:
    double b_;
    double c_;
};

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
