// The file list page over a started session: its rows follow the automated
// workflow's grid list from any thread, a row click selects that grid while
// the workflow is idle and is ignored during a run, and a page that is gone
// hears nothing more.

#include "view/widget_spec_file_list_qt.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTest>

#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "kvoqt/ui/widget_spec_list_qt.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spec_workflow_sm.h"
#include "support/qt_harness.h"
#include "view/session_fixture.h"

namespace {

using kelvora::my_ozu::view::widget_spec_file_list_qt;
using ozu_test::session_fixture;
using file_list_meta = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;

// The list is found by its object name, so these tests depend on the child being called list_ and
// on no accessor of the page.
QListWidget& file_list_rows(widget_spec_file_list_qt& page) {
    auto* list = page.findChild<QListWidget*>(QStringLiteral("list_"));
    EXPECT_NE(list, nullptr);
    return *list;
}

// Each QPointer turns null when its row widget is destroyed. A test can therefore keep this vector
// across a rebuild and see whether the rows were replaced.
std::vector<QPointer<QWidget>> file_list_row_widgets(widget_spec_file_list_qt& page) {
    auto& list = file_list_rows(page);
    std::vector<QPointer<QWidget>> rows;
    for (int i = 0; i < list.count(); ++i) rows.emplace_back(list.itemWidget(list.item(i)));
    return rows;
}

// A null row or a missing label yields an empty string, so a caller's prefix check fails with a
// message instead of crashing.
QString file_list_type_text(QWidget* row) {
    auto* label = row ? row->findChild<QLabel*>(QStringLiteral("label_spec_type_")) : nullptr;
    return label ? label->text() : QString();
}

// The rows are looked up afresh for every click, because a rebuild replaces their widgets.
// ASSERT_LT only returns from this helper, so a caller that must stop as well wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void file_list_click_row(widget_spec_file_list_qt& page, int row) {
    const auto rows = file_list_row_widgets(page);
    ASSERT_LT(row, static_cast<int>(rows.size()));
    QTest::mouseClick(rows[static_cast<std::size_t>(row)].data(), Qt::LeftButton);
}

std::size_t file_list_grid_count(session_fixture& fixture) {
    const auto list = fixture.automated().spec_maps();
    return list ? list->size() : 0u;
}

// As the operator does on the picture, but from a thread of its own.
void file_list_add_grid_from_worker(session_fixture& fixture) {
    // The point 640, 480 used below is the middle of this 1280 by 960 area. The join means the
    // grid call has returned before the caller counts the grids; the page itself may still lag
    // until events run.
    fixture.automated().measurement_image_area({0, 0, 1280, 960});
    std::thread worker([&] { fixture.automated().add_grid(640.0, 480.0, {}); });
    worker.join();
}

class SpecFileListTest : public ozu_test::widget_test {};

TEST_F(SpecFileListTest, FollowsTheGridListAndSelectsTheClickedGrid) {
    session_fixture fixture(session_fixture::kind::offline);
    widget_spec_file_list_qt page;

    // The form.
    EXPECT_EQ(page.objectName(), QStringLiteral("widget_spec_file_list_qt"));
    EXPECT_EQ(page.size(), QSize(350, 300));
    EXPECT_EQ(page.minimumSize(), QSize(350, 200));
    // 16777215 is Qt's limit for an unbounded widget size, so the width is fixed at 350 while the
    // height may grow freely from 200.
    EXPECT_EQ(page.maximumSize(), QSize(350, 16777215));
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Form"));
    ASSERT_NE(page.spec_list(), nullptr);
    EXPECT_EQ(page.spec_list()->objectName(), QStringLiteral("spec_file_list_"));
    EXPECT_EQ(page.spec_list()->parentWidget(), &page);

    // Unbound, neither a refresh nor showing the page touches anything.
    page.refresh();
    ASSERT_TRUE(ozu_test::show_and_activate(page));
    ozu_test::process_pending_events();
    EXPECT_EQ(file_list_rows(page).count(), 0);
    page.hide();

    page.init(&fixture.session());
    page.show();
    // The rows are awaited through the event loop. The offline session brings two grids, a 4 by 4
    // map and a set of three curves, in that order.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return file_list_rows(page).count() == 2; }));
    const auto first_rows = file_list_row_widgets(page);
    EXPECT_TRUE(file_list_type_text(first_rows[0]).startsWith(QStringLiteral("Map: 4 x 4,  Datapoints: ")))
        << file_list_type_text(first_rows[0]).toStdString();
    EXPECT_TRUE(file_list_type_text(first_rows[1]).startsWith(QStringLiteral("Curves: 3,  Datapoints: ")))
        << file_list_type_text(first_rows[1]).toStdString();

    // Showing again rebuilds the rows though no grid changed.
    page.hide();
    page.show();
    // Waiting for a count of 2 would succeed at once, since it is 2 before and after. Only the old
    // widgets turning null proves that new ones were built.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !first_rows[0] && !first_rows[1]; }));
    EXPECT_EQ(file_list_rows(page).count(), 2);

    // A grid added on another thread reaches the rows once events run.
    fixture.setup().meta_state(file_list_meta::editable);
    file_list_add_grid_from_worker(fixture);
    ASSERT_EQ(file_list_grid_count(fixture), 3u);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return file_list_rows(page).count() == 3; }));
    EXPECT_TRUE(file_list_type_text(file_list_row_widgets(page)[2]).startsWith(QStringLiteral("Map: ")));

    struct click_case {
        int row;
        std::uint64_t selected;
    };
    // The order 2, 0, 1 makes the second and third clicks each move the selection, so a value left
    // over from the click before cannot pass.
    for (const auto& c : {click_case{2, 2}, click_case{0, 0}, click_case{1, 1}}) {
        SCOPED_TRACE(c.row);
        ASSERT_NO_FATAL_FAILURE(file_list_click_row(page, c.row));
        EXPECT_EQ(fixture.automated().selected_grid(), c.selected);
    }
}

TEST_F(SpecFileListTest, AClickDuringARunSelectsNothingAndThrowsNothing) {
    session_fixture fixture(session_fixture::kind::new_session);
    file_list_add_grid_from_worker(fixture);
    ASSERT_EQ(file_list_grid_count(fixture), 1u);
    widget_spec_file_list_qt page;
    page.init(&fixture.session());
    ASSERT_TRUE(ozu_test::show_and_activate(page));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return file_list_rows(page).count() == 1; }));

    // The run's bodies stay quiet, so the workflow stands in its run.
    auto& impl = (fixture.automated().*(&ozu_test::automated_spec_probe::impl))();
    ozu_test::bind_quiet_bodies(impl.machine());
    fixture.automated().start();
    ASSERT_TRUE(fixture.automated().running());
    // The largest 64-bit value is what selected_grid reports while nothing is selected; zero would
    // mean the first grid.
    const auto none = std::numeric_limits<std::uint64_t>::max();
    ASSERT_EQ(fixture.automated().selected_grid(), none);

    EXPECT_NO_THROW(file_list_click_row(page, 0));
    EXPECT_EQ(fixture.automated().selected_grid(), none);

    // The test feeds the abort and then the end of the cleanup by hand to bring the workflow back
    // to idle.
    impl.process(kelvora::kvostd::workflow::automated_spec_workflow_sm::abort_e{});
    impl.process(kelvora::kvostd::workflow::automated_spec_workflow_sm::cleanup_done_e{});
    ASSERT_TRUE(fixture.automated().idle());
    // The same click now selects grid 0, which shows that the earlier one was ignored because of
    // the run and not because it missed the row.
    ASSERT_NO_FATAL_FAILURE(file_list_click_row(page, 0));
    EXPECT_EQ(fixture.automated().selected_grid(), 0u);
}

TEST_F(SpecFileListTest, APageThatIsGoneHearsNoMoreOfTheGridList) {
    session_fixture fixture(session_fixture::kind::offline);
    const auto grids = fixture.automated().spec_maps();
    ASSERT_TRUE(grids);
    auto page = std::make_unique<widget_spec_file_list_qt>();
    page->init(&fixture.session());
    page->show();
    // Waiting for both rows makes sure the page is already following the session before it is
    // destroyed.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return file_list_rows(*page).count() == 2; }));

    // A rebuild on its way to the GUI thread, then the page goes.
    std::thread([&] { page->refresh(); }).join();
    page.reset();
    std::thread([&] {
        // A copy in a new list object announces a change while the contents stay the same, which
        // is why the count below is still 2.
        fixture.automated().spec_maps(
            std::make_shared<kelvora::kvostd::workflow::automated_spec_workflow::grid_list>(*grids));
    }).join();
    // Anything still queued for the destroyed page gets its chance to run here, so the main check
    // is that this call survives.
    ozu_test::process_pending_events();
    EXPECT_EQ(file_list_grid_count(fixture), 2u);
}

}  // namespace
