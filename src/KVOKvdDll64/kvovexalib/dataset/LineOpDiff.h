#pragma once

// Line operation Diff: differences of neighbouring samples.
//
// Entry j is s[j+1] - s[j] in 32-bit arithmetic, with no validity test and no
// clamping (a step between the two markers is kept as it is); the last
// difference is repeated so that the result is as long as the line. Fewer
// than two samples give an empty result.

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/LineOperator.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOpDiff : public CLineOperator, private kvostdlib::util::noncopyable_::noncopyable {
public:
    LineOpID GetID() const override { return LineOpID::Diff; }
    void Apply(std::vector<int>& out, const int* first, const int* last) const override;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
