/*
 * Fits a straight line to the part of each curve that lies between two percentages of its peak. A
 * changed input line reaches Calculate through the subscriptions made in Connect; the two range
 * properties pick the stretch, FitLine computes the line, and three output buffers take the
 * results. The smallest and largest slope carry over from line to line until ResetOutputs clears
 * them. The point counts in ResizeOutputs must match the lists Calculate writes.
 */
#include "kvovexalib/dataset/ProcessorSlope.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kvovexalib/dataset/PhysicalLineAccess.h"
#include "kvovexalib/fx/ParfileText.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using kvostdlib::util::CSciDoubleUnitProperty;
using kvostdlib::util::CSciPropertyElementUnit;
using kvostdlib::util::CSciPropertyElementValue;

constexpr std::size_t kSlopeSignalAxis = 2;
constexpr const char* kRangeMinKey = "RangeMin";
constexpr const char* kRangeMaxKey = "RangeMax";

CSciDoubleUnitProperty Percentage(double value) {
    return CSciDoubleUnitProperty(CSciPropertyElementValue<double>(value), CSciPropertyElementUnit<std::string>("%"));
}

// A NaN passes: comparisons with it are false.
double ClampPercentage(const double& value) {
    if (value < 0.0) return 0.0;
    if (value > 100.0) return 100.0;
    return value;
}

// The last index, walking from the end, whose value is at or below the
// threshold; 0 when there is none.
std::size_t LastAtOrBelow(const std::vector<double>& values, double threshold) {
    // The index drops inside the test, so the unsigned counter never wraps before it is used, and
    // an empty list skips the loop.
    for (std::size_t j = values.size(); j-- > 0;)
        if (values[j] <= threshold) return j;
    return 0;
}

struct LineFit {
    double slope = 0.0;
    double intercept = 0.0;
};

// Least squares through (x[i], y[i]); lists of different length fit nothing.
LineFit FitLine(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return {};
    const double n = static_cast<double>(x.size());
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    LineFit fit;
    // For x = 0, 1, 2 and y = 1, 3, 5 the sums are 3, 9, 5 and 13, so the slope is (39 - 27) / (15
    // - 9) = 2 and the intercept 3 - 1 * 2 = 1.
    fit.slope = (n * sxy - sy * sx) / (n * sxx - sx * sx);
    fit.intercept = sy / n - (sx / n) * fit.slope;
    return fit;
}

// Calculate fills this by position, so the member order is fixed: output 1 is the slope and output
// 2 the intercept.
struct SlopeBuffers {
    std::shared_ptr<CDataBuffer> y, x, stretch, slope, intercept;

    bool AllLinked() const { return y && x && stretch && slope && intercept; }

    void UpdateUnits() const {
        const std::string y_unit = y->GetAxisUnit(kSlopeSignalAxis);
        const std::string x_unit = x->GetAxisUnit(kSlopeSignalAxis);
        stretch->SetAxisUnit(kSlopeSignalAxis, x_unit);
        intercept->SetAxisUnit(kSlopeSignalAxis, y_unit);
        slope->SetAxisUnit(kSlopeSignalAxis, y_unit + "/" + x_unit);
    }
};

}  // namespace

CProcessorSlope::CProcessorSlope(std::uint64_t instanceNumber)
    : CProcessorBase(instanceNumber), range_min_(Percentage(50.0)), range_max_(Percentage(90.0)) {
    SetDisplayName(kClassName);
    range_min_.SetValueValidator(ClampPercentage);
    range_max_.SetValueValidator(ClampPercentage);
    // Key 0 with place_after: connection order. The handlers set each other's
    // property from inside an emit; neither property's mutex is held then.
    range_min_.OnValueChanged.add_slot(
        [this](double min) {
            // With 50 and 90, setting the minimum to 95 lifts the maximum to 95. The other handler
            // then finds 95 < 95 false, so the strict comparisons end the exchange.
            if (min > range_max_.GetValue()) range_max_.SetValue(min);
        },
        0, true);
    range_max_.OnValueChanged.add_slot(
        [this](double max) {
            if (max < range_min_.GetValue()) range_min_.SetValue(max);
        },
        0, true);
}

std::unique_ptr<CProcessorBase> CProcessorSlope::Clone() const {
    // The copy constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<CProcessorBase>(new CProcessorSlope(*this));
}

void CProcessorSlope::Connect() {
    if (GetInputLinkCount() < 1 || GetOutputLinkCount() < 3) return;
    const std::shared_ptr<CDataBuffer> input = InputBuffer(0);
    if (!input) return;
    AddConnection(input->OnLineChanged.connect(
        [this](CDataBuffer&, std::uint64_t line) { RunGuarded([&] { Calculate(static_cast<int>(line), 0, 0); }); }));
    AddConnection(input->OnAxisUnitChanged.connect([this] { RunGuarded([&] { ResetOutputs(); }); }));
    // Outputs 0 and 1 keep one point more than a line needs; output 2 follows
    // the line count as well, so that a grown input can be computed.
    AddConnection(input->OnResized.connect([this] { RunGuarded([&] { ResizeOutputToInput0(0, 3); }); }));
    AddConnection(input->OnResized.connect([this] { RunGuarded([&] { ResizeOutputToInput0(1, 4); }); }));
    AddConnection(input->OnResized.connect([this] { RunGuarded([&] { ResizeOutputToInput0(2, 1); }); }));
}

void CProcessorSlope::ResizeOutputs() {
    ResizeOutputToInput0(0, 2);
    ResizeOutputToInput0(1, 3);
    ResizeOutputToInput0(2, 1);
}

void CProcessorSlope::ReadProperties(kvostdlib::util::CKVOConfig& config) {
    auto& ini = config.GetIniContent();
    if (!ini.SelectSection(GetSectionName())) return;
    // An absent key keeps the value as it is: writing it out as a default
    // text first would round it to six digits.
    const auto& keys = ini.GetActiveSection();
    const std::string min_text = keys.GetValue(kRangeMinKey, "");
    // Both values pass through the clamp and the coupling, minimum first. An ordered pair arrives
    // intact whatever the old values were; a crossed pair of 80 and 60 ends as 60 and 60, because
    // the maximum, set last, pulls the minimum down.
    if (!min_text.empty()) range_min_.SetValue(fx::ReadParfileValue<double>(min_text));
    const std::string max_text = keys.GetValue(kRangeMaxKey, "");
    if (!max_text.empty()) range_max_.SetValue(fx::ReadParfileValue<double>(max_text));
}

void CProcessorSlope::WriteProperties(kvostdlib::util::CKVOConfig& config) const {
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(GetSectionName());
    auto& keys = ini.GetActiveSection();
    keys.SetValue(kRangeMinKey, fx::ToParfileString(range_min_, range_min_.GetUnit()));
    keys.SetValue(kRangeMaxKey, fx::ToParfileString(range_max_, range_max_.GetUnit()));
}

void CProcessorSlope::Calculate(int line, int /*unused*/, int reset) {
    const SlopeBuffers buffers{InputBuffer(0), InputBuffer(1), OutputBuffer(0), OutputBuffer(1), OutputBuffer(2)};
    if (!buffers.AllLinked()) return;
    const auto index = static_cast<std::uint64_t>(line);

    // The extremes are not touched here, so zeroing a line does not restart them.
    if (!Enabled().GetValue() || reset != 0) {
        buffers.UpdateUnits();
        SetLineReal(*buffers.stretch, index, {0.0, 0.0});
        SetLineReal(*buffers.intercept, index, {0.0});
        SetLineReal(*buffers.slope, index, {0.0, 0.0, 0.0});
        return;
    }

    const std::vector<double> y = GetLineReal(*buffers.y, index);
    const std::vector<double> x = GetLineReal(*buffers.x, index);
    if (y.size() < 3 || x.size() < 3) return;

    // Baseline: the mean of the first 1 % of the curve, at least one value.
    const std::size_t k = y.size() <= 100 ? 1 : static_cast<std::size_t>(static_cast<double>(y.size()) * 0.01);
    // k is never 0, so the division below is defined: up to 100 points it is 1, and 250 points
    // give 2.5, cut to 2.
    double sum = 0.0;
    for (std::size_t j = 0; j < k; ++j) sum += y[j];
    const double baseline = sum / static_cast<double>(k);
    std::vector<double> corrected(y.size());
    for (std::size_t j = 0; j < y.size(); ++j) corrected[j] = y[j] - baseline;

    double peak = corrected[0];
    for (double value : corrected)
        if (value > peak) peak = value;
    const double lower = peak * (range_min_.GetValue() / 100.0);
    const double upper = peak * (range_max_.GetValue() / 100.0);

    // For corrected values 0, 1, ... 10 and ranges of 50 and 90 % the thresholds are 5 and 9, so t
    // = 5 and u = 9. The fit covers indices 5 to 8, and the stretch is reported as x[4] to x[8].
    const std::size_t t = LastAtOrBelow(corrected, lower);
    const std::size_t u = LastAtOrBelow(corrected, upper);
    const std::size_t s = std::min(t, x.size());
    const std::size_t e = std::min(u, x.size());
    // A curve whose last value is at or below both thresholds gives t == u and stops here, before
    // units, extremes or outputs change.
    if (t >= u || s >= e) return;

    const std::vector<double> fit_x(x.begin() + static_cast<std::ptrdiff_t>(s),
                                    x.begin() + static_cast<std::ptrdiff_t>(e));
    // The raw y is used, so the intercept belongs to the curve as recorded; subtracting a constant
    // baseline would not alter the slope. If x ends inside the stretch, fit_x is the shorter list
    // and FitLine returns zeros.
    const std::vector<double> fit_y(y.begin() + static_cast<std::ptrdiff_t>(t),
                                    y.begin() + static_cast<std::ptrdiff_t>(u));
    const LineFit fit = FitLine(fit_x, fit_y);

    // A NaN slope fails both comparisons and leaves the extremes alone. As they start at 0, slopes
    // of 2 and 5 give a smallest slope of 0 and a largest of 5.
    if (fit.slope < minimum_slope_) minimum_slope_ = fit.slope;
    if (fit.slope > maximum_slope_) maximum_slope_ = fit.slope;

    // At s = 0 there is no earlier point, so the first one stands in. Since s < e, e - 1 is a
    // valid index.
    const double x_start = s > 0 ? x[s - 1] : x[0];
    const double x_end = x[e - 1];

    buffers.UpdateUnits();
    SetLineReal(*buffers.stretch, index, {x_start, x_end});
    SetLineReal(*buffers.intercept, index, {fit.intercept});
    SetLineReal(*buffers.slope, index, {fit.slope, minimum_slope_, maximum_slope_});
}

void CProcessorSlope::ResetOutputs() {
    if (GetOutputLinkCount() < 3) return;
    const std::shared_ptr<CDataBuffer> stretch = OutputBuffer(0);
    const std::shared_ptr<CDataBuffer> slope = OutputBuffer(1);
    const std::shared_ptr<CDataBuffer> intercept = OutputBuffer(2);
    if (!stretch || !slope || !intercept) return;
    stretch->Fill(0);
    slope->Fill(0);
    intercept->Fill(0);
    for (CDataBuffer* output : {stretch.get(), intercept.get(), slope.get()}) {
        output->SetAxisMin(kSlopeSignalAxis, 0.0);
        output->SetAxisRange(kSlopeSignalAxis, 0.0);
    }
    // Slopes gathered in the old unit cannot be compared with those in a new one, so the extremes
    // restart together with the outputs.
    minimum_slope_ = 0.0;
    maximum_slope_ = 0.0;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
