/*
 * Puts plots and their parameter panels into one window and checks both directions: a control
 * changes its plot, and a change in the plot shows up in the panel. Curves and map values are fed
 * in by emitting the providers' signals directly, without a measurement. A panel is opened with
 * show_parameters, fetched as the content of the params bar, and its controls are looked up by
 * object name. Calculations come from a worker, so a recorder collects them and uses a marker to
 * know when earlier requests are through. The plot's background colour tells whether its panel is
 * open.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "kvoqt/plot/gradient_table.h"
#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/histogram_qt.h"
#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/plot/sine_test_plot.h"
#include "kvoqt/plot/xy_line_qt.h"
#include "kvoqt/ui/plot_parameter_heightmap_qt.h"
#include "kvoqt/ui/plot_parameter_histogram_qt.h"
#include "kvoqt/ui/plot_parameter_scalar_qt.h"
#include "kvoqt/ui/plot_parameter_xy_line_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvoqt::plot::heightmap_qt;
using kelvora::kvoqt::plot::histogram_qt;
using kelvora::kvoqt::plot::xy_line_qt;
using kelvora::kvostd::spectroscopy::data_provider_aggregation;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_provider_xy;
using kelvora::kvostd::spectroscopy::data_set;
using kelvora::kvostd::util::unit;
using line = xy_line_qt::data_line_physical;
using phase = data_set::phase;
using signal = data_set::signal;

// Gives the entries in the order shown, so comparing the result checks the order as well as the
// names.
QStringList items(const QComboBox& box) {
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
    return texts;
}

line make_line(std::vector<double> values, std::int32_t unit_kind) {
    line l;
    l.data_ = std::move(values);
    l.physical_.unit_ = unit{unit_kind};
    return l;
}

// The providers of a measurement with one line, and a params bar in a window.
class PlotPanelsTest : public ozu_test::widget_test {
protected:
    // The chain is set up before any test body runs: one line in the data set, read by xy_, which
    // in turn feeds scalar_.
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

    // The order matters. xy_ is constructed from set_, so set_ comes first, and window_ comes
    // after the providers so that it and the plots it owns are destroyed before the data they
    // read.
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
              // The signal comes from the provider's worker while the test reads the list, so both
              // sides take the lock.
              std::lock_guard lock(mutex_);
              starts_.push_back({p, std::move(name), context});
          })) {}

    std::vector<start> all() {
        // Returns a copy made under the lock, so the caller can look through it while further
        // calculations arrive.
        std::lock_guard lock(mutex_);
        return starts_;
    }

    // Everything the provider started up to a marker calculation queued now.
    std::vector<start> until_marker(data_provider_scalar& provider) {
        // Only the address is used. It is a context that no plot can have, so it identifies the
        // marker calculation.
        static int marker;
        // Queued behind whatever is already waiting. Once it is reported as the last start, the
        // earlier requests have been reported too, which makes it possible to prove that nothing
        // was started without a fixed waiting time.
        provider.recalculate(phase::forward, signal::deflection, "Minimum", &marker);
        std::vector<start> seen;
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            seen = all();
            return !seen.empty() && seen.back().context == &marker;
        }));
        // Drops the marker itself, so that the caller sees the calculations that were there before
        // it.
        seen.pop_back();
        std::lock_guard lock(mutex_);
        // Empties the list for the next call, so each result covers just the time since the
        // previous one.
        starts_.clear();
        return seen;
    }

private:
    // connection_ is initialised last, so the mutex and the list exist before the first callback
    // can use them.
    std::mutex mutex_;
    std::vector<start> starts_;
    tolvo::sigslot_connection connection_;
};

TEST_F(PlotPanelsTest, SelectorListsThePhasesAndCalculatorsAndRecalculatesForItsPlot) {
    ozu_test::sine_test_plot plot(bar_);
    // Set before the selector is built, which must take over this choice and not fall back to its
    // first entry.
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
    // Filling a combo box changes its current entry, and those changes must not be taken for a
    // choice by the user.
    EXPECT_TRUE(started.until_marker(scalar_).empty()) << "filling started a calculation";

    // Entries that match no phase or calculator. Choosing one must leave the plot as it was and
    // start nothing.
    phases->addItem(QStringLiteral("Sideways"));
    calculations->addItem(QStringLiteral("Curvature"));
    struct choice {
        QComboBox* box;
        const char* text;
        phase expected_phase;
        const char* expected_calculator;
        bool calculates;
    };
    // The choices build on each other: "Sideways" and "Curvature" keep backward and "Slope" from
    // the rows before. The last row shows that a valid choice works again after the unknown ones
    // and combines with the calculator still in force.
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
        // until_marker also empties the record, so a calculation is counted for the choice that
        // caused it.
        ASSERT_EQ(seen.size(), c.calculates ? 1u : 0u);
        if (!c.calculates) continue;
        EXPECT_EQ(seen[0].p, c.expected_phase);
        EXPECT_EQ(seen[0].name, c.expected_calculator);
        // The plot passes as the context, which is how a result can be matched to the plot that
        // asked for it.
        EXPECT_EQ(seen[0].context, static_cast<void*>(&plot));
    }
}

TEST_F(PlotPanelsTest, ForceCurvePanelSwitchesBackwardCurvesAutoScaleAndMarksItsPlot) {
    ozu_test::fast_animations fast(10);
    auto* plot = new xy_line_qt(&xy_, bar_);
    plot->set_scalar_provider(&scalar_);
    // Adding the widgets to the layout makes them children of window_, which then owns them.
    layout_->addWidget(plot);
    layout_->addWidget(bar_);
    ASSERT_TRUE(ozu_test::show_and_activate(window_));
    const auto emit_curve = [&](phase p, std::vector<double> x) {
        xy_.curve_changed_.emit(0, make_line(std::move(x), unit::meter), make_line({1e-9, 2e-9, 4e-9}, unit::newton),
                                {p, signal::z_position}, {p, signal::deflection});
    };
    emit_curve(phase::forward, {0, 10e-9, 20e-9});
    emit_curve(phase::backward, {0, 10e-9, 20e-9});
    QCustomPlot& custom = *plot->custom_plot();
    // Renders the plot afresh and takes the corner pixel, which lies on the background and not on
    // a curve.
    const auto background = [&] { return custom.toPixmap(10, 10).toImage().pixelColor(0, 0); };

    plot->show_parameters();
    auto* panel = dynamic_cast<ui::plot_parameter_xy_line_qt*>(bar_->content());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(450, 170));
    auto* show_backwards = panel->findChild<QCheckBox*>(QStringLiteral("checkBox_show_backwards_"));
    auto* auto_scale = panel->findChild<QCheckBox*>(QStringLiteral("checkBox_auto_scale_"));
    auto* close = panel->findChild<QPushButton*>(QStringLiteral("pushButton_close_params_bar_"));
    ASSERT_NE(show_backwards, nullptr);
    ASSERT_NE(auto_scale, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->icon().isNull());
    EXPECT_EQ(show_backwards->text(), QStringLiteral("Show Backwards Curve"));
    EXPECT_TRUE(show_backwards->isChecked());
    EXPECT_TRUE(auto_scale->isChecked());
    // The panel opens with an animation, so is_open turns true only after events have been
    // processed.
    ASSERT_TRUE(ozu_test::process_events_until([panel] { return panel->is_open(); }));
    EXPECT_EQ(background(), QColor(49, 54, 59));

    show_backwards->setChecked(false);
    // Mode 1 shows the forward curve alone and mode 0 shows both. Graph 0 holds the forward curve
    // and graph 1 the backward one.
    EXPECT_EQ(plot->display_mode(), 1);
    EXPECT_EQ(custom.graph(0)->dataCount(), 3);
    EXPECT_EQ(custom.graph(1)->dataCount(), 0);
    show_backwards->setChecked(true);
    EXPECT_EQ(plot->display_mode(), 0);
    // The backward curve returns without being emitted again, so the plot must keep its data while
    // it is hidden.
    EXPECT_EQ(custom.graph(1)->dataCount(), 3);

    auto_scale->setChecked(false);
    EXPECT_FALSE(plot->auto_scale());
    const QCPRange x_before = custom.xAxis->range();
    const QCPRange y_before = custom.yAxis->range();
    // Reaches 30e-9 where the first curve ended at 20e-9. With auto scale on, the x axis would
    // have to grow.
    emit_curve(phase::forward, {0, 15e-9, 30e-9});
    EXPECT_EQ(custom.graph(0)->dataCount(), 3);
    EXPECT_EQ(custom.xAxis->range(), x_before);
    EXPECT_EQ(custom.yAxis->range(), y_before);

    close->click();
    // The mark goes at once with the click, without waiting for a closing animation.
    EXPECT_EQ(background(), QColor(43, 45, 48));
    EXPECT_FALSE(panel->is_open());
}

TEST_F(PlotPanelsTest, HeightMapPanelSetsGradientInversionScaleAndRangesOfItsPlot) {
    ozu_test::fast_animations fast(10);
    auto* plot = new heightmap_qt(&scalar_, bar_);
    // Three by two cells, filled below with the indices 0 to 5.
    plot->set_map_size(3, 2);
    plot->set_map_range(0, 2e-6, 0, 1e-6, unit{unit::meter});
    layout_->addWidget(plot);
    layout_->addWidget(bar_);
    ASSERT_TRUE(ozu_test::show_and_activate(window_));
    const auto emit_value = [&](std::size_t index, double value) {
        scalar_.value_updated_.emit(index, value, unit{unit::newton}, phase::forward, signal::deflection, "Minimum",
                                    nullptr);
    };
    // Six distinct values from 1e-9 to 6e-9, so the colour range has two different ends.
    for (std::size_t i = 0; i < 6; ++i) emit_value(i, (1.0 + static_cast<double>(i)) * 1e-9);
    plot->rescale();
    QCustomPlot& custom = *plot->custom_plot();
    // Above the title, outside the map.
    const auto background = [&] { return custom.toPixmap().toImage().pixelColor(1, 1); };
    const auto color_range = [&] { return plot->color_map()->dataRange(); };
    // Inverting twice moves the stops by rounding.
    const auto same_colours = [](QCPColorGradient a, QCPColorGradient b) {
        // Compares 21 evenly spaced points from 0 to 1 and allows a small difference in colour, as
        // an exact comparison would fail on the rounding.
        for (int i = 0; i <= 20; ++i)
            if (!ozu_test::colors_near(a.color(i / 20.0, QCPRange(0, 1)), b.color(i / 20.0, QCPRange(0, 1)), 3))
                return false;
        return true;
    };
    const auto recomputed_color_range = [&] {
        // A range that these positive values can't produce. Setting it first makes the
        // recomputation visible even when the result equals the earlier range, and gives the wait
        // something to look for.
        const QCPRange unlikely(-2, -1);
        plot->color_scale()->setDataRange(unlikely);
        plot->reset_color_range();
        EXPECT_TRUE(ozu_test::process_events_until([&] { return color_range() != unlikely; }));
        return color_range();
    };
    // Kept as the reference for what the panel shows when it opens and for what the reset has to
    // bring back.
    const QCPRange automatic = recomputed_color_range();

    plot->show_parameters();
    auto* panel = dynamic_cast<ui::plot_parameter_heightmap_qt*>(bar_->content());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(450, 435));
    // The null pointer passed as kind serves just to name the widget type. A missing control is
    // reported with EXPECT, because ASSERT can't be used in a function that returns a value.
    const auto find = [panel](auto* kind, const char* name) {
        auto* found = panel->findChild<std::remove_pointer_t<decltype(kind)>*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    auto* gradients = find(static_cast<QComboBox*>(nullptr), "comboBox");
    auto* interpolate = find(static_cast<QCheckBox*>(nullptr), "checkbox_interpolate_");
    auto* auto_scale = find(static_cast<QCheckBox*>(nullptr), "checkBox_auto_scale_");
    auto* invert = find(static_cast<QPushButton*>(nullptr), "pushButton_invert_colorscale_");
    auto* reset_scale = find(static_cast<QPushButton*>(nullptr), "pushButton_reset_colorscale_");
    auto* lock = find(static_cast<QPushButton*>(nullptr), "pushButton_lock_xy_range_");
    auto* close = find(static_cast<QPushButton*>(nullptr), "pushButton_close_params_bar_");
    auto* color_min = find(static_cast<ui::sci_line_edit_qt*>(nullptr), "lineEdit_colorscale_range_min_");
    auto* color_max = find(static_cast<ui::sci_line_edit_qt*>(nullptr), "lineEdit_colorscale_range_max_");
    auto* x_min = find(static_cast<ui::sci_line_edit_qt*>(nullptr), "lineEdit_map_x_range_min_");
    auto* x_max = find(static_cast<ui::sci_line_edit_qt*>(nullptr), "lineEdit_map_x_range_max_");
    auto* y_min = find(static_cast<ui::sci_line_edit_qt*>(nullptr), "lineEdit_map_y_range_min_");
    auto* y_max = find(static_cast<ui::sci_line_edit_qt*>(nullptr), "lineEdit_map_y_range_max_");
    auto* edits_row = find(static_cast<QHBoxLayout*>(nullptr), "horizontalLayout_colorscale_range_");
    // Stops the test if one of the lookups failed, before the null pointer would be used.
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(find(static_cast<QComboBox*>(nullptr), "comboBox_phases"), nullptr) << "no selector";
    for (const QPushButton* button : {invert, reset_scale, lock, close})
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();

    // Filled from the plot.
    QStringList names;
    // The expected names come from the table itself, so the combo box must list the same gradients
    // in the same order. The count of 15 guards against an empty or shortened table.
    for (const auto& [name, gradient] : kelvora::kvoqt::plot::details::gradient_table())
        names << QString::fromStdString(name);
    EXPECT_EQ(names.size(), 15);
    EXPECT_EQ(items(*gradients), names);
    EXPECT_EQ(gradients->currentText(), QStringLiteral("Bronze"));
    EXPECT_FALSE(interpolate->isChecked());
    EXPECT_TRUE(auto_scale->isChecked());
    EXPECT_TRUE(lock->isChecked());
    EXPECT_FALSE(invert->isChecked());
    // Exact comparison is intended: the edit must hold the plot's number and not one rounded for
    // display.
    EXPECT_EQ(color_min->value(), automatic.lower);
    EXPECT_EQ(color_max->value(), automatic.upper);
    EXPECT_EQ(x_min->value(), custom.xAxis->range().lower);
    EXPECT_EQ(y_max->value(), custom.yAxis->range().upper);
    ASSERT_TRUE(ozu_test::process_events_until([panel] { return panel->is_open(); }));
    EXPECT_EQ(background(), QColor(49, 54, 59));

    QCPColorGradient jet = kelvora::kvoqt::plot::details::gradient_table().at("Jet");
    gradients->setCurrentText(QStringLiteral("Jet"));
    EXPECT_EQ(plot->gradient(), "Jet");
    EXPECT_TRUE(same_colours(plot->color_map()->gradient(), jet));

    // Inverted, the edits swap places and the map takes the inverted
    // gradient.
    invert->click();
    // The layout places its widgets while events are processed, so their positions are read after
    // this.
    ozu_test::process_pending_events();
    EXPECT_EQ(edits_row->direction(), QBoxLayout::RightToLeft);
    // Only the places change. color_min still holds the lower end, now on the right.
    EXPECT_GT(color_min->geometry().x(), color_max->geometry().x());
    EXPECT_TRUE(plot->color_scale_inverted());
    EXPECT_TRUE(same_colours(plot->color_map()->gradient(), jet.inverted()));

    // A typed end moves the range; the reset undoes it and the inversion.
    color_max->set_value(50e-9, true);
    EXPECT_EQ(color_range(), QCPRange(automatic.lower, 50e-9));
    // Moves the range to a value the data can't give, so the wait below really sees the reset take
    // effect.
    plot->color_scale()->setDataRange(QCPRange(-2, -1));
    reset_scale->click();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return color_range() == automatic; }));
    EXPECT_FALSE(invert->isChecked());
    EXPECT_EQ(edits_row->direction(), QBoxLayout::LeftToRight);
    EXPECT_FALSE(plot->color_scale_inverted());
    // The reset takes back the inversion but keeps the chosen gradient.
    EXPECT_TRUE(same_colours(plot->color_map()->gradient(), jet));

    // Range changes of the map reach the edits once; their echo into the
    // plot's setters changes nothing.
    int x_changes = 0;
    int color_changes = 0;
    // The panel is the context object, so Qt drops this connection when the panel is deleted.
    QObject::connect(custom.xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), panel, [&] { ++x_changes; });
    QObject::connect(plot->color_scale(), &QCPColorScale::dataRangeChanged, panel, [&] { ++color_changes; });
    // Narrowed by 0.1e-6 at both ends, so that both x edits have to change.
    const QCPRange x_range(custom.xAxis->range().lower + 0.1e-6, custom.xAxis->range().upper - 0.1e-6);
    custom.xAxis->setRange(x_range);
    plot->color_scale()->setDataRange(QCPRange(2e-9, 3e-9));
    // The axis reports the change to the edits, and the edits write back to the plot. A second
    // report here would mean that the value was altered on that round trip.
    EXPECT_EQ(x_changes, 1);
    EXPECT_EQ(color_changes, 1);
    EXPECT_EQ(custom.xAxis->range(), x_range);
    EXPECT_EQ(x_min->value(), x_range.lower);
    EXPECT_EQ(x_max->value(), x_range.upper);
    EXPECT_EQ(y_min->value(), custom.yAxis->range().lower) << "y did not follow";
    EXPECT_EQ(color_min->value(), 2e-9);
    EXPECT_EQ(color_max->value(), 3e-9);

    // Without auto scale new values leave the colour range alone.
    auto_scale->setChecked(false);
    EXPECT_FALSE(plot->auto_scale());
    // Far outside 2e-9 to 3e-9, so a rescale would be plain to see.
    emit_value(0, 100e-9);
    ozu_test::process_pending_events();
    EXPECT_EQ(color_range(), QCPRange(2e-9, 3e-9));
    auto_scale->setChecked(true);
    // The same value is sent again, now with auto scale on. The arrival of a value has to trigger
    // the rescale, even though the map's content doesn't change.
    emit_value(0, 100e-9);
    ozu_test::process_pending_events();
    EXPECT_NE(color_range(), QCPRange(2e-9, 3e-9)) << "no rescale with auto scale";

    close->click();
    EXPECT_EQ(background(), QColor(43, 45, 48));
    EXPECT_FALSE(panel->is_open());
}

TEST_F(PlotPanelsTest, HistogramPanelChoosesBinningScaleTypeAndCountsAndEchoesNoRepeatedValue) {
    ozu_test::fast_animations fast(10);
    // Local to this test, so it is destroyed before the fixture's window. The plot that reads it
    // is therefore deleted by hand at the end.
    data_provider_aggregation aggregation;
    aggregation.set_source(scalar_);
    auto* plot = new histogram_qt(&aggregation, bar_);
    layout_->addWidget(plot);
    layout_->addWidget(bar_);
    ASSERT_TRUE(ozu_test::show_and_activate(window_));
    // Chosen before the panel opens, so that the panel has to read its state from the plot instead
    // of showing its own defaults.
    plot->set_binning_mode(histogram_qt::logarithmic);

    plot->show_parameters();
    auto* panel = dynamic_cast<ui::plot_parameter_histogram_qt*>(bar_->content());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(450, 800));
    const auto find = [panel](auto* kind, const char* name) {
        auto* found = panel->findChild<std::remove_pointer_t<decltype(kind)>*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    // These three fix the widget type for find, so the lookups below need just the object name.
    const auto radio = [&](const char* name) { return find(static_cast<QRadioButton*>(nullptr), name); };
    const auto edit = [&](const char* name) { return find(static_cast<ui::sci_line_edit_qt*>(nullptr), name); };
    const auto group = [&](const char* name) { return find(static_cast<QWidget*>(nullptr), name); };
    auto* automatic = radio("radioButton_auto_binning_");
    auto* linear = radio("radioButton_linear_binning_");
    auto* logarithmic = radio("radioButton_log_binning_");
    auto* linear_x = radio("radioButton_linear_scale_x");
    auto* log_x = radio("radioButton_log_scale_x");
    auto* linear_group = group("widget_linear_binning_");
    auto* log_group = group("widget_log_binning_");
    auto* bins_min = edit("lineEdit_bin_range_min_");
    auto* bins_max = edit("lineEdit_bin_range_max_");
    auto* bin_count = edit("lineEdit_binning_linear_no_bins_");
    auto* decades = edit("lineEdit_binning_log_no_decades_");
    auto* per_decade = edit("lineEdit_binning_log_no_bins_per_decade_");
    auto* bin_width = edit("lineEdit_binning_linear_bin_width_");
    auto* x_min = edit("lineEdit_x_range_min_");
    // Ends the test if a control is missing, as the pointers are used without further checks.
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(find(static_cast<QComboBox*>(nullptr), "comboBox_phases"), nullptr) << "no selector";
    EXPECT_FALSE(find(static_cast<QPushButton*>(nullptr), "pushButton_histogram_reset_x_range_")->icon().isNull());

    // Opened in logarithmic binning.
    EXPECT_TRUE(logarithmic->isChecked());
    EXPECT_TRUE(log_x->isChecked());
    // The group of the binning not in use is disabled, and so are the ends of the bin range, which
    // belong to linear binning.
    EXPECT_FALSE(linear_group->isEnabled());
    EXPECT_TRUE(log_group->isEnabled());
    EXPECT_FALSE(bins_min->isEnabled());
    EXPECT_EQ(bin_count->value(), 20);
    EXPECT_EQ(decades->value(), 3);
    EXPECT_EQ(per_decade->value(), 5);

    // Counts within their limits; a typed 0 becomes 1.
    struct typed_count {
        ui::sci_line_edit_qt* edit;
        const char* text;
        // The getter that goes with the edit, so one loop can check three different counts.
        int (histogram_qt::*read)() const;
        int expected;
    };
    // The limits are 1 to 999 bins, 1 to 10 decades and 1 to 99 bins per decade. The values just
    // above them, 1000, 11 and 100, are cut to the upper limit.
    const typed_count counts[] = {
        {bin_count, "0", &histogram_qt::bin_count, 1},
        {bin_count, "1000", &histogram_qt::bin_count, 999},
        {bin_count, "37", &histogram_qt::bin_count, 37},
        {decades, "0", &histogram_qt::decade_count, 1},
        {decades, "11", &histogram_qt::decade_count, 10},
        {per_decade, "0", &histogram_qt::bins_per_decade, 1},
        {per_decade, "100", &histogram_qt::bins_per_decade, 99},
    };
    linear->click();
    // Linear binning has just disabled this group. It is enabled by hand so that the decade edits
    // accept keys in the same loop.
    log_group->setEnabled(true);
    for (const typed_count& c : counts) {
        SCOPED_TRACE(c.text);
        c.edit->setFocus();
        // With the old text selected, the first key replaces it. Otherwise "37" would be added to
        // the number already shown.
        c.edit->selectAll();
        QTest::keyClicks(c.edit, QString::fromLatin1(c.text));
        // Return commits the typed text, after which the plot is asked for the value it really
        // uses.
        QTest::keyClick(c.edit, Qt::Key_Return);
        EXPECT_EQ((plot->*c.read)(), c.expected);
    }

    // The x scale type leads the binning.
    struct click_case {
        QRadioButton* button;
        QRadioButton* binning;
        histogram_qt::binning mode;
        bool bins_range_enabled;
        double bins_minimum;
    };
    // The most negative finite double, meaning practically no lower limit. The min() of a floating
    // type would be its smallest positive normal value.
    const double lowest = -std::numeric_limits<double>::max();
    // Each click starts from the state left by the one before. The logarithmic x scale forces
    // logarithmic binning and raises the minimum to 1e-20, since a logarithm needs values above
    // zero. Going back to the linear scale from there selects automatic binning, whereas in the
    // last row the binning is already linear and stays.
    const click_case clicks[] = {
        {automatic, automatic, histogram_qt::automatic, false, lowest},
        {log_x, logarithmic, histogram_qt::logarithmic, false, 1e-20},
        {linear_x, automatic, histogram_qt::automatic, false, lowest},
        {linear, linear, histogram_qt::linear, true, lowest},
        // Linear x scale changes nothing outside logarithmic binning.
        {linear_x, linear, histogram_qt::linear, true, lowest},
    };
    for (const click_case& c : clicks) {
        SCOPED_TRACE(c.button->text().toStdString());
        c.button->click();
        EXPECT_TRUE(c.binning->isChecked());
        EXPECT_EQ(plot->binning_mode(), c.mode);
        EXPECT_EQ(bins_min->isEnabled(), c.bins_range_enabled);
        EXPECT_EQ(bins_max->isEnabled(), c.bins_range_enabled);
        // The lower limit applies to both ends of the range, even while the edits are disabled.
        EXPECT_EQ(bins_min->sci().minimum(), c.bins_minimum);
        EXPECT_EQ(bins_max->sci().minimum(), c.bins_minimum);
    }

    // Updates that repeat the shown value send nothing.
    int sent = 0;
    tolvo::sigslot_scoped_connections watch;
    // Counts the notifications of both edits together, so the checks below compare the growth of
    // one sum.
    for (auto* e : {bin_width, x_min}) watch.add(e->connect_value_changed([&](double) { ++sent; }));
    panel->show_bin_width(ui::sci_value(0.5, "N", 2));
    EXPECT_EQ(sent, 1);
    panel->show_bin_width(ui::sci_value(0.5, "N", 2));
    EXPECT_EQ(sent, 1);
    // The same number in another unit reads differently: it is shown.
    panel->show_bin_width(ui::sci_value(0.5, "N/m", 2));
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(bin_width->sci().unit(), "N/m");
    // NaN is unequal to itself, so a plain comparison would take each repeated NaN for a new value
    // and send it again.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    panel->show_x_range(nan, 1.0, "N");
    // Taken after the first NaN, because that one is a real change and may notify. Only the
    // repetition has to be silent.
    const int after_first_nan = sent;
    EXPECT_TRUE(std::isnan(x_min->value()));
    panel->show_x_range(nan, 1.0, "N");
    EXPECT_EQ(sent, after_first_nan);

    // Starts from the linear binning left by the clicks, so both the button and the plot have to
    // change.
    panel->select_auto_binning();
    EXPECT_TRUE(automatic->isChecked());
    EXPECT_EQ(plot->binning_mode(), histogram_qt::automatic);
    ASSERT_TRUE(ozu_test::process_events_until([panel] { return panel->is_open(); }));
    // The plot goes while the aggregation still exists. Left to window_, it would outlive the
    // provider it was built with.
    delete plot;
}

}  // namespace
