/*
 * Drives a message band that stacks errors, successes and questions as pages, and checks what the
 * user sees and can click. The fixture makes the band as a child of a parent 400 by 300, and its
 * helpers reach the stack, labels and buttons by object name, so renaming a child breaks them.
 * Tests add messages, click buttons on a page and read back which pages are left. The stack holds
 * the state they all rely on: its current widget is the message on top, and with no pages the band
 * is hidden. Where layout or a real click matters, the parent is shown and pending events are
 * processed first.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "kvoqt/ui/widget_message_box_qt.h"
#include "kvoqt/ui/widget_message_text_qt.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using page_t = ui::widget_message_text_qt;

// Style sheets are compared as whole strings, so even a change of spacing in the widget's sheet
// fails the tests.
const QString error_background = QStringLiteral("QWidget{ background: rgba(170, 0, 0, 90%); }");
const QString success_background = QStringLiteral("QWidget{ background: rgba(0, 170, 0, 90%); }");
const QString question_background = QStringLiteral("QWidget{ background: rgba(238, 105, 36, 90%); }");

class MessageBoxTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        parent_ = std::make_unique<QWidget>();
        parent_->resize(400, 300);
        box_ = new ui::widget_message_box_qt(parent_.get());
    }
    // The box is a child of the parent and is deleted with it here, before the base class tears
    // down. The raw pointer must not be used after this.
    void TearDown() override {
        parent_.reset();
        widget_test::TearDown();
    }

    QStackedWidget* stack() const {
        return box_->findChild<QStackedWidget*>(QStringLiteral("qstacked_widget_messages_"));
    }
    // Gives the pages in stack order, which is oldest first because a new message goes on the end.
    // A widget of another type would come out as a null entry.
    std::vector<page_t*> pages() const {
        std::vector<page_t*> all;
        for (int i = 0; i < stack()->count(); ++i) all.push_back(qobject_cast<page_t*>(stack()->widget(i)));
        return all;
    }
    // Null when the stack is empty, because qobject_cast passes a null current widget through.
    page_t* top() const { return qobject_cast<page_t*>(stack()->currentWidget()); }

    static QString text_of(page_t* page) {
        return page->findChild<QLabel*>(QStringLiteral("qlabel_info_message_"))->text();
    }
    static QString number_of(page_t* page) {
        return page->findChild<QLabel*>(QStringLiteral("qlabel_number_messages_"))->text();
    }
    static QPushButton* button(page_t* page, const char* name) {
        return page->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QPushButton* close_button(page_t* page) { return button(page, "qbutton_info_message_seen_"); }
    static QPushButton* tick(page_t* page) { return button(page, "qbutton_info_message_confirmed_"); }
    static QPushButton* cross(page_t* page) { return button(page, "qbutton_info_message_declined_"); }
    // isVisibleTo tells whether the button would show if the page did, so the answer holds even
    // while the parent window has not been shown.
    static bool shown(page_t* page, QPushButton* b) { return b->isVisibleTo(page); }

    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (page_t* page : pages()) all.push_back(text_of(page).toStdString());
        return all;
    }

    std::unique_ptr<QWidget> parent_;
    ui::widget_message_box_qt* box_ = nullptr;
};

TEST_F(MessageBoxTest, StartsHiddenAndEmpty) {
    EXPECT_TRUE(box_->isHidden());
    EXPECT_EQ(stack()->count(), 0);
    EXPECT_EQ(box_->objectName(), QStringLiteral("widget_message_box_qt"));
    EXPECT_EQ(box_->styleSheet(), QStringLiteral("*{background-color: rgba(255, 255, 255, 0);}"));
}

// Nothing is closed between the cases, so top() is the message just added and three pages are left
// at the end. A question has no close button, so the user can dismiss it only by answering.
TEST_F(MessageBoxTest, EachKindHasItsBackgroundAndButtons) {
    struct kind_case {
        std::string name;
        std::function<void(ui::widget_message_box_qt&)> add;
        QString background;
        bool close, confirm_and_decline;
    };
    const std::vector<kind_case> cases = {
        {"error", [](auto& box) { box.show_error("Stage lost"); }, error_background, true, false},
        {"success", [](auto& box) { box.show_success("Stage lost"); }, success_background, true, false},
        {"question", [](auto& box) { box.show_confirmation("Stage lost", [](bool) {}); }, question_background, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.add(*box_);
        page_t* page = top();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(text_of(page), QStringLiteral("Stage lost"));
        EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("qwidget_info_message_"))->styleSheet(), c.background);
        EXPECT_EQ(shown(page, close_button(page)), c.close);
        EXPECT_EQ(shown(page, tick(page)), c.confirm_and_decline);
        EXPECT_EQ(shown(page, cross(page)), c.confirm_and_decline);
        EXPECT_FALSE(shown(page, button(page, "pushButton")));
        EXPECT_FALSE(tick(page)->icon().isNull());
        EXPECT_FALSE(cross(page)->icon().isNull());
        EXPECT_FALSE(close_button(page)->icon().isNull());
        EXPECT_EQ(close_button(page)->iconSize(), QSize(28, 28));

        const auto* label = page->findChild<QLabel*>(QStringLiteral("qlabel_info_message_"));
        EXPECT_TRUE(label->wordWrap());
        EXPECT_TRUE(label->openExternalLinks());
        EXPECT_EQ(label->textFormat(), Qt::AutoText);
    }
    EXPECT_EQ(texts().size(), 3u);  // equal messages are not merged
}

TEST_F(MessageBoxTest, PagesCloseByIdentityAndKeepTheirNumbers) {
    // Three errors in a row: the newest is on top as 3/3; closing it shows
    // 2/2.
    box_->show_error("one");
    box_->show_error("two");
    box_->show_error("three");
    EXPECT_EQ(number_of(top()), QStringLiteral("3/3"));
    close_button(top())->click();
    EXPECT_EQ(number_of(top()), QStringLiteral("2/2"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two"}));

    // Numbers are not renumbered, so a page's stored index no longer names
    // its position: closing "one" and then the first of the remaining three
    // must remove exactly those two.
    box_->show_error("four");
    box_->show_error("five");
    // A page keeps the number it was made with: "four" joined two pages and reads 3/3, and "five"
    // reads 4/4. After "one" and "two" are closed the top page still reads 4/4, although only two
    // pages are left.
    close_button(pages().front())->click();
    EXPECT_EQ(texts(), (std::vector<std::string>{"two", "four", "five"}));
    page_t* first = pages().front();
    EXPECT_EQ(number_of(first), QStringLiteral("2/2"));
    close_button(first)->click();
    EXPECT_EQ(texts(), (std::vector<std::string>{"four", "five"}));
    EXPECT_EQ(number_of(top()), QStringLiteral("4/4"));
    EXPECT_FALSE(box_->isHidden());
}

// The error only covers the question, which stays in the stack beneath it and has to come back
// with its own tick and cross.
TEST_F(MessageBoxTest, ClosingAnErrorOverAQuestionShowsTheQuestionAgain) {
    box_->show_confirmation("Continue?", [](bool) {});
    box_->show_error("Approach failed");
    EXPECT_EQ(text_of(top()), QStringLiteral("Approach failed"));

    close_button(top())->click();
    ASSERT_EQ(pages().size(), 1u);
    EXPECT_EQ(text_of(top()), QStringLiteral("Continue?"));
    EXPECT_TRUE(shown(top(), tick(top())));
    EXPECT_TRUE(shown(top(), cross(top())));
    EXPECT_FALSE(shown(top(), close_button(top())));
    EXPECT_FALSE(box_->isHidden());
}

TEST_F(MessageBoxTest, ClosingTheOnlyPageHidesTheBandUntilTheNextMessage) {
    box_->show_success("Saved");
    // isHidden reports the box's own state, so it works here although the parent is not shown.
    EXPECT_FALSE(box_->isHidden());
    close_button(top())->click();
    EXPECT_TRUE(box_->isHidden());
    EXPECT_EQ(stack()->count(), 0);

    box_->show_error("Again");
    EXPECT_FALSE(box_->isHidden());
    // The number comes from the pages now in the stack, not from all messages so far: the closed
    // one no longer counts.
    EXPECT_EQ(number_of(top()), QStringLiteral("1/1"));
}

TEST_F(MessageBoxTest, AQuestionIsAnsweredOnceByItsTickOrCross) {
    struct answer_case {
        std::string name;
        std::function<QPushButton*(page_t*)> button;
        bool expected;
    };
    const std::vector<answer_case> cases = {
        {"cross", &MessageBoxTest::cross, false},
        {"tick", &MessageBoxTest::tick, true},
    };
    // The click is sent to a position inside the button, so the window has to be shown and laid
    // out before the button has its real place and size.
    ASSERT_TRUE(ozu_test::show_and_activate(*parent_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> answers;
        // A second page underneath shows that an answer closes the question and nothing else.
        box_->show_error("below");
        box_->show_confirmation("Delete grid?", [&answers](bool answer) { answers.push_back(answer); });
        ozu_test::process_pending_events();
        // A real click: the page, and the button under the pointer, are
        // deleted while the button reports the click.
        QTest::mouseClick(c.button(top()), Qt::LeftButton);
        EXPECT_EQ(answers, std::vector<bool>{c.expected});
        EXPECT_EQ(texts(), std::vector<std::string>{"below"});
        // Closing the remaining page must not report another answer, so the count is checked once
        // more after it.
        close_button(top())->click();
        EXPECT_TRUE(box_->isHidden());
        EXPECT_EQ(answers.size(), 1u);
    }

    // Without an answer function the question still closes.
    box_->show_confirmation("No one asks", {});
    // Calling an empty std::function throws std::bad_function_call, so the box has to test for one
    // before it passes the answer on.
    tick(top())->click();
    EXPECT_EQ(stack()->count(), 0);
}

TEST_F(MessageBoxTest, TheBandLiesInsideTheParentsTopAtThePageHeight) {
    box_->show_error("placed");
    // The band leaves 4 pixels at the left and right of the parent: 400 - 2 * 4 = 392. It is
    // already in place before the window shows, and showing it must not change that.
    EXPECT_EQ(box_->geometry(), QRect(4, 4, 392, 114));
    ASSERT_TRUE(ozu_test::show_and_activate(*parent_));
    ozu_test::process_pending_events();
    EXPECT_EQ(box_->geometry(), QRect(4, 4, 392, 114));
    // The page fits inside the band, so the band's layout never grows it.
    EXPECT_TRUE(box_->rect().contains(stack()->geometry())) << stack()->width() << " x " << stack()->height();

    // Adding a page and removing it again makes the band work out its place anew, and the result
    // has to be the same.
    box_->show_error("second");
    close_button(top())->click();
    ozu_test::process_pending_events();
    EXPECT_EQ(box_->geometry(), QRect(4, 4, 392, 114));
}

// A message that names a file needs more lines than the band's usual
// height, and a path longer than a line: all of it shows, also when it
// arrives before the window shows.
TEST_F(MessageBoxTest, ALongMessageWithAPathShowsWholeInATallerBand) {
    const std::string text =
        "Could not read the lens file \"/home/someone/.local/share/kelvora/OZU/user_camera_lens_stage_settings.xml\". "
        "The cameras use their default lenses; the old file is kept beside it as "
        "\"user_camera_lens_stage_settings.xml.bak\".";
    box_->show_error(text);
    ASSERT_TRUE(ozu_test::show_and_activate(*parent_));
    ozu_test::process_pending_events();
    auto* label = top()->findChild<QLabel*>(QStringLiteral("qlabel_info_message_"));
    ASSERT_NE(label, nullptr);
    const int long_height = box_->height();
    EXPECT_GT(long_height, 114);
    EXPECT_TRUE(box_->rect().contains(stack()->geometry())) << stack()->width() << " x " << stack()->height();
    // As high as the text needs, not more.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_LT(label->height(), label->heightForWidth(label->width()) + label->fontMetrics().lineSpacing());
    // No part of the path is wider than the label.
    EXPECT_LE(label->minimumSizeHint().width(), label->width());
    // The label's text may hold zero-width spaces, U+200B, which let a line break inside a long
    // path without being seen. They are taken out of the copy before it is compared with the
    // message.
    EXPECT_EQ(text_of(top()).remove(QChar(0x200B)).toStdString(), text);
    ozu_test::save_picture(*box_, "message_box_long_error");

    // A short message over it has the usual height; closing it shows the
    // long one as high as before.
    box_->show_error("short");
    ozu_test::process_pending_events();
    // The height follows the page on top, not the tallest page in the stack.
    EXPECT_EQ(box_->height(), 114);
    EXPECT_EQ(text_of(top()), QStringLiteral("short"));
    close_button(top())->click();
    ozu_test::process_pending_events();
    EXPECT_EQ(box_->height(), long_height);
}

TEST_F(MessageBoxTest, PictureOfAnErrorOverAQuestionIsRed) {
    ASSERT_TRUE(ozu_test::show_and_activate(*parent_));
    box_->show_confirmation("Start the measurement?", [](bool) {});
    box_->show_error("The camera is not connected.");
    ozu_test::process_pending_events();

    const QImage picture = ozu_test::save_picture(*box_, "message_box_error_over_question");
    auto* area = top()->findChild<QWidget*>(QStringLiteral("qwidget_info_message_"));
    // The picture is measured in device pixels and the widget in logical ones. At a ratio of 2,
    // the point (10, 5) of the box lies at (20, 10) in the picture.
    const qreal ratio = picture.devicePixelRatio();
    const QRect area_rect(area->mapTo(box_, QPoint(0, 0)) * ratio, area->size() * ratio);
    // An empty area would leave both counts at zero, so the test stops here, where the cause is
    // plain.
    ASSERT_FALSE(area_rect.isEmpty());
    int red = 0, other = 0;
    // Steps of two in both directions sample about a quarter of the pixels.
    for (int y = area_rect.top(); y <= area_rect.bottom(); y += 2)
        for (int x = area_rect.left(); x <= area_rect.right(); x += 2) {
            // Rounding after the scaling can put the last row or column just outside the picture.
            if (!picture.rect().contains(x, y)) continue;
            // A pixel counts as red when its red leads both green and blue by more than 60. The
            // error background over white comes to about (179, 26, 26) and counts; white and grey
            // have no lead and do not.
            const QColor c = picture.pixelColor(x, y);
            (c.red() > c.green() + 60 && c.red() > c.blue() + 60 ? red : other)++;
        }
    // Red must make up more than three quarters of the samples, which leaves room for the text and
    // the icons.
    EXPECT_GT(red, 3 * other) << "red " << red << ", other " << other;
}

}  // namespace
