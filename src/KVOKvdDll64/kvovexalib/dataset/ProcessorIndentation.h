#pragma once

// Tip-sample separation of force curves: the height of the scanner minus the
// deflection of the cantilever, for two curve pairs at once.
//
// Inputs: 0 deflection A, 1 deflection B, 2 height A, 3 height B, read as
// physical values. For each line the deflection is cut or padded with 0 to
// the length of its height curve, and
//   output 2  height A - deflection A   "Tip-Sample Separation", unit "m"
//   output 3  height B - deflection B   the same
//   output 0  deflection A               "Deflection", unit of input 0
//   output 1  deflection B               "Deflection", unit of input 0
// The subtraction needs the deflection in the height's unit. A deflection in
// the height's own unit is taken as it is; one in "V" or "N" passes through
// the conversion function, which turns it into metres (with an empty
// function the values pass unchanged); units are compared exactly, so "v" is
// none of these. Any other deflection unit cannot be subtracted, and the
// separation outputs receive the heights unchanged under input 2's axis name.
// The deflection outputs also take their input's signal and line axes, so
// they read like the input.
//
// After `Connect` the processor follows input 3: a changed line computes
// that line of both pairs, a changed signal unit clears output 3 and renames
// the outputs. Resizing input 2 or 3 reshapes output 0 or 1, and a unit
// change of input 0 recomputes input 0's current line. Inputs 1 and 2
// changing their samples recompute nothing, so height B goes last.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kvovexalib/dataset/ProcessorBase.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CProcessorIndentation : public CProcessorBase {
public:
    static constexpr const char* kGuid = "{138707ED-FD93-4E28-B2B0-C5DA628CB815}";
    static constexpr const char* kClassName = "Indentation";
    static constexpr const char* kSeparationName = "Tip-Sample Separation";
    static constexpr const char* kDeflectionName = "Deflection";

    // Source codes passed as the second argument of the conversion function.
    static constexpr int kDeflectionInVolts = 0;
    static constexpr int kDeflectionInNewtons = 2;

    // Called as (1, source code, value) for every deflection value recorded
    // in volts or newtons; returns the value in metres. The first argument is
    // always 1.
    using ConversionFunction = std::function<double(int, int, double)>;

    explicit CProcessorIndentation(std::uint64_t instanceNumber);
    ~CProcessorIndentation() override = default;

    // The clone has the height axis name and the conversion function, and no
    // subscriptions.
    std::unique_ptr<CProcessorBase> Clone() const override;
    std::string GetGuid() const override { return kGuid; }
    std::string GetClassName() const override { return kClassName; }
    // Needs at least four inputs and four outputs, and inputs 0, 2 and 3
    // linked; otherwise it connects nothing.
    void Connect() override;
    void PostConnect() override {}
    // Output j takes the shape of input j, j = 0 to 3, every sample -1.
    void ResizeOutputs() override;
    // Separation outputs: unit of input 2; deflection outputs: unit of
    // input 0; and their names. Does nothing unless all four outputs and
    // inputs 0 and 2 are linked.
    void UpdateOutputAxes() override;
    bool OutputAxesFlag() const override { return false; }
    // No settings of its own.
    void ReadProperties(kvostdlib::util::CKVOConfig&) override {}
    void WriteProperties(kvostdlib::util::CKVOConfig&) const override {}

    // Computes line `line` of both pairs (the second argument means nothing
    // here) when the processor is enabled and `mode` is 3; otherwise nothing
    // changes. Does nothing while a link has no buffer; fewer than four
    // inputs or four outputs throw std::out_of_range
    // "invalid vector<T> subscript" before anything changes.
    void Calculate(int line, int unused, int mode);

    // Nothing in the library sets it; a host that knows the cantilever's
    // sensitivity and spring constant does.
    void SetConversionFunction(ConversionFunction conversion) { conversion_ = std::move(conversion); }

    // Input 2's signal axis name as last seen by UpdateOutputAxes or Calculate.
    std::string GetHeightAxisName() const { return height_axis_name_; }

private:
    CProcessorIndentation(const CProcessorIndentation& other) = default;

    // Output `output` takes input `input`'s points and lines, every sample
    // -1 and every line state 0; nothing happens unless both exist and are
    // linked.
    void ShapeOutputFromInput(std::size_t output, std::size_t input);

    std::string height_axis_name_;
    ConversionFunction conversion_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
