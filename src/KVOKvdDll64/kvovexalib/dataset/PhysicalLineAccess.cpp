#include "kvovexalib/dataset/PhysicalLineAccess.h"

#include <stdexcept>

#include "kvovexalib/dataset/LineOperator.h"
#include "kvovexalib/dataset/SampleConversion.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

constexpr std::size_t kSignalAxis = 2;

std::vector<double> ToPhysical(const std::vector<int>& samples, const SignalSpan& span) {
    std::vector<double> physical;
    physical.reserve(samples.size());
    for (int sample : samples) physical.push_back(InternalToPhysical(sample, span));
    return physical;
}

std::vector<int> ToInternalRounded(const std::vector<double>& values, const SignalSpan& span) {
    std::vector<int> samples;
    samples.reserve(values.size());
    for (double value : values) samples.push_back(PhysicalToInternalRounded(value, span));
    return samples;
}

// Moves an end of the signal axis outwards: away from zero on its own side,
// towards zero across it; an end at 0 stays.
double WidenLow(double low) {
    return low < 0.0 ? low * 2.0 : low / 2.0;
}
double WidenHigh(double high) {
    return high < 0.0 ? high / 2.0 : high * 2.0;
}

}  // namespace

std::vector<double> GetLineReal(const CDataBuffer& buffer, std::uint64_t line) {
    std::vector<int> samples;
    if (!buffer.GetLine(line, samples)) return {};
    return ToPhysical(samples, ReadSignalSpan(buffer));
}

std::vector<double> GetProcessedLineReal(const CDataBuffer& buffer, std::uint64_t line, const CLineOperator& op) {
    std::vector<int> processed;
    if (!buffer.GetProcessedLine(op, line, processed)) return {};
    return ToPhysical(processed, ReadSignalSpan(buffer));
}

double GetProcessedPixelReal(const CDataBuffer& buffer, std::uint64_t point, std::uint64_t line,
                             const CLineOperator& op) {
    if (point >= buffer.GetLinePoints(line)) return 0.0;
    std::vector<int> processed;
    if (!buffer.GetProcessedLine(op, line, processed) || point >= processed.size()) return 0.0;
    return InternalToPhysical(processed[point], ReadSignalSpan(buffer));
}

void SetLineReal(CDataBuffer& buffer, std::uint64_t line, const std::vector<double>& values) {
    if (values.empty()) return;
    // Checked up front: a refused line must not leave a widened signal axis,
    // re-quantised lines or a rewritten line axis behind.
    if (line >= buffer.GetLines() || values.size() > buffer.GetPoints())
        throw std::out_of_range(tolvo::crt::vector_subscript_text);

    double low_value = values.front();
    double high_value = values.front();
    for (double value : values) {
        if (value < low_value) low_value = value;
        if (value > high_value) high_value = value;
    }
    const SignalSpan old_span = ReadSignalSpan(buffer);

    if (low_value >= old_span.min && high_value <= old_span.max) {
        buffer.SetLine(line, ToInternalRounded(values, old_span));
        buffer.SetLineAxisMin(line, low_value);
        buffer.SetLineAxisRange(line, high_value - low_value);
        buffer.SetLinePoints(line, values.size());
        return;
    }

    const double low = WidenLow(low_value < old_span.min ? low_value : old_span.min);
    const double high = WidenHigh(high_value > old_span.max ? high_value : old_span.max);
    const double range = high - low;
    const SignalSpan new_span{low, low + range};

    // Lines are written front to back; the first unwritten line ends what
    // holds data worth keeping.
    const std::uint64_t lines = buffer.GetLines();
    for (std::uint64_t j = 0; j < lines && buffer.GetLineState(j) != 0; ++j) {
        std::vector<int> samples;
        // A line that cannot be read keeps its samples, as the unwritten ones
        // do: storing the empty read would zero it.
        if (!buffer.GetLine(j, samples)) continue;
        buffer.SetLineQuiet(j, ToInternalRounded(ToPhysical(samples, old_span), new_span));
    }

    std::vector<int> samples = ToInternalRounded(values, new_span);
    buffer.SetAxisMin(kSignalAxis, low);
    buffer.SetAxisRange(kSignalAxis, range);
    buffer.SetLineAxisMin(line, low);
    buffer.SetLineAxisRange(line, range);
    buffer.SetLinePoints(line, values.size());
    buffer.SetLine(line, samples);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
