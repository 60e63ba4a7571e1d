#pragma once

// Line operation Plain: removes the least-squares straight line through the
// samples (abscissa = sample index), fitted over all samples, markers
// included. Valid samples become sample - fit clamped to the sample range;
// markers are copied. Fewer than four samples, or a degenerate normal system,
// give an empty result.

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/LineOperator.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOpPlain : public CLineOperator, private kvostdlib::util::noncopyable_::noncopyable {
public:
    LineOpID GetID() const override { return LineOpID::Plain; }
    void Apply(std::vector<int>& out, const int* first, const int* last) const override;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
