#pragma once

// Lines of a data buffer as physical values: what the processors and the
// data set's physical getters read and write.
//
// Reading converts internal samples with the buffer's signal axis. Writing
// rounds to the nearest sample; when the values do not fit the signal axis,
// the axis is first widened generously (each end moved outwards by a factor
// of two, so that a growing signal does not widen it at every line) and the
// lines written so far are re-quantised so that their physical values stay.
// These functions take no lock of their own: each buffer operation locks on
// its own, so a caller that writes one buffer from several threads must
// serialise the calls.

#include <cstdint>
#include <vector>

#include "kvovexalib/dataset/DataBuffer.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOperator;

// The line's valid samples as physical values; empty when the line cannot be
// read (not below the number of lines, or a line axis longer than the line).
std::vector<double> GetLineReal(const CDataBuffer& buffer, std::uint64_t line);

// The line after the operation, as physical values: as long as the line's
// valid samples, or empty when the operation gave nothing or the line cannot
// be read.
std::vector<double> GetProcessedLineReal(const CDataBuffer& buffer, std::uint64_t line, const CLineOperator& op);

// One value of the processed line; 0.0 for a point at or beyond the line's
// valid length or where the operation gave no value. A line not below the
// number of lines throws std::out_of_range "invalid vector<T> subscript".
double GetProcessedPixelReal(const CDataBuffer& buffer, std::uint64_t point, std::uint64_t line,
                             const CLineOperator& op);

// Stores the values as the line, makes it the current line and sets its
// line axis: to the values' own span when they fit the signal axis, else to
// the widened signal axis. An empty array changes nothing. A line not below
// the number of lines, or more values than points per line, throws
// std::out_of_range "invalid vector<T> subscript" before anything changes.
void SetLineReal(CDataBuffer& buffer, std::uint64_t line, const std::vector<double>& values);

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
