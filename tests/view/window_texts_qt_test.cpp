// Every page of the main window at the smallest screen it is made for,
// 1280 x 800, in the program's own style: each wizard's pages, the welcome
// page, the experiment settings, the live and still pictures and the
// measurement's results with an imported grid's curves read. Each shows its
// labels, buttons, titles, values and its plots' axis texts whole (a text
// that elides carries the whole of it as its tool tip).
// Pictures of every page go to the test-pictures folder for a look by eye.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QString>
#include <QStyle>
#include <QTableWidget>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "kvoqt/plot/elided_plot_texts.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "support/cut_texts.h"
#include "support/qt_harness.h"
#include "view/main_area_qt.h"
#include "view/main_window_test_access.h"
#include "view/measurement_curves.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/panel_setup_qt.h"
#include "view/session_fixture.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/workflow_wizard_qt.h"

namespace {

using kelvora::my_ozu::view::my_ozu_main_window_qt;
using kelvora::my_ozu::view::my_ozu_main_window_test_access;
using ozu_test::session_fixture;

// The plot's tool tip at `position`, as the operator would see it.
QString window_texts_plot_tool_tip(QCustomPlot& plot, const QPoint& position) {
    QHelpEvent help(QEvent::ToolTip, position, plot.mapToGlobal(position));
    QCoreApplication::sendEvent(&plot, &help);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return shown;
}

// The titles and tick labels of a plot that reach past the plot's widget,
// where it cuts them: its title elements and its axes' titles and tick
// labels (those of the colour scales' axes too). A title that does not fit
// counts as whole when it elides: the plot then shows the whole of it as its
// tool tip there. QCustomPlot draws an axis title centred on its axis
// rectangle, and a tick label beside the axis, past the tick's length and
// the label padding; turned a quarter, a tick label is as deep as its text
// is high. Along the axis QCustomPlot's own painter centres a tick label on
// its tick; the project's painters place theirs as they choose, so there
// only the titles are looked at. A plot's ancestors may show only part of
// it.
std::vector<ozu_test::cut_text> window_texts_cut_plot_texts(QCustomPlot& plot) {
    using kelvora::kvoqt::plot::details::axis_painter;
    using kelvora::kvoqt::plot::details::elided_axis_painter;
    std::vector<ozu_test::cut_text> cuts;
    // The part of the plot its ancestors let be seen.
    bool scrolled = false;
    const QRect widget = ozu_test::cut_texts_detail::shown_part(plot, scrolled);
    const auto add = [&](const std::string& part, const QString& text, const QRect& where, bool title) {
        if (widget.adjusted(-1, -1, 1, 1).contains(where)) return;
        if (title && window_texts_plot_tool_tip(plot, (where & widget).center()) == text) return;
        cuts.push_back({ozu_test::cut_texts_detail::widget_path(&plot) + " " + part, text.toStdString(),
                        "drawn at " + std::to_string(where.x()) + ", " + std::to_string(where.y()) + " size " +
                            std::to_string(where.width()) + " x " + std::to_string(where.height()) + " in " +
                            std::to_string(widget.width()) + " x " + std::to_string(widget.height())});
    };
    QList<QCPAxis*> axes;
    for (QCPLayoutElement* element : plot.plotLayout()->elements(true)) {
        if (auto* rect = qobject_cast<QCPAxisRect*>(element)) axes += rect->axes();
        if (auto* scale = qobject_cast<QCPColorScale*>(element); scale != nullptr && scale->visible())
            axes += scale->axis();
        if (auto* title = qobject_cast<QCPTextElement*>(element); title != nullptr && title->visible()) {
            const QRect room = title->rect();
            const QSize size =
                QFontMetrics(title->font()).boundingRect(QRect(), Qt::TextDontClip, title->text()).size();
            // Too wide for its room, the whole text would reach past the room
            // on both sides.
            const bool fits = size.width() <= room.width() + 1;
            const QRect where =
                fits ? QStyle::alignedRect(Qt::LeftToRight, Qt::Alignment(title->textFlags()) & Qt::AlignHorizontal_Mask,
                                           size, room)
                     : QRect(room.center().x() - size.width() / 2, room.y(), size.width(), size.height());
            add("title", title->text(), where, true);
        }
    }
    for (const QCPAxis* axis : axes) {
        if (!axis->visible() || !axis->realVisibility()) continue;
        const std::string part = "axis " + std::to_string(axis->axisType());
        const QRect rect = axis->axisRect()->rect();
        const bool horizontal = axis->orientation() == Qt::Horizontal;
        // QCustomPlot's own painter, or one that changes only the title.
        const QCPAxisPainterPrivate* painter = axis_painter(*axis);
        const bool centred = typeid(*painter) == typeid(QCPAxisPainterPrivate) ||
                             typeid(*painter) == typeid(elided_axis_painter);
        // Distance from the axis line to the tick labels' near edge.
        const int tick_distance = axis->offset() + std::max(0, axis->tickLengthOut()) + axis->tickLabelPadding();
        const bool quarter_turned = qFuzzyCompare(std::abs(axis->tickLabelRotation()), 90.0);
        int labels_depth = 0;
        if (axis->tickLabels() && (qFuzzyIsNull(axis->tickLabelRotation()) || quarter_turned)) {
            const QFontMetrics metrics(axis->tickLabelFont());
            const QVector<double> ticks = axis->tickVector();
            const QVector<QString> labels = axis->tickVectorLabels();
            for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
                if (!axis->range().contains(ticks[i]) || labels[i].isEmpty()) continue;
                QSize size = metrics.boundingRect(QRect(), Qt::TextDontClip, labels[i]).size();
                if (quarter_turned) size.transpose();
                labels_depth = std::max(labels_depth, horizontal ? size.height() : size.width());
                const int pixel = static_cast<int>(axis->coordToPixel(ticks[i]));
                // Along the axis: centred on the tick where that is known.
                const int along_size = centred ? (horizontal ? size.width() : size.height()) : 1;
                const int along = centred ? pixel - along_size / 2 : pixel;
                QRect where;
                switch (axis->axisType()) {
                    case QCPAxis::atLeft:
                        where = QRect(rect.left() - tick_distance - size.width(), along, size.width(), along_size);
                        break;
                    case QCPAxis::atRight:
                        where = QRect(rect.right() + 1 + tick_distance, along, size.width(), along_size);
                        break;
                    case QCPAxis::atTop:
                        where = QRect(along, rect.top() - tick_distance - size.height(), along_size, size.height());
                        break;
                    case QCPAxis::atBottom:
                        where = QRect(along, rect.bottom() + 1 + tick_distance, along_size, size.height());
                        break;
                }
                add(part, labels[i], where, false);
            }
        }
        if (axis->label().isEmpty()) continue;
        const QSize size = QFontMetrics(axis->labelFont()).boundingRect(QRect(), Qt::TextDontClip, axis->label()).size();
        const int title_distance = tick_distance + labels_depth + axis->labelPadding();
        QRect where;
        switch (axis->axisType()) {
            case QCPAxis::atLeft:
                where = QRect(rect.left() - title_distance - size.height(), rect.center().y() - size.width() / 2,
                              size.height(), size.width());
                break;
            case QCPAxis::atRight:
                where = QRect(rect.right() + 1 + title_distance, rect.center().y() - size.width() / 2, size.height(),
                              size.width());
                break;
            case QCPAxis::atTop:
                where = QRect(rect.center().x() - size.width() / 2, rect.top() - title_distance - size.height(),
                              size.width(), size.height());
                break;
            case QCPAxis::atBottom:
                where = QRect(rect.center().x() - size.width() / 2, rect.bottom() + 1 + title_distance, size.width(),
                              size.height());
                break;
        }
        add(part, axis->label(), where, true);
    }
    return cuts;
}

// The program's style sheet for as long as it lives.
class program_style {
public:
    program_style() {
        kelvora::my_ozu::view::my_ozu_app_qt::apply_style_sheet(ozu_test::test_application(),
                                                                kelvora::my_ozu::view::my_ozu_app_qt::style_sheet_resource);
    }
    ~program_style() { ozu_test::test_application().setStyleSheet(QString()); }
    program_style(const program_style&) = delete;
    program_style& operator=(const program_style&) = delete;
};

class WindowTextsTest : public ozu_test::widget_test {
protected:
    void TearDown() override {
        window_.reset();
        fixture_.reset();
        ozu_test::widget_test::TearDown();
    }

    my_ozu_main_window_test_access open(session_fixture::kind kind, session_fixture::user_mode mode) {
        fixture_ = std::make_unique<session_fixture>(kind, session_fixture::camera_installer{}, 50.0, mode);
        window_ = std::make_unique<my_ozu_main_window_qt>(fixture_->session(), nullptr);
        my_ozu_main_window_test_access access(*window_);
        window_->init();
        window_->resize(1280, 800);
        window_->show();
        ozu_test::process_pending_events();
        return access;
    }

    // The window's texts now, with a picture of it as `name`.
    // The plots' texts are looked at on request.
    void expect_whole_texts(const std::string& name, bool with_plots = false) {
        SCOPED_TRACE(name);
        ozu_test::process_pending_events();
#ifdef OZU_TEST_PICTURES_DIR
        ozu_test::save_picture(*window_, "window_texts_" + name);
#endif
        auto cuts = ozu_test::cut_texts(*window_);
        for (QCustomPlot* plot : window_->findChildren<QCustomPlot*>()) {
            if (!with_plots || !plot->isVisible()) continue;
            const auto plot_cuts = window_texts_cut_plot_texts(*plot);
            cuts.insert(cuts.end(), plot_cuts.begin(), plot_cuts.end());
        }
        EXPECT_TRUE(cuts.empty()) << name << ":" << ozu_test::describe_cut_texts(cuts);
    }

    // Each page of the wizard in the side panel, with its information
    // widget in the main area, as the window shows them.
    void walk_wizard(const my_ozu_main_window_test_access& access, kelvora::my_ozu::view::workflow_wizard_qt& wizard,
                     const std::string& name, const std::vector<std::string>& left_out = {}) {
        access.form().panel_setup->active_widget(&wizard);
        const auto buttons = wizard.findChildren<kelvora::my_ozu::view::widget_wizard_step_button_qt*>();
        ASSERT_FALSE(buttons.isEmpty()) << name;
        int index = 0;
        for (auto* button : buttons) {
            auto* step = button->step();
            if (std::find(left_out.begin(), left_out.end(), step->title()) != left_out.end()) {
                ++index;
                continue;
            }
            wizard.set_current_step(step);
            access.form().qwidget_main_area_->active_widget(step->information_widget());
            expect_whole_texts(name + "_" + std::to_string(index++));
        }
    }

    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<my_ozu_main_window_qt> window_;
};

TEST_F(WindowTextsTest, EveryPageShowsItsTextsWholeAt1280By800) {
    const program_style style;
    {
        const auto access = open(session_fixture::kind::new_session, session_fixture::user_mode::basic);
        expect_whole_texts("welcome");
        walk_wizard(access, *access.camera_stage_wizard(), "camera_stage");
        // Results as long as a calibration gives them: the cross-talk
        // factor with its digits and the thermal tune's peak in its unit.
        auto& calibration = fixture_->manager().cantilever_calibration();
        calibration.comp_dc().result().set_value(-0.0155045, true);
        auto& thermal = calibration.thermal_tune().results();
        thermal.resonance_frequency_.set_value(71234.56, true);
        thermal.peak_value_.set_value(3.2745e-12, true);
        thermal.q_factor_.set_value(152.37, true);
        thermal.spring_constant_sader_.set_value(0.12345, true);
        ozu_test::process_pending_events();
        walk_wizard(access, *access.simple_cantilever_wizard(), "cantilever");
        walk_wizard(access, *access.spectroscopy_wizard(), "measurement");
        access.form().panel_setup->active_widget(access.settings());
        access.form().qwidget_main_area_->active_widget(nullptr);
        expect_whole_texts("experiment_settings");
    }
}

// The measurement's page with an imported grid's curves read: the results
// view's two tables, the force curve, the histograms and the maps with
// their colour bars, at 1280 x 800 and on larger screens. On a page made for
// larger screens the force curve's and the histograms' titles and tick
// labels lay past the visible part, the last rows of "Values for Curve"
// ("Contact Point", "Indentation Depth") were cut off below, and the
// slope's "15.49 mN/m" wrapped into a row one line high, where the table
// elided it.
TEST_F(WindowTextsTest, TheMeasurementWithItsResultsShowsItsTextsWholeAt1280By800AndAbove) {
    const program_style style;
    fixture_ = std::make_unique<session_fixture>(session_fixture::kind::offline, session_fixture::camera_installer{},
                                                 50.0, session_fixture::user_mode::basic);
    ozu_test::configure_for_analysis(*fixture_);
    window_ = std::make_unique<my_ozu_main_window_qt>(fixture_->session(), nullptr);
    const my_ozu_main_window_test_access access(*window_);
    window_->init();
    window_->resize(1280, 800);
    window_->show();

    ASSERT_TRUE(ozu_test::read_grid_curves(*fixture_));
    fixture_->automated().data_provider_scalar().select_line(5);
    ASSERT_EQ(access.main_area_page(), access.spectroscopy_wizard()->current_step()->information_widget());
    // The plots draw what their providers hand over on the GUI thread, and
    // the tables show the slopes' average and the curve's slope.
    const auto* averages = window_->findChild<QTableWidget*>(QStringLiteral("table_averages"));
    const auto* current = window_->findChild<QTableWidget*>(QStringLiteral("table_current"));
    ASSERT_NE(averages, nullptr);
    ASSERT_NE(current, nullptr);
    const auto* results = window_->findChild<QWidget*>(QStringLiteral("analysis_results_qt"));
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        const auto shown = [](const QTableWidget& table) {
            return table.item(1, 0) != nullptr && table.item(1, 0)->text() != QStringLiteral("-");
        };
        if (!shown(*averages) || !shown(*current)) return false;
        for (const QCustomPlot* plot : window_->findChildren<QCustomPlot*>())
            if (plot->isVisible() && plot->graphCount() > 0 && plot->graph(0)->dataCount() > 0) return true;
        return false;
    }));
    const struct {
        const char* name;
        QSize size;
    } screens[] = {{"1280x800", {1280, 800}}, {"1600x1000", {1600, 1000}}, {"1920x1080", {1920, 1080}}};
    for (const auto& screen : screens) {
        window_->resize(screen.size);
        // A table's rows grow as their texts arrive, and the page follows
        // them within a few rounds of events.
        ozu_test::process_events_until([results] {
            return results->height() >= std::min(results->minimumSizeHint().height(), results->maximumHeight());
        });
        expect_whole_texts(std::string("measurement_results_") + screen.name, true);
    }
}

}  // namespace
