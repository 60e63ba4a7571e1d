/*
 * Copies the line into the caller's vector, dropping its earlier contents but reusing capacity it
 * already has.
 */
#include "kvovexalib/dataset/LineOpRAW.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

void CLineOpRAW::Apply(std::vector<int>& out, const int* first, const int* last) const {
    out.clear();
    out.reserve(static_cast<std::size_t>(last - first));
    out.insert(out.end(), first, last);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
