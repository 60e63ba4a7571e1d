#pragma once

// The units in which the contact-model fits hand their parameters to the
// solver.
//
// In SI units a force curve is badly scaled for the solver: forces of nN,
// positions of nm and a modulus of MPa give the modulus a Jacobian column
// some 14 orders of magnitude below the solver's smallest damping term, and
// the modulus would never leave its start value. The force laws keep SI
// units; the solver sees the modulus in units of 2^20 Pa (about 1 MPa),
// lengths in units of 2^-30 m (about 1 nm) and residuals in units of about
// 1 nN or 1 nm. Powers of two keep the conversion exact, so parameters the
// solver leaves alone come back bit for bit.

namespace kelvora::kvostd::spectroscopy::fit_solver {

constexpr double e_modul_unit = 1048576.0;          // 2^20 Pa
constexpr double length_unit = 1.0 / 1073741824.0;  // 2^-30 m
constexpr double force_unit = 1.0 / 1073741824.0;   // 2^-30 N

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
