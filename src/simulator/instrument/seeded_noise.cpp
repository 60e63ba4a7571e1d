#include "simulator/instrument/seeded_noise.h"

#include <cmath>
#include <numbers>

namespace kelvora::simulator::instrument {

namespace {

// SplitMix64's finaliser: a bijective mix whose output bits each depend on
// every input bit, so neighbouring keys give unrelated values.
std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double to_unit_interval(std::uint64_t bits) {
    // The top 53 bits fill a double's mantissa exactly.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace

std::uint64_t seeded_noise::hash(std::string_view stream, std::initializer_list<std::int64_t> keys,
                                 std::uint64_t salt) const {
    std::uint64_t h = mix(seed_ ^ mix(salt));
    for (unsigned char c : stream) h = mix(h ^ c);
    h = mix(h ^ 0xffULL);  // ends the stream name: "ab"+{1} differs from "a"+{'b',1}
    for (std::int64_t k : keys) h = mix(h ^ static_cast<std::uint64_t>(k));
    return h;
}

double seeded_noise::uniform(std::string_view stream, std::initializer_list<std::int64_t> keys) const {
    return to_unit_interval(hash(stream, keys, 1));
}

double seeded_noise::gaussian(std::string_view stream, std::initializer_list<std::int64_t> keys) const {
    // Box-Muller from two independent draws of the same key.
    const double u1 = 1.0 - to_unit_interval(hash(stream, keys, 2));  // (0, 1]: log stays finite
    const double u2 = to_unit_interval(hash(stream, keys, 3));
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace kelvora::simulator::instrument
