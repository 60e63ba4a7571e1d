#pragma once

// The cost of a whole force curve for the solver: one residual per point of
// a contact model's force law, with E and c as two parameter blocks of one
// value each or as one block of two (E first), in the solver units of
// fit_solver.h.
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
// (x, y) in SI units of `residual_unit`.
//
// Keeps pointers to the positions and forces, which must outlive it; holds
// nothing that changes between evaluations, so the solver may call it from
// any thread.

#include <ceres/cost_function.h>
#include <ceres/jet.h>

#include <cstddef>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/solver_units.h"

namespace kelvora::kvostd::spectroscopy::fit_solver {

enum class parameter_layout {
    two_blocks,  // {E}, {c}
    one_block,   // {E, c}
};

template <class Law>
class curve_cost_function final : public ceres::CostFunction {
public:
    curve_cost_function(const std::vector<double>& x, const std::vector<double>& y, Law law, double residual_unit,
                        parameter_layout layout)
        : x_(x.data()), y_(y.data()), law_(law), residual_unit_(residual_unit), layout_(layout) {
        set_num_residuals(static_cast<int>(x.size()));
        if (layout == parameter_layout::two_blocks) {
            mutable_parameter_block_sizes()->assign({1, 1});
        } else {
            mutable_parameter_block_sizes()->assign({2});
        }
    }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const bool two = layout_ == parameter_layout::two_blocks;
        const double e_modul = parameters[0][0];
        const double contact_point = two ? parameters[1][0] : parameters[0][1];
        const auto n = static_cast<std::size_t>(num_residuals());

        if (jacobians == nullptr) {
            const auto part = law_.of_parameters(e_modul * e_modul_unit, contact_point * length_unit);
            for (std::size_t i = 0; i < n; ++i) residuals[i] = law_.at(part, x_[i], y_[i]) / residual_unit_;
            return true;
        }

        using jet = ceres::Jet<double, 2>;
        const jet e_si = jet(e_modul, 0) * e_modul_unit;
        const jet c_si = jet(contact_point, 1) * length_unit;
        const auto part = law_.of_parameters(e_si, c_si);
        double* const d_e = jacobians[0];
        double* const d_c = two ? jacobians[1] : nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            const jet r = law_.at(part, x_[i], y_[i]) / residual_unit_;
            residuals[i] = r.a;
            if (!two) {
                if (d_e != nullptr) {
                    d_e[2 * i] = r.v[0];
                    d_e[2 * i + 1] = r.v[1];
                }
                continue;
            }
            if (d_e != nullptr) d_e[i] = r.v[0];
            if (d_c != nullptr) d_c[i] = r.v[1];
        }
        return true;
    }

private:
    const double* x_;
    const double* y_;
    Law law_;
    double residual_unit_;
    parameter_layout layout_;
};

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
