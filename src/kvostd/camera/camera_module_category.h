#pragma once

#include <cstdint>

namespace kelvora::kvostd::camera {

// The kind of a camera module: which optical unit it is and so which module
// class serves it. A value outside the four is served as generic.
enum class camera_module_category : std::int32_t {
    generic = 0,
    vexa_vizo_head = 1,
    vexa_vizo_overview = 2,
    vexa_vizo_umv = 3,
};

}  // namespace kelvora::kvostd::camera
