#pragma once

// The three forms of a channel sample and the conversions between them.
//
//   internal  what a buffer stores: 30-bit signed, -2^29 ... 2^29 - 1
//   raw       what the raw exports exchange: internal x 4, full 32 bits
//   physical  a double on the signal axis [min, max], max = min + range,
//             spread over 2^30 - 1 steps
//
// Callers read min and max once per call (ReadSignalSpan) and convert every
// value of that call with them.

#include <cstdint>

#include "kvovexalib/dataset/DataBuffer.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

struct SignalSpan {
    double min = 0.0;
    double max = 0.0;
};

// The signal axis min, then GetSignalMax.
SignalSpan ReadSignalSpan(const CDataBuffer& buffer);

// Clamps the value into [min, max] and truncates toward zero. A span that
// gives no finite position (zero or non-finite span, a non-finite value)
// yields internal 0.
int PhysicalToInternal(double value, const SignalSpan& span);

// Rounds halves away from zero and does not clamp: a value outside the axis
// leaves the sample range. No finite position gives 0 with a log record.
int PhysicalToInternalRounded(double value, const SignalSpan& span);

double InternalToPhysical(int sample, const SignalSpan& span);

// Arithmetic shift: rounds toward minus infinity (-5 -> -2). Inline, as the
// two below, so that loops over whole lines become vector code.
inline int RawToInternal(int raw) {
    return raw >> 2;
}
// Two's-complement shift by 2, as the file's writer expects.
inline int InternalToRaw(int sample) {
    return static_cast<int>(static_cast<std::uint32_t>(sample) << 2);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
