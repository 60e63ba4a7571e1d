#pragma once

// Deterministic measurement noise of the simulated instrument.
//
// A noise value is a pure function of the world's seed and of what is being
// measured (a stream name for the object and quantity, then the run and the
// point within it). It never depends on call order, thread or real time, so
// two worlds of one seed answer any script identically, and a different seed
// changes exactly the values that carry noise.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace kelvora::simulator::instrument {

class seeded_noise {
public:
    explicit seeded_noise(std::uint64_t seed) : seed_(seed) {}

    std::uint64_t seed() const { return seed_; }

    // Uniform in [0, 1).
    double uniform(std::string_view stream, std::initializer_list<std::int64_t> keys) const;
    // Standard normal (mean 0, deviation 1).
    double gaussian(std::string_view stream, std::initializer_list<std::int64_t> keys) const;

private:
    std::uint64_t hash(std::string_view stream, std::initializer_list<std::int64_t> keys, std::uint64_t salt) const;

    std::uint64_t seed_;
};

}  // namespace kelvora::simulator::instrument
