/*
 * Exercises the behaviour shared by plots through a small sine plot shown in a real window: its
 * starting state, elided titles, copying, PNG export, focus and background, and the parameter
 * panel. The fixture builds window, params bar and plot, and look() samples the colours so that a
 * test can compare the screen style before and after an operation. Copy and export are followed by
 * such a comparison, because a picture is made in another size or style than the one on screen.
 * Events are sent directly or through QTest, and layout or animation is awaited before its result
 * is read.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QHelpEvent>
#include <QHoverEvent>
#include <QTest>
#include <QToolTip>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvoqt/plot/elided_plot_texts.h"
#include "kvoqt/plot/sine_test_plot.h"
#include "kvostd/app_framework/app_messages.h"
#include "support/interrupted_save.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvoqt::plot::plot_qt;
using kelvora::kvostd::util::log_level;

const QColor axis_on_screen(239, 240, 241);
const QColor plot_background(43, 45, 48);

class PlotQtTest : public ozu_test::widget_test {
protected:
    // The bar comes first because the plot's constructor takes it. The window has to be shown and
    // active before a test sends keys or moves the focus; if that fails, the fatal assertion here
    // keeps the test body from running.
    void SetUp() override {
        widget_test::SetUp();
        window_.resize(500, 300);
        auto* layout = new QHBoxLayout(&window_);
        bar_ = new ui::widget_params_bar_qt(&window_);
        bar_->set_height_reference(&window_);
        plot_ = new ozu_test::sine_test_plot(bar_);
        layout->addWidget(plot_);
        layout->addWidget(bar_);
        ASSERT_TRUE(ozu_test::show_and_activate(window_));
    }

    QCustomPlot& custom() { return *plot_->custom_plot(); }
    // What the plot looks like now, as pen and background colours.
    std::vector<QColor> look() {
        // Tests index this list: 0 is the axis pen, 1 the tick labels, 2 the background. A corner
        // pixel of a small rendering is enough for the background.
        return {custom().xAxis->basePen().color(), custom().yAxis->tickLabelColor(),
                custom().toPixmap(10, 10).toImage().pixelColor(0, 0)};
    }

    // Owns the bar and the plot as child widgets, so the two pointers below must not be deleted.
    QWidget window_;
    ui::widget_params_bar_qt* bar_ = nullptr;
    ozu_test::sine_test_plot* plot_ = nullptr;
};

TEST_F(PlotQtTest, ANewPlotShowsTheMinimumOfTheForwardPhase) {
    EXPECT_EQ(plot_->phase(), plot_qt::phase_type::forward);
    EXPECT_EQ(plot_->signal(), plot_qt::signal_type::deflection);
    EXPECT_EQ(plot_->calculator(), "Minimum");
    EXPECT_TRUE(plot_->auto_scale());
    EXPECT_EQ(look(), (std::vector<QColor>{axis_on_screen, axis_on_screen, plot_background}));
}

// A title too long for its plot is drawn elided and shown whole as the
// plot's tool tip over it; the text itself stays whole. One that fits is
// drawn whole and gives no tool tip.
TEST_F(PlotQtTest, TitlesTooLongForThePlotElideAndShowWholeAsToolTip) {
    namespace details = kelvora::kvoqt::plot::details;
    const QString axis_title = QStringLiteral("Backward Young's Modulus E (MPa)");
    const QString plot_title = QStringLiteral("Backward Indentation Depth (nm)");
    custom().xAxis->setLabel(axis_title);
    // Inserting a row moves the axis rectangle down to row 1 and leaves row 0 free for the title.
    custom().plotLayout()->insertRow(0);
    auto* title = new details::elided_title_element(&custom(), plot_title, custom().font());
    custom().plotLayout()->addElement(0, 0, title);
    // Sends the help event synchronously and reads the tip before hiding it. An empty string
    // stands for no visible tip.
    const auto tool_tip_at = [this](const QPoint& position) {
        QHelpEvent help(QEvent::ToolTip, position, custom().mapToGlobal(position));
        QCoreApplication::sendEvent(&custom(), &help);
        const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return shown;
    };
    const struct {
        const char* name;
        int width;
        bool elided;
    } widths[] = {{"wide", 900, false}, {"narrow", 150, true}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.name);
        plot_->setFixedWidth(w.width);
        // The new width reaches the inner QCustomPlot through the layout, which needs its events
        // processed first.
        ozu_test::process_pending_events();
        ASSERT_EQ(custom().width(), w.width);
        // Whether a title is elided, and the box it occupies, are worked out while drawing, so the
        // checks below need a replot at the new width.
        custom().replot();
        const auto* painter =
            dynamic_cast<const details::elided_axis_painter*>(details::axis_painter(*custom().xAxis));
        ASSERT_NE(painter, nullptr) << "every plot's axes elide their titles";
        EXPECT_EQ(painter->label_elided(), w.elided);
        EXPECT_EQ(title->elided(), w.elided);
        EXPECT_EQ(custom().xAxis->label(), axis_title);
        EXPECT_EQ(title->text(), plot_title);
        const QString whole_axis = w.elided ? axis_title : QString();
        const QString whole_title = w.elided ? plot_title : QString();
        EXPECT_EQ(tool_tip_at(painter->labelSelectionBox().center()), whole_axis);
        EXPECT_EQ(tool_tip_at(title->outerRect().center()), whole_title);
    }
}

TEST_F(PlotQtTest, CopyPutsAThreefoldPictureOnTheClipboard) {
    const auto before = look();
    // Emptied first, so that a picture left by something else cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(plot_, Qt::Key_C, Qt::ControlModifier);
    const QPixmap copied = QGuiApplication::clipboard()->pixmap();
    ASSERT_FALSE(copied.isNull());
    EXPECT_EQ(copied.size(), custom().size() * 3);
    EXPECT_TRUE(ozu_test::colors_near(copied.toImage().pixelColor(1, 1), plot_background, 2));
    EXPECT_EQ(look(), before);
}

TEST_F(PlotQtTest, PngExportIsBlackOnTransparentAndFailuresAreReported) {
    ozu_test::temp_dir folder;
    const std::filesystem::path png = folder.path() / "plot.png";
    plot_->export_plot(plot_qt::png, png);
    QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), custom().size() * 3);
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    int black = 0;
    // Looks at every second pixel in both directions, a quarter of the picture, which is plenty to
    // find the black axes and text.
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            if (picture.pixelColor(x, y) == QColor(0, 0, 0)) ++black;
    EXPECT_GT(black, 100);
    EXPECT_EQ(look()[0], axis_on_screen);

    std::vector<std::string> errors;
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&](kelvora::kvostd::app_framework::message_base<0> m) { errors.push_back(m.text_); });
    // The folder "missing" does not exist, so the write fails whatever rights the test runs with.
    const std::filesystem::path unwritable = folder.path() / "missing" / "plot.png";
    const auto logged = ozu_test::records_logged_while(
        "plot_qt", log_level::error, [&] { EXPECT_NO_THROW(plot_->export_plot(plot_qt::png, unwritable)); });
    // A failed write does not throw: it leaves one log record, which may hold more than this text,
    // and one message on the error channel, which must equal it.
    const std::string expected = "export_plot() could not write " + unwritable.string();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].message.find(expected), std::string::npos);
    EXPECT_EQ(errors, std::vector<std::string>{expected});
    EXPECT_EQ(look()[0], axis_on_screen);

    // A picture cut short (a full disk) leaves the one exported before.
    const std::filesystem::path kept = folder.path() / "kept.png";
    ozu_test::expect_interrupted_save_keeps_the_previous_file({"plot picture", kept,
                                                               [&](int content) {
                                                                   // Each content number gives another axis range and
                                                                   // so another picture; the + 1 keeps the range from
                                                                   // being empty when content is 0.
                                                                   custom().xAxis->setRange(0, content + 1);
                                                                   plot_->export_plot(plot_qt::png, kept);
                                                               },
                                                               "export_plot() could not write " + kept.string()});

    const std::filesystem::path never = folder.path() / "never.png";
    std::string thrown;
    const auto exception_lines = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
        // Unlike a failed write, an export type outside the handled ones throws, and the exception
        // itself is logged under "kvostd".
        thrown = ozu_test::thrown_text<std::runtime_error>(
            [&] { plot_->export_plot(static_cast<plot_qt::export_type>(2), never); });
    });
    EXPECT_EQ(thrown, "Invalid export_type");
    ASSERT_EQ(exception_lines.size(), 1u);
    // rfind() with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(exception_lines[0].message.rfind("Exception - ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(never));
}

TEST_F(PlotQtTest, HoverFocusAndBackgrounds) {
    // Focus is moved away first; otherwise the plot might already hold it and the hover event
    // would prove nothing.
    window_.setFocus();
    QHoverEvent enter(QEvent::HoverEnter, QPointF(10, 10), QPointF(-1, -1));
    QCoreApplication::sendEvent(plot_, &enter);
    EXPECT_TRUE(plot_->hasFocus());
    EXPECT_TRUE(plot_->testAttribute(Qt::WA_Hover));

    plot_->highlight_background();
    EXPECT_EQ(look()[2], QColor(49, 54, 59));
    plot_->restore_background();
    EXPECT_EQ(look()[2], plot_background);
}

TEST_F(PlotQtTest, ParametersToggleTheSamePanelUntilAnotherPlotShowsItsOwn) {
    ozu_test::fast_animations fast(10);
    plot_->show_parameters();
    ASSERT_EQ(plot_->panels_made, 1);
    auto* panel = dynamic_cast<ui::animatable_params_bar_qt*>(bar_->content());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->owner(), plot_);
    // The panel opens by animation, so the second call has to wait until it is open to act as a
    // close.
    ASSERT_TRUE(ozu_test::process_events_until([panel] { return panel->is_open(); }));
    plot_->show_parameters();
    EXPECT_EQ(plot_->panels_made, 1);
    // The second call closes the panel it made before instead of making another.
    EXPECT_FALSE(panel->is_open());

    ozu_test::sine_test_plot other(bar_);
    other.show_parameters();
    EXPECT_EQ(bar_->content()->parent(), bar_);
    // From here on the old panel is only compared as a pointer and must not be dereferenced, as
    // the bar now shows another one.
    EXPECT_NE(bar_->content(), panel);
    plot_->show_parameters();
    // Once another plot has taken the bar, the first plot has to build a new panel, hence the
    // count of 2.
    EXPECT_EQ(plot_->panels_made, 2);
    EXPECT_EQ(dynamic_cast<ui::animatable_params_bar_qt*>(bar_->content())->owner(), plot_);
}

}  // namespace
