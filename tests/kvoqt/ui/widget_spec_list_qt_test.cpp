/*
 * Feeds lists of measurement records to a list widget and checks the rows it builds, the index it
 * reports on a click and that it draws something. Two helpers make the records, one for grids and
 * one for position lists, and the fixture reads a row's texts back from its child widgets by
 * object name. A call to set_entries replaces all rows, so row pointers and texts have to be
 * fetched again after it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <string>
#include <vector>

#include "kvoqt/ui/widget_spec_list_item_qt.h"
#include "kvoqt/ui/widget_spec_list_qt.h"
#include "support/decimal_comma_locale.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
namespace spectroscopy = kelvora::kvostd::spectroscopy;

// Forces are given in newtons, so 5e-8 has to appear in the row as 50 nN.
std::shared_ptr<spectroscopy::spectroscopy_measurement_info> grid(std::uint32_t nx, std::uint32_t ny,
                                                                  std::uint32_t datapoints, double force,
                                                                  const char* kvd_file = "") {
    auto info = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    spectroscopy::grid_placement placement;
    placement.x_point_count = nx;
    placement.y_point_count = ny;
    info->placement = placement;
    info->forward_ramp.datapoints = datapoints;
    info->forward_ramp.maximum_force = force;
    // The backward ramp is not what the row shows.
    info->backward_ramp.datapoints = 7;
    info->backward_ramp.maximum_force = 1.0;
    info->kvd_file = std::filesystem::path(kvd_file);
    return info;
}

// Starts from an empty grid and then overwrites the placement, since a record holds either a grid
// or a list of positions. Only the length of the list matters to the row, which shows it as the
// number of curves.
std::shared_ptr<spectroscopy::spectroscopy_measurement_info> positions(std::size_t count, std::uint32_t datapoints,
                                                                       double force) {
    auto info = grid(0, 0, datapoints, force);
    info->placement = spectroscopy::position_list(count);
    return info;
}

struct row_texts {
    std::string number, title, type, info;
};

class SpecListTest : public ozu_test::widget_test {
protected:
    QListWidget* list() const { return widget_.findChild<QListWidget*>(QStringLiteral("list_")); }

    // The cast gives null if the list holds another kind of widget at that index, and texts() uses
    // the pointer unchecked, so callers pass only rows that exist.
    ui::widget_spec_list_item_qt* row(int i) const {
        return qobject_cast<ui::widget_spec_list_item_qt*>(list()->itemWidget(list()->item(i)));
    }

    row_texts texts(int i) const {
        auto* r = row(i);
        return {r->findChild<QLabel*>(QStringLiteral("label_number_"))->text().toStdString(),
                r->findChild<QTextEdit*>(QStringLiteral("label_titel_"))->toPlainText().toStdString(),
                r->findChild<QLabel*>(QStringLiteral("label_spec_type_"))->text().toStdString(),
                r->findChild<QLabel*>(QStringLiteral("label_spec_info_"))->text().toStdString()};
    }

    ui::widget_spec_list_qt widget_;
};

// The title is the file name without its directory. A null record still takes a row and a number,
// with zeros for its values, so the rows after it would keep their indexes. The bytes C2 B5 are
// the micro sign in UTF-8.
TEST_F(SpecListTest, EachEntryIsANumberedRowWithItsShapeDataPointsAndForce) {
    struct entry_case {
        std::string name;
        std::shared_ptr<spectroscopy::spectroscopy_measurement_info> entry;
        row_texts expected;
    };
    const std::vector<entry_case> cases = {
        {"grid",
         grid(10, 20, 2048, 5e-8, "/data/m1/grid_1.kvd"),
         {"1", "grid_1.kvd", "Map: 10 x 20,  Datapoints: 2048", "Maximum Force: 50 nN"}},
        {"positions",
         positions(3, 512, 1.25e-6),
         {"2", "", "Curves: 3,  Datapoints: 512", "Maximum Force: 1.25 \xC2\xB5N"}},
        {"title kept unchanged",
         grid(1, 1, 64, 2e-9, "Messung_\xC2\xB5-Gitter_01.kvd"),
         {"3", "Messung_\xC2\xB5-Gitter_01.kvd", "Map: 1 x 1,  Datapoints: 64", "Maximum Force: 2 nN"}},
        {"no record", nullptr, {"4", "", "Map: 0 x 0,  Datapoints: 0", "Maximum Force: 0 N"}},
    };
    spectroscopy::spectroscopy_measurement_info_list entries;
    for (const auto& c : cases) entries.push_back(c.entry);

    // Fills the list afresh each time, so the second call formats the numbers under the new
    // locale. A failed ASSERT leaves only this lambda, which therefore has to return void.
    const auto check = [&] {
        widget_.set_entries(entries);
        ASSERT_EQ(list()->count(), static_cast<int>(cases.size()));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const row_texts t = texts(static_cast<int>(i));
            EXPECT_EQ(t.number, cases[i].expected.number);
            EXPECT_EQ(t.title, cases[i].expected.title);
            EXPECT_EQ(t.type, cases[i].expected.type);
            EXPECT_EQ(t.info, cases[i].expected.info);
            // The item is 8 pixels higher than its row widget and just as wide.
            EXPECT_EQ(list()->item(static_cast<int>(i))->sizeHint(),
                      row(static_cast<int>(i))->sizeHint() + QSize(0, 8));
        }
    };
    check();
    // Forces are written with a point whatever the user's locale.
    ozu_test::decimal_comma_locale comma;
    // Where the comma locale did not become active, a second round would prove nothing and is
    // skipped.
    if (comma.active()) check();
}

TEST_F(SpecListTest, ASecondListReplacesTheFirstAndNumbersFromOne) {
    widget_.set_entries({grid(2, 2, 16, 1e-9), grid(3, 3, 16, 1e-9), grid(4, 4, 16, 1e-9)});
    // The second list is shorter than the first, so a leftover third row would show in the count.
    widget_.set_entries({positions(5, 128, 1e-9), grid(6, 7, 256, 1e-9)});
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(texts(0).number, "1");
    EXPECT_EQ(texts(0).type, "Curves: 5,  Datapoints: 128");
    EXPECT_EQ(texts(1).number, "2");
    EXPECT_EQ(texts(1).type, "Map: 6 x 7,  Datapoints: 256");

    widget_.set_entries({});
    EXPECT_EQ(list()->count(), 0);
}

TEST_F(SpecListTest, AMouseReleaseOnARowSelectsItsIndex) {
    widget_.resize(300, 400);
    widget_.set_entries({grid(2, 2, 16, 1e-9), grid(3, 3, 16, 1e-9), grid(4, 4, 16, 1e-9)});
    std::vector<unsigned long long> selected;
    // The handler writes to the vector above, which is declared first and so outlives the
    // connection.
    auto connection = widget_.connect_selected([&selected](unsigned long long i) { selected.push_back(i); });
    ASSERT_TRUE(ozu_test::show_and_activate(widget_));

    ui::widget_spec_list_item_qt* third = row(2);
    // The label counts from one and the signal from zero: the row that shows 3 reports index 2.
    EXPECT_EQ(texts(2).number, "3");
    QTest::mouseClick(third, Qt::LeftButton);
    QTest::mouseClick(third, Qt::RightButton);
    QTest::mouseClick(third, Qt::MiddleButton);
    // On a label of the row, which leaves the event to the row.
    QTest::mouseClick(third->findChild<QLabel*>(QStringLiteral("label_spec_info_")), Qt::LeftButton);
    // Three buttons and one click on the label make four reports, so each click counts once,
    // whichever button it was.
    EXPECT_EQ(selected, (std::vector<unsigned long long>{2, 2, 2, 2}));

    QTest::mouseClick(row(0), Qt::LeftButton);
    EXPECT_EQ(selected.back(), 0u);
}

TEST_F(SpecListTest, PictureOfThreeRowsIsNotBlank) {
    widget_.resize(300, 420);
    widget_.set_entries({grid(10, 20, 2048, 5e-8, "grid_1.kvd"), positions(3, 512, 2e-8), grid(5, 5, 1024, 1e-7)});
    ASSERT_TRUE(ozu_test::show_and_activate(widget_));
    ozu_test::process_pending_events();

    const QImage picture = ozu_test::save_picture(widget_, "spec_list_three_rows");
    // The colour is taken near the lower right corner, 3 pixels in from each edge, and serves as
    // the ground that the other pixels are compared with.
    const QColor background = picture.pixelColor(picture.width() - 3, picture.height() - 3);
    int differing = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            if (!ozu_test::colors_near(picture.pixelColor(x, y), background, 60)) ++differing;
    // Text of three rows, not a uniform area.
    EXPECT_GT(differing, 200);
}

}  // namespace
