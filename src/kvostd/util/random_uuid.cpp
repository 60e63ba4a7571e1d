/*
 * Fills the key from a generator shared by all callers, then fixes the version and variant bits.
 */
#include "kvostd/util/random_uuid.h"

#include <cstdint>
#include <mutex>
#include <random>

namespace kelvora::kvostd::util::detail {

uuid_bytes random_uuid_bytes() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};

    uuid_bytes bytes;
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const std::uint32_t word = generator();
            for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    // A drawn 0xFF becomes 0xBF here and 0x4F in byte 6; the other 122 bits stay as drawn.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    return bytes;
}

}  // namespace kelvora::kvostd::util::detail
