#pragma once

// A line operation: turns one line of internal samples into a processed line
// of the same kind (mean or a fitted polynomial removed, or differences).
//
// Operations are stateless; one object may process any number of lines, from
// any number of threads, each with its own output. They never fail: a line an
// operation cannot process (too short, a degenerate fit) gives an empty
// result, so callers that index into a result must check its length. The
// abscissa of a sample is its index in the line, never a physical position.

#include <memory>
#include <vector>

#include "kvovexalib/dataset/LineOpID.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOperator {
public:
    virtual ~CLineOperator() = default;

    virtual LineOpID GetID() const = 0;

    // Empties out, reserves room for last - first values and appends the
    // result in sample order. [first, last) must not lie inside out.
    virtual void Apply(std::vector<int>& out, const int* first, const int* last) const = 0;

    // A new operation object for the key, owned by the caller. A key without
    // an operation throws std::out_of_range "invalid map<K, T> key".
    static std::unique_ptr<CLineOperator> Create(LineOpID id);

    // Fills the process-wide registry of creators. Runs exactly once, on the
    // first Create; later calls (from any thread) do nothing.
    static void RegisterAll();
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
