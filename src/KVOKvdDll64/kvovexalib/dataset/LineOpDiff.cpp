#include "kvovexalib/dataset/LineOpDiff.h"

#include <cstdint>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// Two's-complement wrap-around, as 32-bit hardware subtracts: samples are not
// range-checked on the way into a buffer, and an overflowing int subtraction
// would be undefined.
int WrappingDifference(int later, int earlier) {
    return static_cast<int>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier));
}

}  // namespace

void CLineOpDiff::Apply(std::vector<int>& out, const int* first, const int* last) const {
    const std::size_t n = static_cast<std::size_t>(last - first);
    out.clear();
    out.reserve(n);
    if (n < 2) return;

    for (std::size_t j = 0; j + 1 < n; ++j) out.push_back(WrappingDifference(first[j + 1], first[j]));
    out.push_back(out.back());
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
