/*
 * Drives a plot view with real mouse and key events and checks its tool bar, its sliding export
 * panel and the files that the panel saves. The fixture shows an empty view, and each test hands
 * it a sine plot that records the calls made on it. Save dialogs are replaced by a chooser that
 * returns prepared paths, so exports run without an operator. That replacement is shared beyond
 * the fixture, which is why the earlier chooser is kept and put back after each test.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvoqt/plot/sine_test_plot.h"
#include "kvoqt/ui/plot_export.h"
#include "kvoqt/ui/plot_tool_button_qt.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvoqt/ui/plot_view_tool_bar.h"
#include "support/plot_tool_bar_picture.h"
#include "support/qt_harness.h"
#include "support/temp_dir.h"

namespace {

namespace ui = kelvora::kvoqt::ui;

// Answers every save request with the next prepared path, recording what was
// asked.
struct recording_chooser {
    std::vector<std::string> answers;
    std::vector<std::pair<QString, QString>> asked;

    // The returned function holds a pointer to this recorder, so the recorder must stay in place
    // for as long as the function is installed. Once the answers run out it returns nullopt, as if
    // no file had been chosen.
    ui::plot_export::file_chooser function() {
        return [this](QWidget*, const QString& caption, const QString& filter) -> std::optional<std::string> {
            asked.emplace_back(caption, filter);
            if (answers.empty()) return std::nullopt;
            std::string answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
};

class PlotViewTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        bar_ = std::make_unique<ui::widget_params_bar_qt>();
        view_ = std::make_unique<ui::plot_view_qt>();
        view_->resize(400, 300);
        ASSERT_TRUE(ozu_test::show_and_activate(*view_));
        previous_chooser_ = ui::plot_export::set_file_chooser(chooser_.function());
    }
    // The installed function points into chooser_, a member of the fixture, so it has to be
    // replaced before the fixture is destroyed.
    void TearDown() override {
        ui::plot_export::set_file_chooser(previous_chooser_);
        widget_test::TearDown();
    }

    // The view takes ownership, so the returned pointer is good only until the next set_plot,
    // which destroys the old plot. Events are processed so that the layout has settled before
    // positions are read.
    ozu_test::sine_test_plot* give_plot() {
        auto plot = std::make_unique<ozu_test::sine_test_plot>(bar_.get());
        auto* raw = plot.get();
        view_->set_plot(std::move(plot));
        ozu_test::process_pending_events();
        return raw;
    }

    // The bar is 72 wide and keeps 4 pixels from the top and right edges. A plot area at (50, 10)
    // with width 300 gives x = 50 + 300 - 72 - 4 = 274 and y = 14.
    QPoint expected_tool_bar_position() {
        const QRect r = view_->plot()->plot_area();
        return {r.x() + r.width() - 72 - 4, r.y() + 4};
    }

    // By name: the panel's class has no meta-object of its own to cast to.
    ui::plot_export* export_panel() {
        return dynamic_cast<ui::plot_export*>(
            view_->plot()->findChild<QWidget*>(QStringLiteral("plot_export"), Qt::FindDirectChildrenOnly));
    }

    // Needs an existing panel, as neither the panel nor its group box is checked for null. Sorting
    // by y makes index 0 the upper button, whatever order the children were created in.
    std::vector<QPushButton*> export_buttons() {
        std::vector<QPushButton*> buttons;
        for (auto* b : export_panel()->findChild<QGroupBox*>()->findChildren<QPushButton*>()) buttons.push_back(b);
        std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return buttons;
    }

    // Plots are built with a pointer to this bar. It is declared before the view so that the view
    // and its plot are destroyed first.
    std::unique_ptr<ui::widget_params_bar_qt> bar_;
    std::unique_ptr<ui::plot_view_qt> view_;
    recording_chooser chooser_;
    ui::plot_export::file_chooser previous_chooser_;
};

TEST_F(PlotViewTest, TheToolBarSitsInTheCornerOfThePlotArea) {
    ui::plot_view_tool_bar* bar = view_->tool_bar();
    EXPECT_FALSE(bar->isVisible());

    auto* first = give_plot();
    EXPECT_EQ(bar->size(), QSize(72, 28));
    EXPECT_EQ(bar->parentWidget(), first);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->pos(), expected_tool_bar_position());

    view_->resize(520, 360);
    ozu_test::process_pending_events();
    EXPECT_EQ(bar->pos(), expected_tool_bar_position());

    // The bar is a child of the first plot by now, and Qt deletes children with their parent. The
    // view must therefore move the bar to the new plot before the old one goes, and the same
    // pointer must still be valid below.
    QPointer<QWidget> old_plot(first);
    auto* second = give_plot();
    EXPECT_TRUE(old_plot.isNull());
    EXPECT_EQ(view_->tool_bar(), bar);
    EXPECT_EQ(bar->parentWidget(), second);
    EXPECT_EQ(bar->plot(), second);
    EXPECT_EQ(bar->pos(), expected_tool_bar_position());

    QTest::mouseClick(bar->rescale_button(), Qt::LeftButton);
    EXPECT_EQ(second->rescales, 1);
}

TEST_F(PlotViewTest, TheExportPanelOfTwoButtonsClosesByItsButtonByEscapeAndByAClickBesideIt) {
    ozu_test::fast_animations fast(10);
    auto* plot = give_plot();
    auto* button = view_->tool_bar()->export_button();
    const struct {
        const char* name;
        std::function<void()> close;
    } closes[] = {
        {"its button", [&] { QTest::mouseClick(button, Qt::LeftButton); }},
        {"Escape", [&] { QTest::keyClick(plot, Qt::Key_Escape); }},
        {"a click beside it", [&] { QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(8, plot->height() - 8)); }},
        {"its button again", [&] { QTest::mouseClick(button, Qt::LeftButton); }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.name);
        // The button opens the panel whichever way it closed before.
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_NE(export_panel(), nullptr);
        EXPECT_TRUE(export_panel()->isVisible());
        const auto buttons = export_buttons();
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("to csv ..."));
        EXPECT_EQ(buttons[1]->text(), QStringLiteral("to png ..."));
        EXPECT_EQ(export_panel()->minimumSize(), QSize(78, 114));
        // A click on the panel itself leaves it open.
        QTest::mouseClick(export_panel(), Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_TRUE(export_panel()->slid_in());
        c.close();
        // Closing is animated, so the panel can stay visible for a while after the closing action;
        // the test waits for it to hide before the next round opens it again.
        EXPECT_TRUE(ozu_test::process_events_until([this] { return !export_panel()->isVisible(); }));
    }
    EXPECT_TRUE(chooser_.asked.empty());
}

TEST_F(PlotViewTest, ExportButtonsSaveUnderTheChosenNames) {
    auto* plot = give_plot();
    ozu_test::temp_dir folder;
    // The first name has a foreign extension, which is kept as chosen; the second has none and is
    // saved as "curve.png". The chooser hands them out in the order of the clicks below.
    chooser_.answers = {(folder.path() / "curve.data").string(), (folder.path() / "curve").string()};
    QTest::mouseClick(view_->tool_bar()->export_button(), Qt::LeftButton);
    const auto buttons = export_buttons();
    ASSERT_EQ(buttons.size(), 2u);
    buttons[0]->click();
    buttons[1]->click();
    ASSERT_EQ(chooser_.asked.size(), 2u);
    EXPECT_EQ(chooser_.asked[0].first, QStringLiteral("Export Plot Data to csv"));
    EXPECT_EQ(chooser_.asked[0].second, QStringLiteral("csv (*.csv)"));
    EXPECT_EQ(chooser_.asked[1].second, QStringLiteral("png (*.png)"));
    EXPECT_EQ(plot->csv_paths, std::vector<std::filesystem::path>{folder.path() / "curve.data"});
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "curve.data"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "curve.png"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "curve"));
}

TEST_F(PlotViewTest, APictureShowsThePlotWithItsOrangeToolBarAndItsThreeIcons) {
    ozu_test::fast_animations fast(10);
    give_plot();
    ASSERT_TRUE(ozu_test::fade_in_tool_bar(*view_));
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(*view_, "plot_view_sine");
    EXPECT_TRUE(ozu_test::colors_near(picture.pixelColor(2, 2), QColor(43, 45, 48), 4));
    const QRect r = view_->plot()->plot_area();
    // QRect::right() is x + width - 1, so the point lies just inside the bar's upper right corner.
    // For an area with x = 50 and width 300 it is 349 - 6 = 343, while the bar covers 274 to 345.
    const QPoint inside_bar = view_->plot()->mapTo(view_.get(), QPoint(r.right() - 4 - 2, r.top() + 4 + 2));
    EXPECT_TRUE(ozu_test::colors_near(picture.pixelColor(inside_bar), QColor(238, 105, 36), 4))
        << picture.pixelColor(inside_bar).name().toStdString();
    EXPECT_TRUE(ozu_test::tool_bar_icons_drawn(picture, *view_, *view_->tool_bar()));
}

}  // namespace
