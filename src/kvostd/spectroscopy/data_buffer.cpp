/*
 * Stores raw samples and scalings in two parallel vectors indexed by line, and converts to
 * physical values only on request, caching nothing. Setters store first and then emit the line
 * index, so a slot that reads the buffer sees the new content. Both physical() overloads share one
 * checked lookup.
 */
#include "kvostd/spectroscopy/data_buffer.h"

#include <exception>
#include <stdexcept>
#include <string>

#include <boost/exception/enable_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/log.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

// Shared by the two physical() overloads; `function` names the caller in the
// error information.
template <class Scalings>
auto& checked_scaling(Scalings& scalings, std::uint64_t line, const char* function) {
    try {
        return tolvo::crt::vector_at(scalings, static_cast<std::size_t>(line));
    } catch (const std::out_of_range&) {
        const std::string message = "data_buffer::physical() Invalid access with index " + std::to_string(line);
        util::log(util::log_level::error, "data_buffer", message);
        // Must run inside the handler: throw_with_nested captures the exception being handled,
        // here the out_of_range.
        std::throw_with_nested(boost::enable_error_info(util::kvo_exception<>(message))
                               << boost::throw_function(function) << boost::throw_file(__FILE__)
                               << boost::throw_line(__LINE__));
    }
}

}  // namespace

// Both vectors get the same length and no setter resizes them, so a line index checked against one
// is valid for the other.
data_buffer::data_buffer(std::uint64_t line_count)
    : raw_lines_(static_cast<std::size_t>(line_count)), scalings_(static_cast<std::size_t>(line_count)) {}

// The signals are left out on purpose of the list and start without slots.
data_buffer::data_buffer(const data_buffer& other) : raw_lines_(other.raw_lines_), scalings_(other.scalings_) {}

// The target keeps its own signals and connected slots, and none of them is told that the lines
// changed, even if the line count differs.
data_buffer& data_buffer::operator=(const data_buffer& other) {
    raw_lines_ = other.raw_lines_;
    scalings_ = other.scalings_;
    return *this;
}

void data_buffer::set_raw_line(std::uint64_t line, const std::vector<std::int32_t>& samples) {
    if (line >= raw_lines_.size()) return;
    auto& target = raw_lines_[static_cast<std::size_t>(line)];
    target.clear();
    target.assign(samples.begin(), samples.end());
    raw_line_changed_.emit(static_cast<std::size_t>(line));
}

void data_buffer::set_line_scaling(std::uint64_t line, const physical_type& scaling) {
    if (line >= scalings_.size()) return;
    scalings_[static_cast<std::size_t>(line)] = scaling;
    scaling_changed_.emit(static_cast<std::size_t>(line));
}

std::vector<double> data_buffer::compute_physical_line(std::uint64_t line) const {
    if (line >= raw_lines_.size()) return {};
    const auto& raw = raw_lines_[static_cast<std::size_t>(line)];
    const auto& scaling = scalings_[static_cast<std::size_t>(line)];
    std::vector<double> values(raw.size());
    // The scaling holds a minimum and a width, while the conversion takes both ends of the axis.
    raw_to_physical(raw.data(), raw.data() + raw.size(), values.data(), {scaling.min_, scaling.min_ + scaling.range_});
    return values;
}

// Writing through this reference does not emit scaling_changed_; set_line_scaling does.
data_buffer::physical_type& data_buffer::physical(std::uint64_t line) {
    return checked_scaling(scalings_, line, BOOST_CURRENT_FUNCTION);
}

const data_buffer::physical_type& data_buffer::physical(std::uint64_t line) const {
    return checked_scaling(scalings_, line, BOOST_CURRENT_FUNCTION);
}

double* data_buffer::raw_to_physical(const std::int32_t* first, const std::int32_t* last, double* out,
                                     std::pair<double, double> min_max) {
    // Also covers an empty line, whose data pointers may be null.
    if (last <= first) return out;
    const double min = min_max.first;
    const double span = min_max.second - min_max.first;
    const std::ptrdiff_t count = last - first;
    // Kept free of anything that would stop the compiler from vectorising;
    // each element still follows the scalar formula's order of operations
    // (add, multiply, divide, add), so the bits are the same.
    for (std::ptrdiff_t i = 0; i < count; ++i)
        out[i] = ((static_cast<double>(first[i]) + 2147483648.0) * span) / 4294967295.0 + min;
    return out + count;
}

}  // namespace kelvora::kvostd::spectroscopy
