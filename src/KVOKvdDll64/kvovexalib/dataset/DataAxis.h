#pragma once

// One axis of a channel: what a position or a sample value means physically.
//
// A buffer has three (0 point, 1 line, 2 signal) and one point axis per line
// whose `points` is that line's valid length; the three main axes leave
// `points` unused. The axis spans [min, min + range].

#include <cstdint>
#include <string>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

struct CDataAxis {
    std::string name;
    std::string unit;
    std::uint64_t points = 0;
    double min = 0.0;
    double range = 0.0;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
