#pragma once

// Slope of the steep part of each curve.
//
// Inputs: 0 the curve y, 1 its abscissa x, both read as physical values.
// For each line the processor removes the baseline (the mean of the first
// 1 % of y, at least one value), takes the peak P of the corrected curve and
// looks, from the end of the curve backwards, for the last points at or
// below RangeMin % and RangeMax % of P: t and u. It fits a straight line by
// least squares to x[t .. u-1] and y[t .. u-1] (y not baseline-corrected;
// both ranges cut to the length of x) and writes, in the units of the
// inputs:
//   output 0  (x before the stretch, x at its end)        unit of x
//   output 2  (intercept)                                   unit of y
//   output 1  (slope, smallest slope, largest slope)        unit y "/" x
// The extremes run over every line computed since construction or the last
// reset of the outputs. A curve or abscissa of fewer than three values, or a
// stretch that is empty (t >= u, or x too short to reach t), leaves the
// outputs as they are; ranges of different length give slope and intercept
// 0. A stretch of one pair, or of equal x values, gives NaN (stored as 0 with
// a log record by the buffer).
//
// RangeMin and RangeMax are percentages clamped to 0..100 and kept in order:
// raising RangeMin above RangeMax raises RangeMax with it and vice versa. A
// change applies from the next computed line; nothing is recomputed.
//
// After `Connect` the processor follows input 0: a changed line is computed,
// a changed signal unit resets the outputs, a resize reshapes them. Input 1
// is not watched, so x must be written before y.

#include <cstdint>
#include <memory>
#include <string>

#include "kvostdlib/util/SciPropertyBase.h"
#include "kvovexalib/dataset/ProcessorBase.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CProcessorSlope : public CProcessorBase {
public:
    static constexpr const char* kGuid = "{AB0B4062-81AF-464B-A7F7-75B11891ACF8}";
    static constexpr const char* kClassName = "Slope";

    explicit CProcessorSlope(std::uint64_t instanceNumber);
    ~CProcessorSlope() override = default;

    // The clone has the current ranges and extremes but neither the clamping
    // nor the coupling of the ranges, and no subscriptions.
    std::unique_ptr<CProcessorBase> Clone() const override;
    std::string GetGuid() const override { return kGuid; }
    std::string GetClassName() const override { return kClassName; }
    // Needs at least one input and three outputs, and input 0 linked;
    // otherwise it connects nothing.
    void Connect() override;
    void PostConnect() override {}
    // Outputs 0, 1 and 2 to 2, 3 and 1 points per line and input 0's lines.
    void ResizeOutputs() override;
    void UpdateOutputAxes() override {}
    bool OutputAxesFlag() const override { return true; }
    // "RangeMin" and "RangeMax" of the processor's section, when it exists; a
    // missing key keeps the current value. Only the number of the parameter
    // text counts; the unit stays.
    void ReadProperties(kvostdlib::util::CKVOConfig& config) override;
    // "RangeMin" and "RangeMax" as parameter texts (D[50]*[%]) into the
    // processor's section, which is created when missing.
    void WriteProperties(kvostdlib::util::CKVOConfig& config) const override;

    // Computes line `line` (the second argument means nothing here). While
    // the processor is disabled, or when `reset` is not 0, it writes zeros
    // into the line of every output instead. Does nothing while a link it
    // uses has no buffer; fewer than two inputs or three outputs throw
    // std::out_of_range "invalid vector<T> subscript".
    void Calculate(int line, int unused, int reset);

    kvostdlib::util::CSciDoubleUnitProperty& RangeMin() { return range_min_; }
    const kvostdlib::util::CSciDoubleUnitProperty& RangeMin() const { return range_min_; }
    kvostdlib::util::CSciDoubleUnitProperty& RangeMax() { return range_max_; }
    const kvostdlib::util::CSciDoubleUnitProperty& RangeMax() const { return range_max_; }

    double GetMinimumSlope() const { return minimum_slope_; }
    double GetMaximumSlope() const { return maximum_slope_; }

private:
    CProcessorSlope(const CProcessorSlope& other) = default;

    // What input 0's unit change triggers: every output zeroed with an empty
    // signal axis, and the extremes restarted.
    void ResetOutputs();

    kvostdlib::util::CSciDoubleUnitProperty range_min_;
    kvostdlib::util::CSciDoubleUnitProperty range_max_;
    double minimum_slope_ = 0.0;
    double maximum_slope_ = 0.0;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
