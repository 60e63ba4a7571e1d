/*
 * Drives one setup panel through its welcome page and its place for a single hosted widget, and
 * checks what each call leaves hidden, laid out and parented. The panel is a fixture member, so
 * every test starts with a newly built one, and its inner widgets are reached by object name. One
 * test replays a chain of switches, one deletes a hosted widget from outside, one reads fixed
 * properties of the page, and the last counts pixels in a rendered picture.
 */
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "support/qt_harness.h"
#include "view/panel_setup_qt.h"

namespace {

using kelvora::my_ozu::view::panel_setup_qt;

class PanelSetupTest : public ozu_test::widget_test {
protected:
    // findChild searches the whole tree below the panel and gives null for an unknown name. The
    // tests use the result unchecked, so a renamed object crashes them instead of failing an
    // expectation.
    QWidget* welcome() const { return panel_.findChild<QWidget*>(QStringLiteral("qwidget_welcome_page_")); }
    QWidget* content() const { return panel_.findChild<QWidget*>(QStringLiteral("qwidget_content_")); }

    // Layout items without a widget, such as spacers, are skipped, so an empty result means no
    // hosted widget, not an empty layout.
    std::vector<QWidget*> in_content_layout() const {
        std::vector<QWidget*> widgets;
        QLayout* layout = content()->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* w = layout->itemAt(i)->widget()) widgets.push_back(w);
        return widgets;
    }

    panel_setup_qt panel_;
};

TEST_F(PanelSetupTest, ShowsTheWelcomePageOrOneWidgetAtATime) {
    QWidget owner;
    auto* wizard = new QWidget(&owner);
    auto* settings = new QWidget(&owner);

    struct step {
        std::string name;
        std::function<void()> act;
        bool welcome_shown;
        bool wizard_hidden, settings_hidden;
        std::vector<QWidget*> in_layout;
    };
    // The steps share one panel and each starts from the state the previous one left, so they
    // can't be reordered alone: "wizard back" expects settings hidden only because the step before
    // it put settings in the layout.
    const std::vector<step> steps = {
        {"constructed", [] {}, false, false, false, {}},
        {"welcome", [&] { panel_.show_welcome(); }, true, false, false, {}},
        {"wizard", [&] { panel_.active_widget(wizard); }, false, false, false, {wizard}},
        {"wizard again while the welcome page shows",
         [&] {
             // Shown directly, without telling the panel, so the next call gets the widget it
             // already holds while the page is up. It must still hide the page and keep the wizard
             // in the layout once.
             welcome()->show();
             panel_.active_widget(wizard);
         },
         false,
         false,
         false,
         {wizard}},
        {"settings", [&] { panel_.active_widget(settings); }, false, true, false, {settings}},
        {"wizard back", [&] { panel_.active_widget(wizard); }, false, false, true, {wizard}},
        {"welcome removes the wizard", [&] { panel_.show_welcome(); }, true, true, true, {}},
        {"settings after welcome", [&] { panel_.active_widget(settings); }, false, true, false, {settings}},
        {"nothing", [&] { panel_.active_widget(nullptr); }, false, true, true, {}},
        {"nothing again", [&] { panel_.active_widget(nullptr); }, false, true, true, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        // The panel itself is never shown in this test, so isVisible() would be false throughout;
        // isHidden() reads each widget's own flag.
        EXPECT_EQ(!welcome()->isHidden(), s.welcome_shown);
        // A child is not hidden until someone hides it.
        EXPECT_EQ(wizard->isHidden(), s.wizard_hidden);
        EXPECT_EQ(settings->isHidden(), s.settings_hidden);
        EXPECT_EQ(in_content_layout(), s.in_layout);
    }
    // Removed widgets stay alive, with the panel's content as their parent.
    EXPECT_EQ(wizard->parentWidget(), content());
    // Their first parent was owner, so its destruction at the end of the test leaves them alone.
    EXPECT_EQ(settings->parentWidget(), content());
}

TEST_F(PanelSetupTest, AWidgetDeletedByItsOwnerIsForgotten) {
    auto* wizard = new QWidget();
    panel_.active_widget(wizard);
    // A plain pointer kept by the panel would dangle from here on, and show_welcome() has to cope
    // with that.
    delete wizard;
    panel_.show_welcome();
    EXPECT_FALSE(welcome()->isHidden());
    EXPECT_TRUE(in_content_layout().empty());
}

TEST_F(PanelSetupTest, WelcomePageHasTitleRuleAndFourTopics) {
    EXPECT_EQ(panel_.objectName(), QStringLiteral("panel_setup_qt"));
    EXPECT_EQ(panel_.size(), QSize(300, 500));
    EXPECT_EQ(panel_.minimumSize(), QSize(300, 300));
    // Equal minimum and maximum widths fix the width at 300, while the height may range from 300
    // to 700.
    EXPECT_EQ(panel_.maximumSize(), QSize(300, 700));

    auto* title = panel_.findChild<QLabel*>(QStringLiteral("label_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Welcome to OZU"));

    auto* line = panel_.findChild<QFrame*>(QStringLiteral("line"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->minimumHeight(), 1);
    EXPECT_EQ(line->maximumHeight(), 1);
    EXPECT_EQ(line->styleSheet(), QStringLiteral("* {\n\tbackground-color: rgb(238, 105, 36);\n\tborder-width: 0;\n}"));

    auto* text = panel_.findChild<QLabel*>(QStringLiteral("label_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::RichText);
    EXPECT_TRUE(text->wordWrap());
    EXPECT_TRUE(text->openExternalLinks());
    // The tag is left open so that list items with attributes count too.
    EXPECT_EQ(text->text().count(QStringLiteral("<li")), 4);
    EXPECT_TRUE(text->text().contains(QStringLiteral("mailto:support@kelvora.example")));
    EXPECT_TRUE(text->text().contains(QStringLiteral("https://www.kelvora.example")));
    EXPECT_TRUE(text->text().contains(QStringLiteral("color:#007af4")));
}

TEST_F(PanelSetupTest, PictureOfTheWelcomePageShowsTheOrangeRule) {
    panel_.resize(300, 700);
    panel_.show_welcome();
    ASSERT_TRUE(ozu_test::show_and_activate(panel_));
    ozu_test::process_pending_events();

    const QImage picture = ozu_test::save_picture(panel_, "panel_setup_welcome");
    // Widget coordinates times this ratio give picture pixels: at ratio 2, x = 10 is read at pixel
    // 20.
    const qreal ratio = picture.devicePixelRatio();
    auto* line = panel_.findChild<QFrame*>(QStringLiteral("line"));
    const QPoint rule = line->mapTo(&panel_, QPoint(0, 0));
    // The sunken frame lightens the one-pixel line a little.
    int orange = 0;
    for (int x = rule.x(); x < rule.x() + line->width(); ++x)
        if (ozu_test::colors_near(picture.pixelColor(int(x * ratio), int(rule.y() * ratio)), QColor(238, 105, 36), 48))
            ++orange;
    EXPECT_GT(orange, line->width() * 9 / 10) << "of " << line->width();

    // Text below the rule: more than the background colour.
    const QColor background = picture.pixelColor(picture.width() - 2, picture.height() - 2);
    int differing = 0;
    // Starts two units below the rule to keep it out of the count, and samples every second pixel
    // each way, about a quarter of them.
    for (int y = int((rule.y() + 2) * ratio); y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            if (!ozu_test::colors_near(picture.pixelColor(x, y), background, 60)) ++differing;
    EXPECT_GT(differing, 500);
}

}  // namespace
