#pragma once

// One frame as the camera driver hands it to its frame handler. The pixels
// belong to the camera library's buffer and stay valid only during the
// handler call; whoever keeps them copies them.

#include <cstdint>

namespace kelvora::kvostd::camera::driver {

struct vizo_binary_frame {
    std::int32_t width = 0;
    std::int32_t height = 0;  // with the sign of the frame's bitmap header
    const std::uint8_t* data = nullptr;
    // (bits per pixel / 8) x height x width, computed in 32 bits and widened.
    std::int64_t size = 0;
};

}  // namespace kelvora::kvostd::camera::driver
