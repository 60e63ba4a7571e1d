// The row of view buttons: its form, which button is checked, how missing
// views are shown, and one signal per button.

#include "view/widget_image_area_controls_qt.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

#include <array>
#include <string>
#include <vector>

#include "support/qt_harness.h"

namespace {

using kelvora::my_ozu::view::widget_image_area_controls_qt;
using view_buttons_type = widget_image_area_controls_qt;

// What is expected of one button. A row's place in the table below is the index that button(),
// camera_kind() and the setters take, so the two orders must stay the same.
struct controls_button_row {
    const char* object_name;
    const char* icon;
    // 0 stands for no camera: the experiment button has it, and camera_kind() also returns it for
    // index 5, which is out of range.
    int camera_kind;
    const char* tool_tip;  // what the README names it by
};

// By index.
const std::array<controls_button_row, 5> controls_buttons = {{
    {"qpush_button_overview_cam_", "camera_overview_28_orange.png", 5, "Overview Camera"},
    {"qpush_button_microscope_cam_", "camera_umv_28_orange.png", 6, "Microscope Camera"},
    {"qpush_button_topview_cam_", "camera_topview_28_orange.png", 2, "Top View Camera"},
    {"qpush_button_sideview_cam_", "camera_sideview_28_orange.png", 3, "Side View Camera"},
    {"qpush_button_experiment_view_", "experiment_view_28_orange.png", 0, "Experiment Picture"},
}};

// Compared character by character with the button's style sheet, so tabs, spaces and line breaks
// count as well.
const QString controls_style = QStringLiteral(
    "QPushButton:pressed{\n\t border: 2px solid transparent;\n    border-bottom: 2px solid #ed7225;\n}\n\n"
    "QPushButton:checked{\n   border: 2px solid transparent;\n    border-bottom: 2px solid #ed7225;\n}");

class ImageAreaControlsTest : public ozu_test::widget_test {
protected:
    // Reads the buttons in index order, so the result compares directly with a table row of five
    // values.
    std::vector<bool> checked() const {
        std::vector<bool> states;
        for (int i = 0; i < view_buttons_type::view_count; ++i) states.push_back(row_.button(i)->isChecked());
        return states;
    }

    view_buttons_type row_;
};

TEST_F(ImageAreaControlsTest, FormHoldsFiveCheckableButtonsInLayoutOrder) {
    EXPECT_EQ(row_.objectName(), QStringLiteral("widget_image_area_controls_qt"));
    EXPECT_EQ(row_.size(), QSize(128, 32));
    EXPECT_EQ(row_.minimumSize(), QSize(128, 32));
    // The greatest width is what five buttons of 28 and the four gaps of 4 between them take: 140
    // + 16 = 156.
    EXPECT_EQ(row_.maximumSize(), QSize(156, 32));
    EXPECT_EQ(row_.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(row_.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(row_.windowTitle(), QStringLiteral("Form"));
    auto* layout = qobject_cast<QHBoxLayout*>(row_.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->objectName(), QStringLiteral("horizontalLayout"));
    EXPECT_EQ(layout->spacing(), 4);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));

    // Microscope, overview, top, side, experiment.
    const std::array<int, 5> layout_order = {1, 0, 2, 3, 4};
    // itemAt() returns null past the last item, so the count has to be right before the loop uses
    // the items.
    ASSERT_EQ(layout->count(), 5);
    // Layout position and button index differ for the first two: position 0 must hold button 1,
    // and position 1 button 0.
    for (int position = 0; position < 5; ++position)
        EXPECT_EQ(layout->itemAt(position)->widget(), row_.button(layout_order[static_cast<std::size_t>(position)]))
            << position;

    for (int i = 0; i < view_buttons_type::view_count; ++i) {
        SCOPED_TRACE(i);
        const auto& expected = controls_buttons[static_cast<std::size_t>(i)];
        QPushButton* button = row_.button(i);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName(), QString::fromLatin1(expected.object_name));
        EXPECT_TRUE(button->isCheckable());
        EXPECT_FALSE(button->isChecked());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(expected.tool_tip));
        EXPECT_EQ(button->minimumSize(), QSize(28, 32));
        EXPECT_EQ(button->maximumSize(), QSize(28, 32));
        EXPECT_EQ(button->iconSize(), QSize(28, 28));
        EXPECT_EQ(button->styleSheet(), controls_style);
        EXPECT_FALSE(button->icon().isNull());
        // The icon is the resource, not an empty stand-in.
        const QImage resource(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(expected.icon));
        // An image that cannot be loaded is 0 by 0, so this catches a missing resource. A QIcon
        // can be non-null although its file does not exist.
        EXPECT_EQ(resource.size(), QSize(28, 28));
        EXPECT_EQ(view_buttons_type::camera_kind(i), expected.camera_kind);
    }
    // The first index past either end gives a null pointer, not a neighbouring button.
    EXPECT_EQ(row_.button(5), nullptr);
    EXPECT_EQ(row_.button(-1), nullptr);
    EXPECT_EQ(view_buttons_type::camera_kind(5), 0);
}

// The cases run in order on one row, so each starts from the checks the last one left. Going from
// 0 to 1 must clear button 0. The indexes 7 and -1 match no button and clear the check; the 2
// between them gives -1 something to clear.
TEST_F(ImageAreaControlsTest, SetCheckedViewChecksOnlyThatButton) {
    struct checked_case {
        int index;
        std::vector<bool> checked;
    };
    const std::vector<checked_case> cases = {
        {0, {true, false, false, false, false}}, {1, {false, true, false, false, false}},
        {2, {false, false, true, false, false}}, {3, {false, false, false, true, false}},
        {4, {false, false, false, false, true}}, {7, {false, false, false, false, false}},
        {2, {false, false, true, false, false}}, {-1, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        row_.set_checked_view(c.index);
        EXPECT_EQ(checked(), c.checked);
    }
}

// The cases build on each other, and each lists the state of the whole row after its call. Missing
// views hide buttons 0, 1 and 4, but leave 2 and 3 in place and disabled. The indexes 5 and -1
// must change nothing.
TEST_F(ImageAreaControlsTest, SetViewEnabledHidesOrDisablesByButton) {
    // A Qt child counts as hidden until it or its parent has been shown, so the row is shown
    // before its buttons are read.
    row_.show();
    struct look {
        bool hidden;
        bool enabled;
        bool operator==(const look& other) const { return hidden == other.hidden && enabled == other.enabled; }
    };
    const auto looks = [&] {
        std::vector<look> all;
        for (int i = 0; i < view_buttons_type::view_count; ++i)
            all.push_back({row_.button(i)->isHidden(), row_.button(i)->isEnabled()});
        return all;
    };
    // The pairs are hidden and enabled. A button that is gone keeps its enabled flag, and a greyed
    // one stays visible, so the two ways of marking a missing view cannot be confused.
    const look shown{false, true};
    const look gone{true, true};
    const look greyed{false, false};
    struct enabled_case {
        int index;
        bool available;
        std::vector<look> looks;
    };
    const std::vector<enabled_case> cases = {
        {0, false, {gone, shown, shown, shown, shown}},  {1, false, {gone, gone, shown, shown, shown}},
        {2, false, {gone, gone, greyed, shown, shown}},  {3, false, {gone, gone, greyed, greyed, shown}},
        {4, false, {gone, gone, greyed, greyed, gone}},  {5, true, {gone, gone, greyed, greyed, gone}},
        {-1, true, {gone, gone, greyed, greyed, gone}},  {0, true, {shown, gone, greyed, greyed, gone}},
        {1, true, {shown, shown, greyed, greyed, gone}}, {2, true, {shown, shown, shown, greyed, gone}},
        {3, true, {shown, shown, shown, shown, gone}},   {4, true, {shown, shown, shown, shown, shown}},
    };
    // For example, the third case disables button 2 while 0 and 1 are still gone from the cases
    // before it, which gives gone, gone, greyed, shown, shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + (c.available ? " available" : " missing"));
        row_.set_view_enabled(c.index, c.available);
        EXPECT_TRUE(looks() == c.looks);
    }

    // The last case left the five buttons shown and enabled, so hiding and showing them together
    // starts from a full row.
    row_.set_buttons_visible(false);
    for (int i = 0; i < view_buttons_type::view_count; ++i) EXPECT_TRUE(row_.button(i)->isHidden()) << i;
    row_.set_buttons_visible(true);
    for (int i = 0; i < view_buttons_type::view_count; ++i) EXPECT_FALSE(row_.button(i)->isHidden()) << i;
}

TEST_F(ImageAreaControlsTest, EachButtonEmitsItsOwnSignalOnce) {
    std::vector<std::string> heard;
    // Listed in button index order, because the loop below expects signals[i] from button i. The
    // signals share one type, a member function without arguments, and so fit in one array.
    const std::array<std::pair<void (view_buttons_type::*)(), const char*>, 5> signals = {{
        {&view_buttons_type::overview_cam, "overview_cam"},
        {&view_buttons_type::microscope_cam, "microscope_cam"},
        {&view_buttons_type::topview_cam, "topview_cam"},
        {&view_buttons_type::sideview_cam, "sideview_cam"},
        {&view_buttons_type::experiment, "experiment"},
    }};
    // A C++17 lambda cannot capture a structured binding by its name, so the text is copied into a
    // string of the lambda's own.
    for (const auto& [signal, name] : signals)
        QObject::connect(&row_, signal, [&heard, name = std::string(name)] { heard.push_back(name); });
    ASSERT_TRUE(ozu_test::show_and_activate(row_));
    for (int i = 0; i < view_buttons_type::view_count; ++i) {
        SCOPED_TRACE(i);
        // Emptied before each click, so the comparison with a single name fails on a second
        // emission as well as on another button's signal.
        heard.clear();
        QTest::mouseClick(row_.button(i), Qt::LeftButton);
        EXPECT_EQ(heard, std::vector<std::string>{signals[static_cast<std::size_t>(i)].second});
    }
}

}  // namespace
