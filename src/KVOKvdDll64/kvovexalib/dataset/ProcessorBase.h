#pragma once

// Base of the processing nodes attached to a file's channels (slope, maximum
// adhesion, indentation). A data set owns its processors through this base
// and destroys them with itself.
//
// Only destruction through the base is declared so far; the processors'
// links, settings and operations join it with the processor classes.

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CProcessorBase {
public:
    virtual ~CProcessorBase() = default;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
