/*
 * Computes height minus deflection for two curve pairs, line by line, and passes the deflections
 * on beside the result. Calculate does the work: it reads one line of the four inputs as physical
 * values, matches their lengths, picks the subtraction by unit and writes the four outputs through
 * WriteSeparation and WriteDeflection. Connect ties it and the shaping methods to signals of the
 * input buffers, with the work run through RunGuarded. Outputs 0 and 1 must have been shaped
 * before a line is computed, because Calculate resizes only outputs 2 and 3.
 */
#include "kvovexalib/dataset/ProcessorIndentation.h"

#include <vector>

#include "kvovexalib/dataset/PhysicalLineAccess.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

constexpr std::size_t kIndentationSignalAxis = 2;
constexpr const char* kMetre = "m";

// The loop runs over the height's length, so the deflection must be at least as long; Calculate
// ensures this by resizing it first.
std::vector<double> Difference(const std::vector<double>& height, const std::vector<double>& deflection) {
    std::vector<double> separation(height.size());
    for (std::size_t j = 0; j < height.size(); ++j) separation[j] = height[j] - deflection[j];
    return separation;
}

// Writes line `line` of a deflection output after giving it the input's
// line and signal axes, so that the output reads like the input.
void WriteDeflection(CDataBuffer& output, const CDataBuffer& input, std::uint64_t line, const std::string& unit,
                     const std::vector<double>& deflection) {
    // The axes are set before the samples because SetLineReal rounds against the signal axis in
    // force and widens it if the values do not fit. For an empty deflection SetLineReal changes
    // nothing, and the line settings copied here are what remains.
    output.SetLinePoints(line, input.GetLinePoints(line));
    output.SetLineAxisMin(line, input.GetLineAxisMin(line));
    output.SetLineAxisRange(line, input.GetLineAxisRange(line));
    output.SetAxisMin(kIndentationSignalAxis, input.GetAxisMin(kIndentationSignalAxis));
    output.SetAxisRange(kIndentationSignalAxis, input.GetAxisRange(kIndentationSignalAxis));
    output.SetAxisUnit(kIndentationSignalAxis, unit);
    output.SetAxisName(kIndentationSignalAxis, CProcessorIndentation::kDeflectionName);
    SetLineReal(output, line, deflection);
}

void WriteSeparation(CDataBuffer& output, std::uint64_t line, const std::string& name,
                     const std::vector<double>& separation) {
    output.SetAxisName(kIndentationSignalAxis, name);
    output.SetAxisUnit(kIndentationSignalAxis, kMetre);
    SetLineReal(output, line, separation);
}

}  // namespace

// The class name is only the starting display name; ReadFromFile keeps it when the section has no
// DisplayName.
CProcessorIndentation::CProcessorIndentation(std::uint64_t instanceNumber) : CProcessorBase(instanceNumber) {
    SetDisplayName(kClassName);
}

// The copy constructor is private, so std::make_unique could not reach it. It goes through the
// base's copy constructor, which shares the buffers but takes no connections.
std::unique_ptr<CProcessorBase> CProcessorIndentation::Clone() const {
    return std::unique_ptr<CProcessorBase>(new CProcessorIndentation(*this));
}

// The subscriptions stay with the buffers linked at this moment, while the slots look up the links
// anew when they run. Connections are appended, so a second call would add another set of five.
// Input 1 is not tested because nothing subscribes to it; Calculate checks it for itself.
void CProcessorIndentation::Connect() {
    if (GetInputLinkCount() < 4 || GetOutputLinkCount() < 4) return;
    const std::shared_ptr<CDataBuffer> deflection_a = InputBuffer(0);
    const std::shared_ptr<CDataBuffer> height_a = InputBuffer(2);
    const std::shared_ptr<CDataBuffer> height_b = InputBuffer(3);
    if (!deflection_a || !height_a || !height_b) return;
    AddConnection(height_b->OnAxisUnitChanged.connect([this] {
        RunGuarded([&] {
            if (const std::shared_ptr<CDataBuffer> separation_b = OutputBuffer(3)) separation_b->Fill(0);
            UpdateOutputAxes();
        });
    }));
    // The 3 is the only mode in which Calculate does anything.
    AddConnection(height_b->OnLineChanged.connect(
        [this](CDataBuffer&, std::uint64_t line) { RunGuarded([&] { Calculate(static_cast<int>(line), 0, 3); }); }));
    // Output 0 is shaped from height A, not from deflection A, because Calculate cuts or pads the
    // deflection to the height's length before storing it. The next subscription does the same for
    // pair B.
    AddConnection(height_a->OnResized.connect([this] { RunGuarded([&] { ShapeOutputFromInput(0, 2); }); }));
    AddConnection(height_b->OnResized.connect([this] { RunGuarded([&] { ShapeOutputFromInput(1, 3); }); }));
    AddConnection(deflection_a->OnAxisUnitChanged.connect([this] {
        RunGuarded([&] {
            // The link is read again: it may have been relinked since Connect.
            if (const std::shared_ptr<CDataBuffer> input = InputBuffer(0))
                Calculate(static_cast<int>(input->GetCurrentLine()), 0, 3);
        });
    }));
}

// The pairs are checked one at a time, so an unlinked one is skipped without stopping the others.
void CProcessorIndentation::ResizeOutputs() {
    for (std::size_t j = 0; j < 4; ++j) ShapeOutputFromInput(j, j);
}

// The index test comes first because InputBuffer and OutputBuffer throw for a missing link.
// Reshaping discards the results already in the output.
void CProcessorIndentation::ShapeOutputFromInput(std::size_t output, std::size_t input) {
    if (input >= GetInputLinkCount() || output >= GetOutputLinkCount()) return;
    const std::shared_ptr<CDataBuffer> target = OutputBuffer(output);
    const std::shared_ptr<CDataBuffer> source = InputBuffer(input);
    if (!target || !source) return;
    target->Resize(source->GetPoints(), source->GetLines(), 0);
    // -1 marks samples that no line computation has written yet.
    target->Fill(-1);
}

// Three inputs are enough because input 3 is not read; output 3 takes its unit from height A as
// well. The outputs are tested before the first one is changed, so a missing buffer leaves the
// others untouched. Samples are not recomputed here.
void CProcessorIndentation::UpdateOutputAxes() {
    if (GetInputLinkCount() < 3 || GetOutputLinkCount() < 4) return;
    const std::shared_ptr<CDataBuffer> height_a = InputBuffer(2);
    const std::shared_ptr<CDataBuffer> deflection_a = InputBuffer(0);
    if (!height_a || !deflection_a) return;
    const std::shared_ptr<CDataBuffer> outputs[] = {OutputBuffer(0), OutputBuffer(1), OutputBuffer(2), OutputBuffer(3)};
    for (const auto& output : outputs)
        if (!output) return;

    const std::string height_unit = height_a->GetAxisUnit(kIndentationSignalAxis);
    height_axis_name_ = height_a->GetAxisName(kIndentationSignalAxis);
    const std::string deflection_unit = deflection_a->GetAxisUnit(kIndentationSignalAxis);
    for (std::size_t j : {2u, 3u}) {
        outputs[j]->SetAxisUnit(kIndentationSignalAxis, height_unit);
        outputs[j]->SetAxisName(kIndentationSignalAxis, kSeparationName);
    }
    for (std::size_t j : {0u, 1u}) {
        outputs[j]->SetAxisUnit(kIndentationSignalAxis, deflection_unit);
        outputs[j]->SetAxisName(kIndentationSignalAxis, kDeflectionName);
    }
}

void CProcessorIndentation::Calculate(int line, int /*unused*/, int mode) {
    if (!Enabled().GetValue() || mode != 3) return;
    // The buffers are fetched before any output is touched, so a missing link throws with nothing
    // half written, and the shared pointers keep the buffers alive until the line is done.
    const std::shared_ptr<CDataBuffer> deflection_a = InputBuffer(0);
    const std::shared_ptr<CDataBuffer> deflection_b = InputBuffer(1);
    const std::shared_ptr<CDataBuffer> height_a = InputBuffer(2);
    const std::shared_ptr<CDataBuffer> height_b = InputBuffer(3);
    const std::shared_ptr<CDataBuffer> out_deflection_a = OutputBuffer(0);
    const std::shared_ptr<CDataBuffer> out_deflection_b = OutputBuffer(1);
    const std::shared_ptr<CDataBuffer> separation_a = OutputBuffer(2);
    const std::shared_ptr<CDataBuffer> separation_b = OutputBuffer(3);
    if (!deflection_a || !deflection_b || !height_a || !height_b || !out_deflection_a || !out_deflection_b ||
        !separation_a || !separation_b)
        return;
    const auto index = static_cast<std::uint64_t>(line);

    const std::string height_unit = height_a->GetAxisUnit(kIndentationSignalAxis);
    const std::string deflection_unit = deflection_a->GetAxisUnit(kIndentationSignalAxis);
    height_axis_name_ = height_a->GetAxisName(kIndentationSignalAxis);

    // The buffers may scale their samples differently, so raw samples could not be subtracted from
    // one another; physical values can.
    const std::vector<double> za = GetLineReal(*height_a, index);
    const std::vector<double> zb = GetLineReal(*height_b, index);
    std::vector<double> da = GetLineReal(*deflection_a, index);
    std::vector<double> db = GetLineReal(*deflection_b, index);
    // With 5 height values and 3 deflection values, two zeros are appended and the last two
    // separations equal the height; with 7 deflection values the last two are dropped. A
    // deflection line that cannot be read is empty and becomes all zeros.
    da.resize(za.size(), 0.0);
    db.resize(zb.size(), 0.0);

    // SetLineReal refuses more values than the buffer has points per line, so the separation
    // outputs take the height's shape first.
    separation_a->Resize(height_a->GetPoints(), height_a->GetLines(), 0);
    separation_b->Resize(height_b->GetPoints(), height_b->GetLines(), 0);

    // Works on a copy, so da and db keep their recorded unit for the deflection outputs. Zeros
    // added as padding pass through the conversion too.
    const auto converted = [this](const std::vector<double>& deflection, int source) {
        if (!conversion_) return deflection;
        std::vector<double> metres(deflection.size());
        for (std::size_t j = 0; j < deflection.size(); ++j) metres[j] = conversion_(1, source, deflection[j]);
        return metres;
    };
    // The units of inputs 0 and 2 decide for both pairs; those of inputs 1 and 3 are not
    // consulted. Equality is tested first, so a height and a deflection both in "V" are subtracted
    // directly, without conversion. For example, a height of 5e-6 and a deflection of 2e-7, both
    // in "m", give 4.8e-6.
    if (deflection_unit == height_unit || deflection_unit == "V" || deflection_unit == "N") {
        std::vector<double> sa, sb;
        if (deflection_unit == height_unit) {
            sa = Difference(za, da);
            sb = Difference(zb, db);
        } else {
            const int source = deflection_unit == "V" ? kDeflectionInVolts : kDeflectionInNewtons;
            sa = Difference(za, converted(da, source));
            sb = Difference(zb, converted(db, source));
        }
        WriteSeparation(*separation_a, index, kSeparationName, sa);
        WriteSeparation(*separation_b, index, kSeparationName, sb);
    } else {
        // The height's own axis name, in place of kSeparationName, shows that nothing was
        // subtracted from these curves.
        WriteSeparation(*separation_a, index, height_axis_name_, za);
        WriteSeparation(*separation_b, index, height_axis_name_, zb);
    }

    // These are the values before conversion but after cutting or padding, so outputs 0 and 1 need
    // at least as many points per line as the height lines have values; otherwise SetLineReal
    // throws after the separations are already stored.
    WriteDeflection(*out_deflection_a, *deflection_a, index, deflection_unit, da);
    WriteDeflection(*out_deflection_b, *deflection_b, index, deflection_unit, db);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
