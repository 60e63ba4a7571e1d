#pragma once

// Line operation Avg: removes the line's mean.
//
// The mean is the 64-bit integer sum of all samples (markers included) divided
// by their count, truncated toward zero, so integer lines stay exact. Valid
// samples become sample - mean clamped to the sample range; markers are copied.
// An empty line gives an empty result.

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/LineOperator.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOpAvg : public CLineOperator, private kvostdlib::util::noncopyable_::noncopyable {
public:
    LineOpID GetID() const override { return LineOpID::Avg; }
    void Apply(std::vector<int>& out, const int* first, const int* last) const override;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
