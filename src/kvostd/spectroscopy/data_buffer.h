#pragma once

// One (phase, signal) channel of a spectroscopy measurement: the raw signed
// 32-bit samples of every line (force curve) and, per line, the scaling that
// turns them into physical values.
//
// A raw sample r maps linearly onto the signal axis [min, max]:
//     physical = ((r + 2^31) * (max - min)) / (2^32 - 1) + min
// so that the most negative sample is exactly min and the most positive one
// is max. Lines may differ in length; a line never written is empty, and a
// scaling never set is {largest double, its negative, metre}.
//
// Setters ignore a line at or beyond the line count. Reading a line that does
// not exist gives an empty line from compute_physical_line, while physical()
// logs and throws, nesting the std::out_of_range it caught.
//
// Copying copies lines and scalings; a copy has its own signals without
// slots. Nothing here is locked: see data_set for the access discipline.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "kvostd/util/unit.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::spectroscopy {

class data_buffer {
public:
    // The scaling of one line: the signal axis [min_, min_ + range_] in unit_.
    struct physical_type {
        double min_ = std::numeric_limits<double>::max();
        double range_ = -std::numeric_limits<double>::max();
        util::unit unit_{};
    };

    // Physical values of one line with the scaling they came from.
    struct data_line_physical {
        std::vector<double> data_;
        physical_type physical_;
    };

    using line_signal = tolvo::sigslot_unorderedslots::signal<void(std::size_t)>;

    // After a line's raw samples were replaced.
    line_signal raw_line_changed_;
    // After a line's scaling was replaced.
    line_signal scaling_changed_;

    explicit data_buffer(std::uint64_t line_count = 0);
    data_buffer(const data_buffer& other);
    data_buffer& operator=(const data_buffer& other);
    ~data_buffer() = default;

    void set_raw_line(std::uint64_t line, const std::vector<std::int32_t>& samples);
    void set_line_scaling(std::uint64_t line, const physical_type& scaling);

    std::uint64_t line_count() const { return raw_lines_.size(); }

    // The line's samples converted with its scaling (the unit is not
    // applied); empty for a line that does not exist.
    std::vector<double> compute_physical_line(std::uint64_t line) const;

    // The line's scaling. A line that does not exist is logged under
    // "data_buffer" and raised as an exception nesting std::out_of_range.
    physical_type& physical(std::uint64_t line);
    const physical_type& physical(std::uint64_t line) const;

    // Converts [first, last) into out with the axis {min, max}; one output
    // per input, none when last lies before first. Returns the end of the
    // output written.
    static double* raw_to_physical(const std::int32_t* first, const std::int32_t* last, double* out,
                                   std::pair<double, double> min_max);

private:
    std::vector<std::vector<std::int32_t>> raw_lines_;
    std::vector<physical_type> scalings_;
};

}  // namespace kelvora::kvostd::spectroscopy
