#pragma once

// Line operation Parable: removes the least-squares parabola a + b j + c j^2
// (j = sample index), fitted over all samples, markers included, and solved
// by Cramer's rule on the 3x3 normal equations. Valid samples become
// sample - fit clamped to the sample range; markers are copied. Fewer than
// four samples, or an exactly zero determinant, give an empty result.

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/LineOperator.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOpParable : public CLineOperator, private kvostdlib::util::noncopyable_::noncopyable {
public:
    LineOpID GetID() const override { return LineOpID::Parable; }
    void Apply(std::vector<int>& out, const int* first, const int* last) const override;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
