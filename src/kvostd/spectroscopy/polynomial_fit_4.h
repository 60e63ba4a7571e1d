#pragma once

// Least-squares polynomial of fourth order v = c0 + c1 t + c2 t^2 + c3 t^3 +
// c4 t^4 through paired samples; the noise suppression of the z position
// fits it over the sample number t = 1, 2, ...
//
// The 5 x 5 normal equations M c = R, with M[i][j] = sum t^(i+j) and
// R[i] = sum t^i v, are accumulated in one pass (each power by repeated
// multiplication) and solved by an LU decomposition with partial pivoting.
// Returns {c0, c1, c2, c3, c4}.
//
// Lengths that differ, or fewer than five points, give five zeros. A singular
// system is not detected (coefficients infinite or NaN).

#include <array>
#include <vector>

namespace kelvora::kvostd::spectroscopy {

std::array<double, 5> polynomial_fit_4(const std::vector<double>& t, const std::vector<double>& v);

}  // namespace kelvora::kvostd::spectroscopy
