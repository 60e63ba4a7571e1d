#pragma once

// Comparing the scaling a data buffer's line carries.

#include "kvostd/spectroscopy/data_buffer.h"

namespace ozu_test {

// Same minimum, range and unit.
inline bool same_scaling(const kelvora::kvostd::spectroscopy::data_buffer::physical_type& a,
                         const kelvora::kvostd::spectroscopy::data_buffer::physical_type& b) {
    return a.min_ == b.min_ && a.range_ == b.range_ && a.unit_ == b.unit_;
}

}  // namespace ozu_test
