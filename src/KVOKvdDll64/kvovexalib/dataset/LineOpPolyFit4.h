#pragma once

// Line operation PolyFit4: removes the least-squares polynomial of degree four
// in the sample index, fitted over all samples, markers included, and solved
// by Cramer's rule on the 5x5 normal equations with LU determinants. Valid
// samples become sample - fit clamped to the sample range; markers are
// copied. Fewer than four samples, or an exactly zero determinant, give an
// empty result. With exactly four samples the system is singular in exact
// arithmetic; rounding decides whether a result comes out.

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/LineOperator.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOpPolyFit4 : public CLineOperator, private kvostdlib::util::noncopyable_::noncopyable {
public:
    LineOpID GetID() const override { return LineOpID::PolyFit4; }
    void Apply(std::vector<int>& out, const int* first, const int* last) const override;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
