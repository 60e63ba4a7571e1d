#include "kvovexalib/dataset/SampleConversion.h"

#include <cmath>
#include <cstdint>

#include "kvostdlib/math/kvo_round.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

constexpr double kSteps = 1073741823.0;  // 2^30 - 1
constexpr double kOffset = 536870912.0;  // 2^29

double Position(double value, const SignalSpan& span) {
    return (value - span.min) * kSteps / (span.max - span.min) - kOffset;
}

}  // namespace

SignalSpan ReadSignalSpan(const CDataBuffer& buffer) {
    SignalSpan span;
    span.min = buffer.GetAxisMin(2);
    span.max = buffer.GetSignalMax();
    return span;
}

int PhysicalToInternal(double value, const SignalSpan& span) {
    if (span.min > value) value = span.min;
    if (value > span.max) value = span.max;
    const double position = Position(value, span);
    // After the clamp a finite position lies within the sample range; a zero
    // span (0 / 0) or non-finite ends give no position at all, and casting
    // one to int would be undefined.
    if (!std::isfinite(position)) return 0;
    return static_cast<int>(position);
}

int PhysicalToInternalRounded(double value, const SignalSpan& span) {
    return kvostdlib::math::kvo_round<int, double>(Position(value, span));
}

double InternalToPhysical(int sample, const SignalSpan& span) {
    return (span.max - span.min) * (static_cast<double>(sample) + kOffset) / kSteps + span.min;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
