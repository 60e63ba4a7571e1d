// The About dialog: its window, the version it names, the description with
// its links, the close callbacks, and a picture.

#include "view/widget_about_dlg_qt.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <string>
#include <vector>

#include "support/qt_harness.h"

namespace {

using kelvora::my_ozu::view::widget_about_dlg_qt;

class AboutDialogTest : public ozu_test::widget_test {
protected:
    void TearDown() override {
        // An application-modal window left open blocks input to every other
        // window of the program.
        dialog_.hide();
        widget_test::TearDown();
    }

    // Looks a label up by its Qt object name. ASSERT_NE needs a function returning void, so a
    // missing label is recorded as a failure under its name and the null pointer still goes back
    // to the caller.
    QLabel* label(const char* name) const {
        auto* found = dialog_.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    widget_about_dlg_qt dialog_;
};

TEST_F(AboutDialogTest, NamesTheProductItsMakerAndTheVersion) {
    EXPECT_EQ(dialog_.objectName(), QStringLiteral("widget_about_dlg_qt"));
    EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("About Kelvora OZU"));
    EXPECT_EQ(dialog_.windowModality(), Qt::ApplicationModal);
    // Qt::Dialog is made of several bits, one of them shared with plain windows. Comparing with
    // the whole value keeps a window that is no dialog from passing.
    EXPECT_EQ(dialog_.windowFlags() & Qt::Dialog, Qt::Dialog);
    EXPECT_EQ(dialog_.size(), QSize(650, 370));
    EXPECT_EQ(label("label_version_")->text(), QStringLiteral("Version: 1.3.3.4"));

    QLabel* description = label("label_main_");
    EXPECT_EQ(description->textFormat(), Qt::RichText);
    EXPECT_TRUE(description->openExternalLinks());
    const QString html = description->text();
    // The tag is left open in the search text so that items with attributes count too. One of the
    // four carries the 24px top margin checked next.
    EXPECT_EQ(html.count(QStringLiteral("<li")), 4);
    EXPECT_EQ(html.count(QStringLiteral("<li style=\" margin-top:24px;")), 1);
    EXPECT_EQ(html.count(QStringLiteral("\">&nbsp;")), 4);
    EXPECT_TRUE(html.contains(QStringLiteral("Kelvora AG")));
    for (const char* link : {"mailto:support@kelvora.example?subject=OZU", "https://www.kelvora.example"}) {
        SCOPED_TRACE(link);
        // The search text runs to the closing quote and bracket, so a longer address or a further
        // attribute in the tag would not match.
        EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"") + QString::fromLatin1(link) + QStringLiteral("\">")));
    }
    EXPECT_EQ(html.count(QStringLiteral("text-decoration: underline; color:#007af4;")), 2);
}

TEST_F(AboutDialogTest, EveryCloseCallsEachCallbackOnce) {
    std::vector<std::string> calls;
    dialog_.connect_closed([&] { calls.push_back("first"); });
    dialog_.connect_closed([&] { calls.push_back("second"); });
    // The second round shows the same dialog again: closing must neither use it up nor drop its
    // callbacks. The list holds 2 entries after the first round and 4 after the second.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        dialog_.show();
        EXPECT_TRUE(dialog_.close());
        EXPECT_TRUE(dialog_.isHidden());
        ASSERT_EQ(calls.size(), 2u * round);
        // Taking the last two is valid because the ASSERT above has fixed the size. They are
        // sorted, so the test does not depend on the order in which the callbacks run.
        std::vector<std::string> last(calls.end() - 2, calls.end());
        std::sort(last.begin(), last.end());
        EXPECT_EQ(last, (std::vector<std::string>{"first", "second"}));
    }
}

#ifdef OZU_TEST_PICTURES_DIR
TEST_F(AboutDialogTest, PictureShowsBothLogosOverTheBackground) {
    // The program's dark theme, so that the white logo shows.
    QPalette dark = dialog_.palette();
    dark.setColor(QPalette::Window, QColor(25, 35, 45));
    dark.setColor(QPalette::WindowText, QColor(224, 225, 227));
    dialog_.setPalette(dark);
    // The text fits the dialog's width.
    EXPECT_LE(dialog_.sizeHint().width(), 650);
    ASSERT_TRUE(ozu_test::show_and_activate(dialog_));
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(dialog_, "about_dialog");
    const QColor background = dialog_.palette().color(QPalette::Window);
    for (const char* name : {"kelvora_logo", "ozu_logo"}) {
        SCOPED_TRACE(name);
        QLabel* logo = label(name);
        // A label's own position is relative to its parent, so it is mapped to the dialog, whose
        // picture is read below.
        const QRect area(logo->mapTo(&dialog_, QPoint(0, 0)), logo->size());
        int differing = 0;
        // QRect::bottom() and right() name the last row and column inside the rectangle, hence the
        // <= in both loops.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (!ozu_test::colors_near(picture.pixelColor(x, y), background)) ++differing;
        // More than a tenth of the area must differ from the background: for a logo of 100 by 40
        // that means over 400 pixels.
        EXPECT_GT(differing, area.width() * area.height() / 10);
    }
    const QRect text_area(label("label_main_")->mapTo(&dialog_, QPoint(0, 0)), label("label_main_")->size());
    // Letters cover little of their label, so the text is held to a fixed count of pixels instead
    // of a share of the area.
    int text_pixels = 0;
    for (int y = text_area.top(); y <= text_area.bottom(); ++y)
        for (int x = text_area.left(); x <= text_area.right(); ++x)
            if (!ozu_test::colors_near(picture.pixelColor(x, y), background)) ++text_pixels;
    EXPECT_GT(text_pixels, 500);
}
#endif

}  // namespace
