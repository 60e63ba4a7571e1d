#pragma once

// Fresh random keys (version 4 UUIDs) for objects the program creates: lenses,
// lens corrections.
//
// All draws come from one process-wide 32-bit Mersenne Twister, seeded once
// from std::random_device at the first draw. Sixteen bytes are taken four at
// a time from 32-bit words, low byte first; then byte 8 gets the variant bits
// 10xxxxxx and byte 6 the version 0100xxxx. Draws from several threads take
// turns on the generator.

#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::util {

namespace detail {
uuid_bytes random_uuid_bytes();
}  // namespace detail

template <class Tag>
uuid_base<Tag> random_uuid() {
    return uuid_base<Tag>(detail::random_uuid_bytes());
}

}  // namespace kelvora::kvostd::util
