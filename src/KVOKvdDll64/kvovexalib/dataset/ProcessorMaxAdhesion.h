#pragma once

// Maximum adhesion of each curve: the deepest point of the curve and where
// it lies.
//
// Inputs: 0 the curve y (a deflection or force curve), 1 its abscissa x,
// both read as physical values. For each line the processor takes the
// position k of the smallest y (the first of equal minima; a NaN never
// becomes, nor replaces, the candidate, so a NaN first value stays it) and
// writes, in the units of the inputs:
//   output 1  (x[k])                                        unit of x
//   output 0  (y[k], smallest minimum, largest minimum)     unit of y
// The extremes run over every line computed since construction or the last
// reset of the outputs; both start at 0, so 0 always lies between them. A
// curve that cannot be read, or whose minimum lies beyond the end of x,
// leaves outputs, units and extremes as they are.
//
// After `Connect` the processor follows input 0: a changed line is computed,
// a changed signal unit resets the outputs (zeros, an empty signal axis, the
// extremes back to 0), a resize reshapes both outputs to input 0's lines.
// Input 1 is not watched, so x must be written before y.

#include <cstdint>
#include <memory>
#include <string>

#include "kvovexalib/dataset/ProcessorBase.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CProcessorMaxAdhesion : public CProcessorBase {
public:
    static constexpr const char* kGuid = "{1220F4A8-053A-494D-B28C-3635059D1530}";
    static constexpr const char* kClassName = "MaxAdhesion";

    explicit CProcessorMaxAdhesion(std::uint64_t instanceNumber);
    ~CProcessorMaxAdhesion() override = default;

    // The clone has the current extremes and no subscriptions.
    std::unique_ptr<CProcessorBase> Clone() const override;
    std::string GetGuid() const override { return kGuid; }
    std::string GetClassName() const override { return kClassName; }
    // Needs at least one input and two outputs, and input 0 linked;
    // otherwise it connects nothing.
    void Connect() override;
    void PostConnect() override {}
    // Output 0 to 3 points per line, output 1 to 1, both to input 0's lines.
    void ResizeOutputs() override;
    void UpdateOutputAxes() override {}
    bool OutputAxesFlag() const override { return true; }
    // No settings of its own.
    void ReadProperties(kvostdlib::util::CKVOConfig&) override {}
    void WriteProperties(kvostdlib::util::CKVOConfig&) const override {}

    // Computes line `line` (the second argument means nothing here) when the
    // processor is enabled and `mode` is 0; otherwise nothing changes. Does
    // nothing while a link it uses has no buffer; fewer than two inputs or
    // two outputs throw std::out_of_range "invalid vector<T> subscript"
    // before anything changes.
    void Calculate(int line, int unused, int mode);

    double GetMinimumOfMinima() const { return minimum_of_minima_; }
    double GetMaximumOfMinima() const { return maximum_of_minima_; }

private:
    CProcessorMaxAdhesion(const CProcessorMaxAdhesion& other) = default;

    // What input 0's unit change triggers.
    void ResetOutputs();

    double minimum_of_minima_ = 0.0;
    double maximum_of_minima_ = 0.0;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
