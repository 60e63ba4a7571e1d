/*
 * Checks how the main area swaps the page it shows, using an inner stack that starts with an empty
 * page. The fixture finds the stack and the empty page by object name, so these tests depend on
 * those names as well as on the behaviour. Passing a widget puts it in the stack and makes it
 * current, while passing null goes back to the empty page.
 */
#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QWidget>

#include <memory>

#include "support/qt_harness.h"
#include "view/main_area_qt.h"

namespace {

using kelvora::my_ozu::view::main_area_qt;

class MainAreaTest : public ozu_test::widget_test {
protected:
    QStackedWidget* stack() const {
        return area_.findChild<QStackedWidget*>(QStringLiteral("active_widget_container_"));
    }
    QWidget* empty_page() const { return area_.findChild<QWidget*>(QStringLiteral("empty_page_")); }

    main_area_qt area_;
};

TEST_F(MainAreaTest, StartsOnTheEmptyPage) {
    ASSERT_NE(stack(), nullptr);
    ASSERT_NE(empty_page(), nullptr);
    EXPECT_EQ(area_.objectName(), QStringLiteral("main_area_qt"));
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->indexOf(empty_page()), 0);
    EXPECT_EQ(stack()->currentWidget(), empty_page());
    EXPECT_EQ(empty_page()->styleSheet(), QStringLiteral("*{border: 0 transparent black;}"));
}

TEST_F(MainAreaTest, AWidgetIsAppendedOnceAndMadeCurrent) {
    QWidget owner;
    auto* page = new QWidget(&owner);
    // Hidden explicitly, so that the isHidden check below proves that the call shows the page
    // again.
    page->hide();

    area_.active_widget(page);
    EXPECT_EQ(stack()->count(), 2);
    EXPECT_EQ(page->parentWidget(), stack());
    EXPECT_EQ(stack()->currentWidget(), page);
    EXPECT_FALSE(page->isHidden());

    area_.active_widget(nullptr);
    EXPECT_EQ(stack()->currentWidget(), empty_page());

    area_.active_widget(page);
    // Still 2: null only changed the current page and left this one in the stack.
    EXPECT_EQ(stack()->count(), 2);
    EXPECT_EQ(stack()->currentWidget(), page);

    // Another host takes the page: it leaves the stack, and comes back as a
    // new page when shown here again.
    page->setParent(&owner);
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->currentWidget(), empty_page());
    area_.active_widget(page);
    EXPECT_EQ(stack()->count(), 2);
    EXPECT_EQ(stack()->currentWidget(), page);
    EXPECT_EQ(page->parentWidget(), stack());
}

}  // namespace
