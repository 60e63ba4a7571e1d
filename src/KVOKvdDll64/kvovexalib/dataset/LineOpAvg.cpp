/*
 * Sums the line in one pass, then hands the integer mean to the shared removal step as a constant
 * fit.
 */
#include "kvovexalib/dataset/LineOpAvg.h"

#include <cstdint>

#include "kvovexalib/dataset/LineFitRemoval.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

void CLineOpAvg::Apply(std::vector<int>& out, const int* first, const int* last) const {
    const std::size_t n = static_cast<std::size_t>(last - first);
    out.clear();
    out.reserve(n);
    if (n == 0) return;

    std::int64_t sum = 0;
    for (const int* s = first; s != last; ++s) sum += *s;
    // Needs n above 0. Samples 1, 2, 4 give 7 / 3 = 2.
    const std::int64_t mean = sum / static_cast<std::int64_t>(n);

    detail::AppendFitRemoved(out, first, last, [mean](std::size_t) { return mean; });
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
