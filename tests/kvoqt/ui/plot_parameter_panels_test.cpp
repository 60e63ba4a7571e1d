#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>

#include <mutex>
#include <string>
#include <vector>

#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/plot/sine_test_plot.h"
#include "kvoqt/ui/plot_parameter_scalar_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_provider_xy;
using kelvora::kvostd::spectroscopy::data_set;
using phase = data_set::phase;
using signal = data_set::signal;

QStringList items(const QComboBox& box) {
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
    return texts;
}

// The providers of a measurement with one line, and a params bar in a window.
class PlotPanelsTest : public ozu_test::widget_test {
protected:
    PlotPanelsTest() {
        set_.resize(1);
        scalar_.set_source(xy_);
    }

    void SetUp() override {
        widget_test::SetUp();
        window_.resize(900, 500);
        layout_ = new QHBoxLayout(&window_);
        bar_ = new ui::widget_params_bar_qt(&window_);
        bar_->set_height_reference(&window_);
    }

    data_set set_;
    data_provider_xy xy_{set_};
    data_provider_scalar scalar_;
    QWidget window_;
    QHBoxLayout* layout_ = nullptr;
    ui::widget_params_bar_qt* bar_ = nullptr;
};

// The calculations the provider started, in order, from its worker.
class started_calculations {
public:
    struct start {
        phase p;
        std::string name;
        void* context;
    };

    explicit started_calculations(data_provider_scalar& provider)
        : connection_(provider.calculation_started_.connect([this](phase p, signal, std::string name, void* context) {
              std::lock_guard lock(mutex_);
              starts_.push_back({p, std::move(name), context});
          })) {}

    std::vector<start> all() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

    // Everything the provider started up to a marker calculation queued now.
    std::vector<start> until_marker(data_provider_scalar& provider) {
        static int marker;
        provider.recalculate(phase::forward, signal::deflection, "Minimum", &marker);
        std::vector<start> seen;
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            seen = all();
            return !seen.empty() && seen.back().context == &marker;
        }));
        seen.pop_back();
        std::lock_guard lock(mutex_);
        starts_.clear();
        return seen;
    }

private:
    std::mutex mutex_;
    std::vector<start> starts_;
    tolvo::sigslot_connection connection_;
};

TEST_F(PlotPanelsTest, SelectorListsThePhasesAndCalculatorsAndRecalculatesForItsPlot) {
    ozu_test::sine_test_plot plot(bar_);
    plot.set_calculator("Young's Modulus E");
    started_calculations started(scalar_);
    ui::plot_parameter_scalar_qt selector(&scalar_, &plot);
    auto* phases = selector.findChild<QComboBox*>(QStringLiteral("comboBox_phases"));
    auto* calculations = selector.findChild<QComboBox*>(QStringLiteral("comboBox_calculations"));
    ASSERT_NE(phases, nullptr);
    ASSERT_NE(calculations, nullptr);
    EXPECT_EQ(items(*phases), (QStringList{"Forward", "Backward"}));
    EXPECT_EQ(items(*calculations),
              (QStringList{"Minimum", "Slope", "Young's Modulus E", "Contact Point", "Indentation Depth"}));
    EXPECT_EQ(phases->currentText(), QStringLiteral("Forward"));
    EXPECT_EQ(calculations->currentText(), QStringLiteral("Young's Modulus E"));
    EXPECT_TRUE(started.until_marker(scalar_).empty()) << "filling started a calculation";

    phases->addItem(QStringLiteral("Sideways"));
    calculations->addItem(QStringLiteral("Curvature"));
    struct choice {
        QComboBox* box;
        const char* text;
        phase expected_phase;
        const char* expected_calculator;
        bool calculates;
    };
    const choice choices[] = {
        {phases, "Backward", phase::backward, "Young's Modulus E", true},
        {calculations, "Slope", phase::backward, "Slope", true},
        {phases, "Sideways", phase::backward, "Slope", false},
        {calculations, "Curvature", phase::backward, "Slope", false},
        {phases, "Forward", phase::forward, "Slope", true},
    };
    for (const choice& c : choices) {
        SCOPED_TRACE(c.text);
        c.box->setCurrentText(QString::fromUtf8(c.text));
        EXPECT_EQ(plot.phase(), c.expected_phase);
        EXPECT_EQ(plot.calculator(), c.expected_calculator);
        const auto seen = started.until_marker(scalar_);
        ASSERT_EQ(seen.size(), c.calculates ? 1u : 0u);
        if (!c.calculates) continue;
        EXPECT_EQ(seen[0].p, c.expected_phase);
        EXPECT_EQ(seen[0].name, c.expected_calculator);
        EXPECT_EQ(seen[0].context, static_cast<void*>(&plot));
    }
}

}  // namespace
