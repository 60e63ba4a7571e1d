// The analysis set-up page over the automated spectroscopy workflow on the
// simulated instrument: its controls made from the elasticity calculator's
// models and the x/y provider's settings, the model choice both ways, when
// the controls are usable, and a re-evaluation of a measured grid.

#include "kvoqt/spm/widget_spectroscopy_analysis_setup.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/util/unexpected_exception.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/synthetic_force_curves.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
using kelvora::kvoqt::ui::sci_line_edit_qt;
using kelvora::kvostd::util::log_level;
using automated_state = kelvora::kvostd::workflow::automated_spec_workflow_common::state;

const std::string analysis_logger = "widget_spectroscopy_analysis_setup";
const std::vector<std::string> model_names = {"DMT", "Hertz", "JKR", "Pyramidal Regular 4-Sided", "Sneddon Cone"};

// The elasticity calculator is one for the whole process: what a test
// changes of it is put back afterwards.
class elasticity_settings_kept {
public:
    elasticity_settings_kept() : model_(calculator().model_.get_value()), enabled_(calculator().enabled_.get_value()) {
        for (auto* m : models())
            kept_.push_back({m->poisson_ratio_.get_value(), m->geometry_.get_value(), m->reference_force_.get_value(),
                             m->data_begin_.get_value(), m->data_end_.get_value()});
    }
    ~elasticity_settings_kept() {
        auto& e = calculator();
        e.model_.set_value(model_, false);
        e.enabled_.set_value(enabled_, false);
        const auto m = models();
        for (std::size_t i = 0; i < m.size(); ++i) {
            m[i]->poisson_ratio_.set_value(kept_[i].poisson_ratio, false);
            m[i]->geometry_.set_value(kept_[i].geometry, false);
            m[i]->reference_force_.set_value(kept_[i].reference_force, false);
            m[i]->data_begin_.set_value(kept_[i].data_begin, false);
            m[i]->data_end_.set_value(kept_[i].data_end, false);
        }
        e.clear_cache();
    }

    static spectroscopy::calculator_elasticity& calculator() {
        return spectroscopy::calculator_elasticity::shared_properties();
    }

private:
    static std::vector<spectroscopy::calculator_elasticity::model_parameters*> models() {
        auto& e = calculator();
        return {&e.hertz_, &e.sneddon_cone_, &e.pyramidal_regular_four_sided_, &e.dmt_, &e.jkr_};
    }

    struct model_settings {
        double poisson_ratio;
        double geometry;
        double reference_force;
        double data_begin;
        double data_end;
    };

    std::string model_;
    bool enabled_;
    std::vector<model_settings> kept_;
};

// Renders the model names of this page's context otherwise, as a loaded
// translation would.
class renaming_translator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (std::string(context) != "kelvora::kvoqt::spm::widget_spectroscopy_analysis_setup") return {};
        return QStringLiteral("Modell ") + QString::fromUtf8(source);
    }
    bool isEmpty() const override { return false; }
};

// A line of a form layout: "check <text>" for a check box on a whole row,
// "<label> <prefix>" for a labelled edit (8 no prefix, 11 nano, 17 chosen
// from the value).
std::string row_text(QFormLayout& layout, int row) {
    if (auto* whole = layout.itemAt(row, QFormLayout::SpanningRole)) {
        if (auto* box = qobject_cast<QCheckBox*>(whole->widget())) return "check " + box->text().toStdString();
    }
    auto* label = layout.itemAt(row, QFormLayout::LabelRole);
    auto* field = layout.itemAt(row, QFormLayout::FieldRole);
    if (label == nullptr || field == nullptr) return "?";
    auto* text = qobject_cast<QLabel*>(label->widget());
    auto* edit = qobject_cast<sci_line_edit_qt*>(field->widget());
    if (text == nullptr || edit == nullptr) return "?";
    return text->text().toStdString() + " " + std::to_string(edit->sci().unit_prefix());
}

std::vector<std::string> rows_from(QFormLayout& layout, int first) {
    std::vector<std::string> rows;
    for (int row = first; row < layout.rowCount(); ++row) rows.push_back(row_text(layout, row));
    return rows;
}

// A grid of 2 x 2 points, 4 um wide, on the glass of the simulated sample.
std::shared_ptr<spectroscopy::spectroscopy_measurement_info> two_by_two_grid() {
    auto grid = ozu_test::bench_grid(-3.4e-3, -1.6e-3);
    auto& placement = std::get<spectroscopy::grid_placement>(grid->placement);
    placement.x_point_count = 2;
    placement.y_point_count = 2;
    return grid;
}

// The workflow configured on the simulated instrument, and the page over it.
class AnalysisSetupFormTest : public ozu_test::widget_test {
protected:
    void TearDown() override {
        form_.reset();
        bench_.reset();
        widget_test::TearDown();
    }

    void make_form() {
        form_ = std::make_unique<spm::widget_spectroscopy_analysis_setup>();
        form_->init(*bench_->flow);
        form_->resize(318, 480);
    }
    spectroscopy::calculator_elasticity& calculator() const { return elasticity_settings_kept::calculator(); }

    QComboBox* models() const { return form_->findChild<QComboBox*>("comboBox_elasticity_models_"); }
    std::vector<std::string> entries() const {
        std::vector<std::string> texts;
        for (int i = 0; i < models()->count(); ++i) texts.push_back(models()->itemText(i).toStdString());
        return texts;
    }
    // The panels in the page's layout, in model order.
    std::map<std::string, QWidget*> panels() const {
        auto* layout = form_->findChild<QVBoxLayout*>("verticalLayout");
        std::map<std::string, QWidget*> found;
        for (std::size_t i = 0; i < model_names.size(); ++i)
            found[model_names[i]] = layout->itemAt(2 + static_cast<int>(i))->widget();
        return found;
    }
    std::vector<std::string> shown_panels() const {
        std::vector<std::string> shown;
        for (const auto& [name, panel] : panels())
            if (!panel->isHidden()) shown.push_back(name);
        return shown;
    }
    std::vector<std::string> panel_rows(const std::string& model) const {
        auto* rows = qobject_cast<QFormLayout*>(panels().at(model)->layout()->itemAt(0)->layout());
        return rows ? rows_from(*rows, 0) : std::vector<std::string>{};
    }
    // The rows below "Others".
    std::vector<std::string> other_rows() const { return rows_from(*form_->findChild<QFormLayout*>("formLayout"), 4); }
    sci_line_edit_qt* model_edit(const std::string& model, int row) const {
        auto* rows = qobject_cast<QFormLayout*>(panels().at(model)->layout()->itemAt(0)->layout());
        return qobject_cast<sci_line_edit_qt*>(rows->itemAt(row, QFormLayout::FieldRole)->widget());
    }
    QCheckBox* other_check_box(const QString& text) const {
        for (auto* box : form_->findChildren<QCheckBox*>())
            if (box->text() == text) return box;
        return nullptr;
    }
    // Every control the page enables and disables together.
    std::vector<QWidget*> controls() const {
        std::vector<QWidget*> all{models(), form_->findChild<QPushButton*>("pushButton_recalc_")};
        for (auto* box : form_->findChildren<QCheckBox*>()) all.push_back(box);
        for (auto* edit : form_->findChildren<sci_line_edit_qt*>()) all.push_back(edit);
        return all;
    }
    // "all", "none" or "mixed".
    std::string enabled_controls() const {
        std::size_t enabled = 0;
        const auto all = controls();
        for (auto* c : all) enabled += c->isEnabled() ? 1 : 0;
        return enabled == all.size() ? "all" : enabled == 0 ? "none" : "mixed";
    }
    bool settles_at(const std::string& enabled) const {
        return ozu_test::process_events_until([&] { return enabled_controls() == enabled; });
    }

    elasticity_settings_kept kept_;
    std::unique_ptr<ozu_test::automated_spec_bench> bench_ = std::make_unique<ozu_test::automated_spec_bench>();
    std::unique_ptr<spm::widget_spectroscopy_analysis_setup> form_;
};

TEST_F(AnalysisSetupFormTest, MakesOnePanelPerModelAndTheOtherSettingsBelowWithoutWriting) {
    calculator().model_.set_value("Hertz", true);
    calculator().enabled_.set_value(true, true);
    int model_writes = 0;
    auto counted = calculator().model_.value_changed().connect([&](const std::string&) { ++model_writes; });
    make_form();
    ozu_test::process_pending_events();

    EXPECT_EQ(entries(), model_names);
    EXPECT_EQ(models()->currentText(), QStringLiteral("Hertz"));
    EXPECT_EQ(shown_panels(), std::vector<std::string>{"Hertz"});
    EXPECT_EQ(model_writes, 0);
    EXPECT_TRUE(form_->findChild<QCheckBox*>("checkBox_enabled_")->isChecked());

    // The force window in the prefix each force takes.
    const std::vector<std::string> spherical = {"Poisson's Ratio 8", "Tip Radius 11", "Data Begin 17", "Data End 17"};
    const std::vector<std::string> pointed = {"Poisson's Ratio 8", "Half Angle 8", "Data Begin 17", "Data End 17"};
    for (const char* model : {"DMT", "Hertz", "JKR"}) EXPECT_EQ(panel_rows(model), spherical) << model;
    for (const char* model : {"Pyramidal Regular 4-Sided", "Sneddon Cone"})
        EXPECT_EQ(panel_rows(model), pointed) << model;
    // The tip radius in nanometres.
    EXPECT_TRUE(model_edit("Hertz", 1)->text().endsWith(QStringLiteral(" nm")))
        << model_edit("Hertz", 1)->text().toStdString();

    // The provider's settings in its order; their edits keep the automatic prefix.
    EXPECT_EQ(other_rows(), (std::vector<std::string>{"check Tilt Correction", "Tilt Data Begin 17", "Tilt Data End 17",
                                                      "check Noise Suppression"}));

    ozu_test::save_form_picture(*form_, "widget_spectroscopy_analysis_setup_hertz");
}

TEST_F(AnalysisSetupFormTest, TheModelFollowsTheOperatorsChoiceAndChangesMadeElsewhere) {
    struct model_case {
        const char* name;
        const char* stored;
        std::function<void()> act;
        QString current;
        std::vector<std::string> shown;
        // The model's changes, the act's own included.
        std::vector<std::string> written;
        std::size_t warnings;
    };
    const auto on_worker = [](const char* model) {
        return [model] {
            std::thread([model] { elasticity_settings_kept::calculator().model_.set_value(model, true); }).join();
        };
    };
    const std::vector<model_case> cases = {
        {"Sneddon Cone chosen",
         "Hertz",
         [this] { models()->setCurrentIndex(4); },
         "Sneddon Cone",
         {"Sneddon Cone"},
         {"Sneddon Cone"},
         0},
        {"JKR set on a worker", "Hertz", on_worker("JKR"), "JKR", {"JKR"}, {"JKR"}, 0},
        {"a name without a panel set on a worker", "Hertz", on_worker("Parabolic"), "Hertz", {}, {"Parabolic"}, 1},
        {"the stored name has no panel", "Parabolic", [] {}, "DMT", {}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form_.reset();
        calculator().model_.set_value(c.stored, true);
        std::mutex mutex;
        std::vector<std::string> written;
        auto watched = calculator().model_.value_changed().connect([&](const std::string& m) {
            std::lock_guard lock(mutex);
            written.push_back(m);
        });
        const auto warnings = ozu_test::records_logged_while(analysis_logger, log_level::warning, [&] {
            make_form();
            c.act();
            ozu_test::process_events_until([&] { return models()->currentText() == c.current; });
            ozu_test::process_pending_events();
        });
        EXPECT_EQ(models()->currentText(), c.current);
        EXPECT_EQ(shown_panels(), c.shown);
        EXPECT_EQ(calculator().model_.get_value(), c.written.empty() ? c.stored : c.written.back());
        std::lock_guard lock(mutex);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(warnings.size(), c.warnings);
    }

    // The page as the operator leaves it.
    form_.reset();
    calculator().model_.set_value("Sneddon Cone", true);
    make_form();
    ozu_test::save_form_picture(*form_, "widget_spectroscopy_analysis_setup_sneddon_cone");
}

TEST_F(AnalysisSetupFormTest, ATranslatedEntryStillWritesTheModelsOwnName) {
    renaming_translator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    calculator().model_.set_value("JKR", true);
    make_form();
    EXPECT_EQ(models()->currentText(), QStringLiteral("Modell JKR"));
    EXPECT_EQ(shown_panels(), std::vector<std::string>{"JKR"});

    models()->setCurrentIndex(1);
    ozu_test::process_pending_events();
    EXPECT_EQ(models()->currentText(), QStringLiteral("Modell Hertz"));
    EXPECT_EQ(calculator().model_.get_value(), "Hertz");
    EXPECT_EQ(shown_panels(), std::vector<std::string>{"Hertz"});
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(AnalysisSetupFormTest, ControlsAreUsableOnlyWhileIdleAndNoRecalculationIsPending) {
    make_form();
    const auto signals = bench_->flow->signals_pi();
    const auto on_worker = [](std::function<void()> emit) { std::thread(std::move(emit)).join(); };
    const auto calculate = [this] { form_->findChild<QPushButton*>("pushButton_recalc_")->click(); };
    std::vector<std::string> reports;
    const auto previous_sink = kelvora::kvoqt::util::set_unexpected_exception_sink(
        [&](std::exception_ptr e) { reports.push_back(kelvora::kvostd::util::exception_report(e)); });

    struct enabling_case {
        const char* name;
        std::function<void()> first;
        std::string after_first;
        std::function<void()> then;
        std::string after_then;
    };
    const std::vector<enabling_case> cases = {
        {"Calculate, then the calculation is done",
         [&] {
             form_->set_recalculation([] {});
             calculate();
         },
         "none", [&] { on_worker([&] { signals.on_calculation_done.emit(); }); }, "all"},
        {"a measurement runs, then the workflow is idle",
         [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::running); }); }, "none",
         [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::idle); }); }, "all"},
        {"aborting", [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::aborting); }); }, "none",
         [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::idle); }); }, "all"},
        {"Calculate, then the calculation fails",
         [&] {
             form_->set_recalculation([] {});
             calculate();
         },
         "none",
         [&] {
             on_worker([&] {
                 signals.on_error.emit(std::make_exception_ptr(std::runtime_error("curves could not be evaluated")));
             });
         },
         "all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        c.first();
        EXPECT_TRUE(settles_at(c.after_first)) << enabled_controls();
        c.then();
        EXPECT_TRUE(settles_at(c.after_then)) << enabled_controls();
        ozu_test::process_pending_events();
        if (std::string(c.name).ends_with("fails")) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find("curves could not be evaluated"), std::string::npos) << reports[0];
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }

    // A recalculation that cannot start is logged and leaves the page usable.
    reports.clear();
    form_->set_recalculation([] { throw std::runtime_error("data providers are not configured"); });
    const auto errors = ozu_test::records_logged_while(analysis_logger, log_level::error, calculate);
    EXPECT_EQ(ozu_test::messages(errors), std::vector<std::string>{"data providers are not configured"});
    EXPECT_EQ(enabled_controls(), "all");
    EXPECT_TRUE(reports.empty());
    kelvora::kvoqt::util::set_unexpected_exception_sink(previous_sink);
}

TEST_F(AnalysisSetupFormTest, EditsWriteTheProvidersAndTheModelsSettings) {
    calculator().model_.set_value("Hertz", true);
    calculator().enabled_.set_value(true, true);
    calculator().hertz_.poisson_ratio_.set_value(0.5, true);
    make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*form_));

    // Tilt correction.
    auto& tilt = *std::dynamic_pointer_cast<spectroscopy::calculators_properties_T<bool>>(
                      bench_->flow->data_provider_xy().calculator_properties().at(0))
                      ->property_;
    const bool tilted = tilt.get_value();
    other_check_box(QStringLiteral("Tilt Correction"))->click();
    EXPECT_EQ(tilt.get_value(), !tilted);

    // Poisson's ratio: written, and the fits kept under the old one are gone,
    // so the same curve under the same key now gives E * (1 - 0.3^2) / (1 - 0.5^2).
    const auto curve = ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, {}, 400);
    const double before = calculator().fit(curve.x, curve.y, 4711).e_modul;
    ASSERT_GT(before, 0.0);
    auto* poisson = model_edit("Hertz", 0);
    poisson->setFocus();
    poisson->selectAll();
    QTest::keyClicks(poisson, QStringLiteral("0.3"));
    QTest::keyClick(poisson, Qt::Key_Return);
    ozu_test::process_pending_events();
    EXPECT_DOUBLE_EQ(calculator().hertz_.poisson_ratio_.get_value(), 0.3);
    const double after = calculator().fit(curve.x, curve.y, 4711).e_modul;
    EXPECT_NEAR(after / before, (1.0 - 0.09) / (1.0 - 0.25), 1e-4);
}

TEST_F(AnalysisSetupFormTest, TheForceWindowTheMeasurementSetsIsTheOneShown) {
    make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*form_));
    auto& maximum_force = bench_->flow->properties().forward_maximum_force_;
    struct window_case {
        const char* name;
        double force;
        bool on_worker;
        const char* begin;
        const char* end;
    };
    const window_case cases[] = {
        {"40 nN", 40e-9, false, "8 nN", "36 nN"},
        {"12 nN, set on a worker", 12e-9, true, "2.4 nN", "10.8 nN"},
        {"2 uN", 2e-6, false, "400 nN", "1.8 \u00b5N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set = [&] { maximum_force.set_value(c.force, true); };
        if (c.on_worker)
            std::thread(set).join();
        else
            set();
        for (const auto& model : model_names) {
            SCOPED_TRACE(model);
            // The window the fits use, as the form shows it.
            auto& e = calculator();
            for (auto* parameters : {&e.hertz_, &e.sneddon_cone_, &e.pyramidal_regular_four_sided_, &e.dmt_, &e.jkr_}) {
                if (parameters->name_ != model) continue;
                EXPECT_DOUBLE_EQ(parameters->data_begin_.get_value(), 0.2 * c.force);
                EXPECT_DOUBLE_EQ(parameters->data_end_.get_value(), 0.9 * c.force);
            }
            EXPECT_TRUE(ozu_test::process_events_until([&] {
                return model_edit(model, 2)->text() == QString::fromUtf8(c.begin) &&
                       model_edit(model, 3)->text() == QString::fromUtf8(c.end);
            })) << model_edit(model, 2)->text().toStdString()
                << " .. " << model_edit(model, 3)->text().toStdString();
        }
    }
}

TEST_F(AnalysisSetupFormTest, CalculateReevaluatesAMeasuredGridWithTheChosenModel) {
    calculator().model_.set_value("Hertz", true);
    make_form();
    form_->findChild<QCheckBox*>("checkBox_enabled_")->click();
    ASSERT_TRUE(calculator().enabled_.get_value());

    // Per forward curve its last modulus: as the run measured it, then as
    // the re-evaluation gave it.
    const std::thread::id gui_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::map<std::size_t, double> measured;
    std::map<std::size_t, double> recalculated;
    std::atomic<bool> off_the_gui_thread{true};
    const auto keep = [&](std::map<std::size_t, double>& into) {
        return [&](std::size_t line, double value, auto, spectroscopy::data_set::phase phase, auto, std::string name,
                   void*) {
            if (name != "Young's Modulus E" || phase != spectroscopy::data_set::phase::forward) return;
            if (std::this_thread::get_id() == gui_thread) off_the_gui_thread = false;
            std::lock_guard lock(mutex);
            into[line] = value;
        };
    };
    auto& scalar = bench_->flow->data_provider_scalar();
    auto live = scalar.value_updated_.connect(keep(measured));
    auto again = scalar.line_value_.connect(keep(recalculated));
    bench_->grids({two_by_two_grid()});
    ASSERT_TRUE(bench_->run_to_end());
    EXPECT_TRUE(settles_at("all"));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(measured.size(), 4u);
        for (const auto& [line, e] : measured) EXPECT_GT(e, 0.0) << line;
        recalculated.clear();
    }

    models()->setCurrentIndex(4);
    ASSERT_EQ(calculator().model_.get_value(), "Sneddon Cone");
    form_->findChild<QPushButton*>("pushButton_recalc_")->click();
    EXPECT_EQ(enabled_controls(), "none");
    EXPECT_TRUE(settles_at("all"));
    EXPECT_TRUE(off_the_gui_thread);
    std::lock_guard lock(mutex);
    ASSERT_EQ(recalculated.size(), 4u);
    for (const auto& [line, e] : recalculated) {
        EXPECT_TRUE(std::isfinite(e)) << line;
        EXPECT_NE(e, measured[line]) << line;
    }
}

}  // namespace
