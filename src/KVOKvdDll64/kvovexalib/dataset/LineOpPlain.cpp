/*
 * Fits a straight line from four running sums and subtracts it through the shared removal step;
 * the output is cleared first, so each early return leaves it empty.
 */
#include "kvovexalib/dataset/LineOpPlain.h"

#include "kvovexalib/dataset/LineFitRemoval.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

void CLineOpPlain::Apply(std::vector<int>& out, const int* first, const int* last) const {
    const std::size_t n = static_cast<std::size_t>(last - first);
    out.clear();
    out.reserve(n);
    if (n < 4) return;

    double sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double x = static_cast<double>(j);
        const double y = static_cast<double>(first[j]);
        sx += x;
        sxx += x * x;
        sy += y;
        sxy += x * y;
    }
    const double count = static_cast<double>(n);
    // Samples 1, 3, 5, 7 give sx 6, sxx 14, sy 16, sxy 34: the determinant is 56 - 36 = 20, the
    // slope 40 / 20 = 2 and the intercept 20 / 20 = 1.
    const double determinant = sxx * count - sx * sx;
    if (determinant == 0.0) return;

    const double r = 1.0 / determinant;
    const double slope = (sxy * count - sy * sx) * r;
    const double intercept = (sy * sxx - sxy * sx) * r;

    detail::AppendFitRemoved(out, first, last, [slope, intercept](std::size_t j) {
        return detail::TruncateFitted(static_cast<double>(j) * slope + intercept);
    });
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
