#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QString>
#include <QTableWidget>
#include <QVBoxLayout>

#include <climits>
#include <string>

#include "kvoqt/ui/sci_line_edit_qt.h"
#include "support/qt_harness.h"
#include "view/analysis_results_qt.h"

namespace {

using kelvora::kvoqt::ui::sci_line_edit_qt;
using kelvora::my_ozu::view::analysis_results_qt;

template <class T>
T* analysis_results_child(const QWidget& view, const char* name) {
    T* found = view.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

sci_line_edit_qt* analysis_results_curve_field(const QWidget& view) {
    auto* field = view.findChild<sci_line_edit_qt*>();
    EXPECT_NE(field, nullptr);
    return field;
}

class AnalysisResultsFormTest : public ozu_test::widget_test {
protected:
    analysis_results_qt view_;
};

TEST_F(AnalysisResultsFormTest, TheFormBeforeItIsBound) {
    EXPECT_EQ(view_.objectName(), QStringLiteral("analysis_results_qt"));
    EXPECT_EQ(view_.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(view_.size(), QSize(325, 520));
    EXPECT_EQ(view_.minimumSize(), QSize(325, 520));
    EXPECT_EQ(view_.maximumHeight(), 520);
    EXPECT_EQ(view_.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(view_.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    auto* layout = analysis_results_child<QVBoxLayout>(view_, "verticalLayout");
    EXPECT_EQ(layout->spacing(), 2);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));

    struct title_case {
        const char* name;
        const char* text;
    };
    for (const title_case& c : {title_case{"label", "Average Values"}, title_case{"label_2", "Values for Curve  "}}) {
        SCOPED_TRACE(c.name);
        const auto* label = analysis_results_child<QLabel>(view_, c.name);
        EXPECT_EQ(label->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(label->font().pointSize(), 16);
        EXPECT_EQ(label->styleSheet(), QStringLiteral("*{font-size: 16pt;}"));
    }
    EXPECT_EQ(analysis_results_child<QLabel>(view_, "label_2")->parentWidget()->objectName(),
              QStringLiteral("widget_current_values_"));

    struct table_case {
        const char* name;
        bool horizontal_header;
        int minimum_row_height;
    };
    for (const table_case& c : {table_case{"table_averages", true, 20}, table_case{"table_current", false, 28}}) {
        SCOPED_TRACE(c.name);
        const auto* table = analysis_results_child<QTableWidget>(view_, c.name);
        EXPECT_EQ(table->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
        EXPECT_FALSE(table->hasAutoScroll());
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_FALSE(table->showGrid());
        EXPECT_EQ(table->horizontalHeader()->isVisibleTo(table), c.horizontal_header);
        EXPECT_FALSE(table->horizontalHeader()->highlightSections());
        EXPECT_TRUE(table->verticalHeader()->isVisibleTo(table));
        EXPECT_EQ(table->verticalHeader()->minimumSectionSize(), c.minimum_row_height);
        EXPECT_FALSE(table->verticalHeader()->highlightSections());
        // Empty until bound.
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_EQ(table->columnCount(), 0);
    }
    const auto* current = analysis_results_child<QTableWidget>(view_, "table_current");
    EXPECT_EQ(current->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(current->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);

    // The curve field takes whole numbers of the full int range until the
    // data set first tells its size.
    const auto* field = analysis_results_curve_field(view_);
    EXPECT_FALSE(field->sci().real_valued());
    EXPECT_EQ(field->sci().minimum(), 0.0);
    EXPECT_EQ(field->sci().maximum(), static_cast<double>(INT_MAX));
    EXPECT_EQ(field->parentWidget(), &view_);
}

}  // namespace
