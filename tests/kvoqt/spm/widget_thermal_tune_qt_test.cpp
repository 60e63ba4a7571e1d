// The thermal tune form over the thermal tune workflow on the simulated
// instrument (the default cantilever: 0.08 N/m, 17 kHz, Q 30), on time that
// runs 50 times faster than the wall clock.

#include "kvoqt/spm/widget_thermal_tune_qt.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/spm/widget_thermal_tune_graph_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvostd/workflow/thermal_tune_rig.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
using kelvora::kvoqt::ui::sci_line_edit_qt;
using kelvora::kvostd::util::log_level;
using thermal_form_quality = kelvora::kvostd::workflow::thermal_tune_workflow_common::result_quality;

// The order here is the order of the flags from settings_enabled(). The tests expect four equal
// flags, so a name added here means changing those expectations too.
const char* const thermal_setting_edits[] = {"lineEdit_fft_range_", "lineEdit_fft_resolution_", "lineEdit_fit_min_",
                                             "lineEdit_fit_max_"};

// The spectra and fits the workflow emitted, from its worker.
class thermal_curves_seen {
public:
    // Counts what the workflow emits, independently of the form, so that a test can wait for
    // progress and compare the plot with the source. The slots run on the worker while the getters
    // are called from the test's thread, hence the mutex around every access.
    explicit thermal_curves_seen(kelvora::kvostd::workflow::thermal_tune_workflow& workflow) {
        auto& s = workflow.signals_pi();
        // The first vector holds the values, and its size stands for the number of points. The
        // second one is left unused.
        connections_.add(s.on_spectrum.connect([this](const std::vector<double>& values, const std::vector<double>&) {
            std::lock_guard lock(mutex_);
            ++spectra_;
            last_spectrum_points_ = values.size();
        }));
        connections_.add(s.on_fit_curve.connect([this](const std::vector<double>& values, const std::vector<double>&) {
            std::lock_guard lock(mutex_);
            last_fit_points_ = values.size();
        }));
    }
    int spectra() const {
        std::lock_guard lock(mutex_);
        return spectra_;
    }
    std::size_t last_spectrum_points() const {
        std::lock_guard lock(mutex_);
        return last_spectrum_points_;
    }
    std::size_t last_fit_points() const {
        std::lock_guard lock(mutex_);
        return last_fit_points_;
    }

private:
    mutable std::mutex mutex_;
    int spectra_ = 0;
    std::size_t last_spectrum_points_ = 0;
    std::size_t last_fit_points_ = 0;
    // Declared last, so destroyed first: the slots are disconnected while the mutex and counters
    // they use still exist.
    tolvo::sigslot_scoped_connections connections_;
};

// The simulated thermal tune and the form over it; the form is made by the
// test, so that it can change the workflow first.
struct thermal_form_rig {
    // The form was initialised with a reference to the workflow that `tune` owns, so it has to go
    // first. The explicit reset keeps that order even if the members are rearranged.
    ~thermal_form_rig() { form.reset(); }

    // Must run before any helper that looks up a widget, since those dereference `form`.
    // workflow() works without it, which lets a test change settings or results beforehand.
    void make_form() {
        form = std::make_unique<spm::widget_thermal_tune_qt>();
        form->init(*workflow());
        form->resize(400, 363);
    }
    kelvora::kvostd::workflow::thermal_tune_workflow* workflow() const { return tune.workflow.get(); }
    sci_line_edit_qt* edit(const char* name) const { return form->findChild<sci_line_edit_qt*>(name); }
    QLabel* label(const char* name) const { return form->findChild<QLabel*>(name); }
    QPushButton* control() const { return form->findChild<QPushButton*>("pushButton_control_"); }
    QPushButton* use_spring_constant() const {
        return form->findChild<QPushButton*>("pushButton_use_spring_constant_");
    }
    QCustomPlot* plot() const { return form->findChild<QCustomPlot*>("widget_plot_"); }
    std::vector<bool> settings_enabled() const {
        std::vector<bool> enabled;
        for (const char* name : thermal_setting_edits) enabled.push_back(edit(name)->isEnabled());
        return enabled;
    }
    thermal_form_quality quality() const { return workflow()->results().result_quality_.get_value(); }
    // Runs the acquisition from the form until `spectra` more spectra came.
    void run_for(thermal_curves_seen& seen, int spectra) {
        // The target is relative to the spectra already seen, so a second run in the same test
        // waits for new ones. With 7 seen and 3 asked for, it waits for 10.
        const int before = seen.spectra();
        control()->click();
        // Waits by processing events, so the form keeps handling what the workflow sends during
        // the run. On a timeout the assertion leaves only this function: the second click is
        // skipped and the caller carries on.
        ASSERT_TRUE(ozu_test::process_events_until([&] { return seen.spectra() >= before + spectra; },
                                                   std::chrono::seconds(20)));
        // The same button stops the run. The worker finishes some time after the click, hence the
        // wait for idle before the last results are let through to the form.
        control()->click();
        ASSERT_TRUE(ozu_test::eventually([&] { return workflow()->idle(); }));
        ozu_test::process_pending_events();
    }
    // Types `text` into the edit and commits it with Enter.
    void type(sci_line_edit_qt* target, const QString& text) const {
        target->setFocus();
        // With the old text selected, the first key replaces it. Without this the digits would be
        // inserted into the existing number.
        target->selectAll();
        QTest::keyClicks(target, text);
        QTest::keyClick(target, Qt::Key_Return);
        ozu_test::process_pending_events();
    }

    ozu_test::thermal_tune_rig tune;
    std::unique_ptr<spm::widget_thermal_tune_qt> form;
};

std::string thermal_label_text(const QLabel* label) {
    return label->text().toStdString();
}

// The number a text begins with, read whatever the process locale.
double thermal_leading_number(const std::string& text) {
    // Stays NaN when the text does not begin with a number, and a NaN fails the EXPECT_NEAR checks
    // that use it. Parsing stops at the first character that is no part of the number, so "17.05
    // kHz" gives 17.05.
    double value = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Builds the expected label text with the form's own value type, so a comparison checks which
// result is shown and with which unit. The form of the number itself is checked separately,
// through thermal_leading_number().
std::string thermal_formatted(double value, const std::string& unit) {
    return kelvora::kvoqt::ui::sci_value(value, unit, 2).to_string();
}

class ThermalTuneFormTest : public ozu_test::widget_test {};

// Opening the form must only read the workflow. The test runs once with the workflow's own
// settings and once with those of the cantilever, so edits that wrote their own defaults back
// would show in at least one case.
TEST_F(ThermalTuneFormTest, InitKeepsTheSettingsGivesTheEditsTheirLimitsAndStartsWithTheButtonDisabled) {
    struct init_case {
        const char* name;
        bool cantilever_selected;
        double fit_min;
        double fit_max;
    };
    // The second pair is 0.6 and 1.4 times the 17 kHz resonance: 10200 and 23800 Hz.
    for (const auto& c : {init_case{"the workflow's defaults", false, 120000.0, 180000.0},
                          init_case{"the default cantilever's settings", true, 10200.0, 23800.0}}) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps the result and the settings of one from reaching the
        // next.
        thermal_form_rig rig;
        // Has to come before make_form(), so that the form finds the fit limits already moved.
        if (c.cantilever_selected) rig.tune.cantilever->init();
        auto& settings = rig.workflow()->properties();
        auto& results = rig.workflow()->results();
        ASSERT_EQ(settings.fit_min_.get_value(), c.fit_min);
        ASSERT_EQ(settings.fit_max_.get_value(), c.fit_max);
        // A valid result held before init does not enable the button.
        results.spring_constant_sader_.set_value(0.05, true);
        ASSERT_EQ(rig.quality(), thermal_form_quality::valid);
        int setting_changes = 0;
        // Declared after the counter its slots increment, so it disconnects before the counter
        // goes out of scope.
        tolvo::sigslot_scoped_connections watch;
        for (auto* s : {&settings.fft_range_, &settings.fft_resolution_, &settings.fit_min_, &settings.fit_max_})
            watch.add(s->value_changed().connect([&](double) { ++setting_changes; }));

        rig.make_form();
        ozu_test::process_pending_events();

        // Zero even though the edits received values and limits: filling them must not echo a
        // change, or a value rounded for display, back to the workflow.
        EXPECT_EQ(setting_changes, 0);
        EXPECT_EQ(settings.fit_min_.get_value(), c.fit_min);
        EXPECT_EQ(settings.fit_max_.get_value(), c.fit_max);
        EXPECT_EQ(rig.edit("lineEdit_fit_min_")->value(), c.fit_min);
        EXPECT_EQ(rig.edit("lineEdit_fit_max_")->value(), c.fit_max);
        EXPECT_EQ(rig.edit("lineEdit_fft_range_")->value(), settings.fft_range_.get_value());
        // A minimum of -DBL_MAX means no lower limit in practice. Only the FFT range, from 0, and
        // the spring constant, from 1e-6, have a real one.
        struct limits_case {
            const char* edit;
            double minimum;
        };
        for (const auto& l :
             {limits_case{"lineEdit_fft_range_", 0.0}, limits_case{"lineEdit_fft_resolution_", -DBL_MAX},
              limits_case{"lineEdit_fit_min_", -DBL_MAX}, limits_case{"lineEdit_fit_max_", -DBL_MAX},
              limits_case{"lineEdit_results_spring_constant_sader_", 1e-6}}) {
            SCOPED_TRACE(l.edit);
            EXPECT_EQ(rig.edit(l.edit)->sci().minimum(), l.minimum);
            EXPECT_EQ(rig.edit(l.edit)->sci().maximum(), DBL_MAX);
            EXPECT_EQ(rig.edit(l.edit)->sci().precision(), 2);
        }
        EXPECT_EQ(rig.edit("lineEdit_fft_range_")->sci().unit(), "Hz");
        EXPECT_EQ(rig.edit("lineEdit_results_spring_constant_sader_")->sci().unit(), "N/m");
        EXPECT_EQ(rig.edit("lineEdit_results_spring_constant_sader_")->value(), 0.05);
        // The edit already shows the 0.05 held from before and its quality is valid, yet the
        // button waits for a result that comes after init.
        EXPECT_FALSE(rig.use_spring_constant()->isEnabled());
        for (const char* name :
             {"label_results_res_frequency_", "label_results_peak_value_", "label_results_q_factor_"})
            EXPECT_TRUE(rig.label(name)->text().isEmpty()) << name;
        EXPECT_EQ(rig.control()->text(), QStringLiteral("Start"));
        EXPECT_EQ(rig.settings_enabled(), std::vector<bool>(4, true));
        EXPECT_TRUE(rig.form->findChild<QCheckBox*>("checkBox_graph_auto_scale_")->isChecked());
    }
}

TEST_F(ThermalTuneFormTest, TheGraphIsTheInformationWidgetHiddenUntilShownAndFollowsTheAutoScaleBox) {
    thermal_form_rig rig;
    rig.make_form();
    spm::widget_thermal_tune_graph_qt* graph = nullptr;
    // The whole list of messages is compared, so a second record from this call would fail the
    // test as well as a missing one.
    const auto records = ozu_test::records_logged_while("widget_thermal_tune_qt", log_level::debug,
                                                        [&] { graph = rig.form->information_widget(); });
    EXPECT_EQ(ozu_test::messages(records), std::vector<std::string>{"information_widget()"});
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->parent(), rig.form.get());
    EXPECT_TRUE(graph->isHidden());

    auto* box = rig.form->findChild<QCheckBox*>("checkBox_graph_auto_scale_");
    // The box reaches the graph's property within the click, with no events processed. The way
    // back, from property to box, is given an event pass before it is checked.
    box->click();
    EXPECT_FALSE(graph->auto_scale_.get_value());
    graph->auto_scale_.set_value(true, true);
    ozu_test::process_pending_events();
    EXPECT_TRUE(box->isChecked());

    // A main area that deletes the graph leaves the form a null graph, not a
    // dangling one.
    delete graph;
    EXPECT_EQ(rig.form->information_widget(), nullptr);
}

// Follows one run from the Start click through results, plot and applied spring constant to the
// drawn picture. The steps build on each other: the button can apply `k` only after a valid
// result, and the picture needs the curves this run left in the plot.
TEST_F(ThermalTuneFormTest, ARunOnTheSimulatedCantileverShowsItsResultsAndUseSpringConstantAppliesThem) {
    thermal_form_rig rig;
    rig.tune.cantilever->init();
    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    // Made before the start click so that no spectrum is missed, and after the rig so that it
    // disconnects before the workflow is destroyed.
    thermal_curves_seen seen(*rig.workflow());

    rig.control()->click();
    EXPECT_FALSE(rig.workflow()->idle());
    EXPECT_EQ(rig.control()->text(), QStringLiteral("Stop"));
    EXPECT_EQ(rig.settings_enabled(), std::vector<bool>(4, false));
    // The result cycles average more blocks the longer the run: 13 cycles
    // are 3.25 simulated seconds.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return seen.spectra() >= 13; }, std::chrono::seconds(20)));
    // Taken before the second click, while the button still reads Stop and the settings are
    // disabled.
    ozu_test::save_form_picture(*rig.form, "widget_thermal_tune_qt_running");
    rig.control()->click();
    // The button and the edits switch back within the click, before the worker is known to be
    // idle. That is why idle is awaited separately.
    EXPECT_EQ(rig.control()->text(), QStringLiteral("Start"));
    EXPECT_EQ(rig.settings_enabled(), std::vector<bool>(4, true));
    ASSERT_TRUE(ozu_test::eventually([&] { return rig.workflow()->idle(); }));
    // The labels and the plot are compared with the workflow below, so the last results have to
    // reach the form first.
    ozu_test::process_pending_events();

    auto& results = rig.workflow()->results();
    const double f0 = results.resonance_frequency_.get_value();
    const double k = results.spring_constant_sader_.get_value();
    const auto truth = rig.tune.world.cantilever();
    // Two percent of 17 kHz is 340 Hz, so a fit between 16.66 and 17.34 kHz passes. The spring
    // constant may be off by a tenth, from 0.072 to 0.088 N/m.
    EXPECT_NEAR(f0, truth.resonance_frequency, 0.02 * truth.resonance_frequency);
    EXPECT_NEAR(k, 0.08, 0.1 * 0.08);
    // Ties the literal 0.08 above to the simulated cantilever, so a changed default shows up here.
    ASSERT_EQ(truth.spring_constant, 0.08);
    EXPECT_EQ(rig.quality(), thermal_form_quality::valid);

    // Each label shows its latest result with the unit's prefix.
    const std::string resonance = thermal_label_text(rig.label("label_results_res_frequency_"));
    EXPECT_EQ(resonance, thermal_formatted(f0, "Hz"));
    // Guards the next line: for a text shorter than four characters, size() - 4 would wrap around
    // and substr() would throw.
    ASSERT_GT(resonance.size(), 4u);
    EXPECT_EQ(resonance.substr(resonance.size() - 4), " kHz");
    EXPECT_NEAR(thermal_leading_number(resonance) * 1e3, truth.resonance_frequency, 0.02 * truth.resonance_frequency);
    EXPECT_EQ(thermal_label_text(rig.label("label_results_peak_value_")),
              thermal_formatted(results.peak_value_.get_value(), "m/sqrt(Hz)"));
    const std::string q = thermal_label_text(rig.label("label_results_q_factor_"));
    EXPECT_EQ(q, thermal_formatted(results.q_factor_.get_value(), ""));
    // The Q factor has no unit, so its text may hold nothing but digits and a point, with no
    // trailing space or prefix.
    EXPECT_EQ(q.find_first_not_of("0123456789."), std::string::npos) << q;
    // Two decimals round by at most half of the last digit, 0.005. A Q of 30.126 shown as 30.13 is
    // off by 0.004.
    EXPECT_NEAR(thermal_leading_number(q), results.q_factor_.get_value(), 0.005);
    // Exact, unlike the label checks: the edit's value must keep the full number and not the
    // rounded one it displays.
    EXPECT_EQ(rig.edit("lineEdit_results_spring_constant_sader_")->value(), k);
    EXPECT_TRUE(rig.use_spring_constant()->isEnabled());

    // The graph holds the last spectrum and fit the workflow emitted.
    EXPECT_EQ(static_cast<std::size_t>(rig.plot()->graph(0)->data()->size()), seen.last_spectrum_points());
    EXPECT_EQ(static_cast<std::size_t>(rig.plot()->graph(1)->data()->size()), seen.last_fit_points());
    EXPECT_GT(seen.last_fit_points(), 0u);
    // The peak value is the top of the fit the graph draws.
    double fit_top = 0.0;
    for (const auto& point : *rig.plot()->graph(1)->data()) fit_top = std::max(fit_top, point.value);
    EXPECT_NEAR(results.peak_value_.get_value(), fit_top, 0.02 * fit_top);
    ozu_test::save_form_picture(*rig.form, "widget_thermal_tune_qt_results");

    rig.use_spring_constant()->click();
    // Read straight after the click, so applying must be complete when the click returns. The
    // server must hold exactly the fitted `k`, without rounding.
    EXPECT_EQ(rig.tune.server->setting("ScanHead", "CurrentSpringConst").toDouble(), k);
    EXPECT_EQ(rig.quality(), thermal_form_quality::applied);
    ozu_test::process_pending_events();
    // Applied is not a final state for the button: the same result can be applied again.
    EXPECT_TRUE(rig.use_spring_constant()->isEnabled());

    // The graph as the main area shows it: the spectrum in orange, the fit
    // in blue, the fit's peak inside the spectrum's peak.
    spm::widget_thermal_tune_graph_qt* graph = rig.form->information_widget();
    // Without a parent the graph becomes a window of its own, which can be sized and shown apart
    // from the form.
    graph->setParent(nullptr);
    graph->resize(640, 480);
    ASSERT_TRUE(ozu_test::show_and_activate(*graph));
    const QImage picture = ozu_test::save_picture(*graph, "widget_thermal_tune_graph_qt_simulated");
    // A thin pen is drawn blended into the dark background: pixels are
    // told by the colour that dominates them, as the eye tells them.
    struct pen_pixels {
        explicit pen_pixels(std::function<bool(const QColor&)> is_pen) : matches(std::move(is_pen)) {}
        std::function<bool(const QColor&)> matches;
        int top_y = std::numeric_limits<int>::max();
        int top_x = -1;
        int lowest_y = -1;
        std::vector<int> columns_top;
    };
    // Blending halves the contrast but keeps the order of the channels. The spectrum's (237, 114,
    // 37) mixed equally with the background (49, 54, 59) is about (143, 84, 48): red leads by 59
    // and 95 and still passes. The background itself and the light grey axes pass neither test.
    pen_pixels spectrum([](const QColor& c) { return c.red() > c.green() + 30 && c.red() > c.blue() + 50; });
    pen_pixels fit([](const QColor& c) { return c.blue() > c.red() + 50 && c.blue() > c.green() + 30; });
    for (pen_pixels* pen : {&spectrum, &fit}) {
        pen->columns_top.assign(picture.width(), -1);
        for (int x = 0; x < picture.width(); ++x)
            for (int y = 0; y < picture.height(); ++y) {
                if (!pen->matches(picture.pixelColor(x, y))) continue;
                // The scan goes down each column, so the first match is the column's top, and
                // later ones must not replace it.
                if (pen->columns_top[x] < 0) pen->columns_top[x] = y;
                // Strictly smaller, so among columns of equal height the leftmost one is kept as
                // the peak.
                if (y < pen->top_y) {
                    pen->top_y = y;
                    pen->top_x = x;
                }
                pen->lowest_y = std::max(pen->lowest_y, y);
            }
    }
    ASSERT_GE(spectrum.top_x, 0) << "no pixel of the spectrum's pen";
    ASSERT_GE(fit.top_x, 0) << "no pixel of the fit's pen";
    // The spectrum's peak region: the columns where it rises above half its
    // drawn height.
    const int half_height = (spectrum.top_y + spectrum.lowest_y) / 2;
    int peak_left = picture.width();
    int peak_right = -1;
    for (int x = 0; x < picture.width(); ++x)
        if (spectrum.columns_top[x] >= 0 && spectrum.columns_top[x] <= half_height) {
            peak_left = std::min(peak_left, x);
            peak_right = std::max(peak_right, x);
        }
    EXPECT_GE(fit.top_x, peak_left);
    EXPECT_LE(fit.top_x, peak_right);
    // A noisy spectrum with high points far apart would stretch the region. In a picture 640
    // pixels wide it must span less than 160.
    EXPECT_LT(peak_right - peak_left, picture.width() / 4) << "the spectrum shows no single peak";
}

TEST_F(ThermalTuneFormTest, UseSpringConstantFollowsTheQualityOfTypedAndFittedResults) {
    thermal_form_rig rig;
    rig.tune.cantilever->init();
    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    auto* spring_constant = rig.edit("lineEdit_results_spring_constant_sader_");
    // The steps run in order on one rig and build on each other: the second applies the constant
    // typed in the first, and the third replaces it with a failed fit.
    struct quality_step {
        const char* name;
        std::function<void()> act;
        thermal_form_quality quality;
        bool enabled;
    };
    thermal_curves_seen seen(*rig.workflow());
    // The answer given for each fit, with a NaN among its five numbers. The result it leads to
    // must count as invalid.
    const QVariantList no_resonance{1e-22, 1e-20, std::numeric_limits<double>::quiet_NaN(), 30.0, 1e-10};
    const std::vector<quality_step> steps = {
        {"a typed spring constant", [&] { rig.type(spring_constant, QStringLiteral("50000")); },
         thermal_form_quality::valid, true},
        {"applied", [&] { rig.use_spring_constant()->click(); }, thermal_form_quality::applied, true},
        {"fits without resonance",
         [&] {
             QVariantList fits;
             // Wrapped in a QVariant so that each answer stays one entry. Appending the list
             // itself would add its five numbers one by one. A thousand answers are far more than
             // three spectra should use up, so the real fit does not step in during the run.
             for (int i = 0; i < 1000; ++i) fits.append(QVariant(no_resonance));
             rig.tune.server->faults().script_answers(ozu_test::thermal_tuning_object,
                                                      "SimpleHarmonicOscFitOnCurrentAverageAndBounds", fits);
             // The helper returns once the workflow is idle and pending events are handled, so the
             // quality checked after this step is that of the last scripted fit.
             rig.run_for(seen, 3);
         },
         thermal_form_quality::invalid, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        ozu_test::process_pending_events();
        EXPECT_EQ(rig.quality(), s.quality);
        // Valid and applied both leave the button enabled, and only invalid disables it.
        EXPECT_EQ(rig.use_spring_constant()->isEnabled(), s.enabled);
    }
    // What was applied is what the operator typed.
    EXPECT_DOUBLE_EQ(rig.tune.server->setting("ScanHead", "CurrentSpringConst").toDouble(), 0.05);
}

}  // namespace
