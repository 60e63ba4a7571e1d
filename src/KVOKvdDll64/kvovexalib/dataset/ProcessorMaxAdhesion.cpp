#include "kvovexalib/dataset/ProcessorMaxAdhesion.h"

#include <cstddef>
#include <vector>

#include "kvovexalib/dataset/PhysicalLineAccess.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

constexpr std::size_t kAdhesionSignalAxis = 2;

// Position of the smallest value, scanning from the front: only a strictly
// smaller value takes over, so the first of equal minima wins and a NaN,
// which compares false both ways, neither takes over nor is replaced.
std::size_t PositionOfMinimum(const std::vector<double>& values) {
    std::size_t k = 0;
    for (std::size_t j = 1; j < values.size(); ++j)
        if (values[j] < values[k]) k = j;
    return k;
}

}  // namespace

CProcessorMaxAdhesion::CProcessorMaxAdhesion(std::uint64_t instanceNumber) : CProcessorBase(instanceNumber) {
    SetDisplayName(kClassName);
}

std::unique_ptr<CProcessorBase> CProcessorMaxAdhesion::Clone() const {
    return std::unique_ptr<CProcessorBase>(new CProcessorMaxAdhesion(*this));
}

void CProcessorMaxAdhesion::Connect() {
    if (GetInputLinkCount() < 1 || GetOutputLinkCount() < 2) return;
    const std::shared_ptr<CDataBuffer> input = InputBuffer(0);
    if (!input) return;
    AddConnection(input->OnLineChanged.connect(
        [this](CDataBuffer&, std::uint64_t line) { RunGuarded([&] { Calculate(static_cast<int>(line), 0, 0); }); }));
    AddConnection(input->OnAxisUnitChanged.connect([this] { RunGuarded([&] { ResetOutputs(); }); }));
    // Both outputs follow input 0's line count, so that every line of a grown
    // curve has a place in each of them.
    AddConnection(input->OnResized.connect([this] {
        RunGuarded([&] {
            ResizeOutputToInput0(0, 3);
            ResizeOutputToInput0(1, 1);
        });
    }));
}

void CProcessorMaxAdhesion::ResizeOutputs() {
    ResizeOutputToInput0(0, 3);
    ResizeOutputToInput0(1, 1);
}

void CProcessorMaxAdhesion::Calculate(int line, int /*unused*/, int mode) {
    if (!Enabled().GetValue() || mode != 0) return;
    const std::shared_ptr<CDataBuffer> curve = InputBuffer(0);
    const std::shared_ptr<CDataBuffer> abscissa = InputBuffer(1);
    const std::shared_ptr<CDataBuffer> minimum = OutputBuffer(0);
    const std::shared_ptr<CDataBuffer> position = OutputBuffer(1);
    if (!curve || !abscissa || !minimum || !position) return;
    const auto index = static_cast<std::uint64_t>(line);

    const std::vector<double> y = GetLineReal(*curve, index);
    const std::vector<double> x = GetLineReal(*abscissa, index);
    if (y.empty()) return;
    const std::size_t k = PositionOfMinimum(y);
    if (k >= x.size()) return;

    const double m = y[k];
    if (m < minimum_of_minima_) minimum_of_minima_ = m;
    if (m > maximum_of_minima_) maximum_of_minima_ = m;

    position->SetAxisUnit(kAdhesionSignalAxis, abscissa->GetAxisUnit(kAdhesionSignalAxis));
    minimum->SetAxisUnit(kAdhesionSignalAxis, curve->GetAxisUnit(kAdhesionSignalAxis));
    SetLineReal(*position, index, {x[k]});
    SetLineReal(*minimum, index, {m, minimum_of_minima_, maximum_of_minima_});
}

void CProcessorMaxAdhesion::ResetOutputs() {
    if (GetOutputLinkCount() < 2) return;
    const std::shared_ptr<CDataBuffer> minimum = OutputBuffer(0);
    const std::shared_ptr<CDataBuffer> position = OutputBuffer(1);
    if (!minimum || !position) return;
    minimum->Fill(0);
    position->Fill(0);
    for (CDataBuffer* output : {position.get(), minimum.get()}) {
        output->SetAxisMin(kAdhesionSignalAxis, 0.0);
        output->SetAxisRange(kAdhesionSignalAxis, 0.0);
    }
    minimum_of_minima_ = 0.0;
    maximum_of_minima_ = 0.0;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
