/*
 * Fills two tables, averages above and the values of one curve below, from the signals of a
 * workflow's data set and providers. The constructor builds the widgets; set_application then
 * creates the cells with a key list in the same order and connects last, because the slots search
 * those keys. A value slot finds its cell by phase and calculator name, formats the text on the
 * calling thread and hands the write to the GUI thread through post_to_view. The curve field works
 * both ways: an entry selects a line in the data set, and a completed or selected line updates the
 * field.
 */
#include "view/analysis_results_qt.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/phase_name.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/unit_symbol.h"
#include "kvostd/workflow/automated_spec_workflow.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* analysis_results_logger = "analysis_results_qt";
constexpr const char* analysis_results_context = "analysis_results_qt";
constexpr const char* analysis_results_empty_cell = "-";

using spectroscopy_phase = kvostd::spectroscopy::data_set::phase;

// Text without a translation in this context comes back unchanged, so the English literals double
// as the fallback.
QString analysis_results_text(const char* text) {
    return QCoreApplication::translate(analysis_results_context, text);
}

// "12.5 nN": two fraction digits at most, the prefix chosen from the value.
// Throws std::out_of_range for a unit without a symbol.
// A number that is no value (a fit that failed, a calculation switched off)
// reads as a cell without a value.
std::string analysis_results_value_text(double value, kvostd::util::unit unit) {
    // Tested before the unit is looked up: a NaN or an infinity gives "-" even for a unit without
    // a symbol, where unit_symbol would throw.
    if (!std::isfinite(value)) return analysis_results_empty_cell;
    return kvoqt::ui::sci_value(value, kvostd::util::unit_symbol(unit), 2).to_string();
}

// The size is set twice because a style sheet inherited from a parent or the application overrides
// a QFont, while the label's own sheet takes precedence over the inherited one.
void analysis_results_title(QLabel* label) {
    QFont font;
    font.setPointSize(16);
    font.setWeight(50);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("*{font-size: 16pt;}"));
}

// Holds what both tables share: read-only cells, single selection, no grid, a size hint that
// follows the contents. Callers change single settings afterwards. The parent owns the table and
// deletes it.
QTableWidget* analysis_results_table(QWidget* parent, const char* name) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table->setAutoScroll(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setShowGrid(false);
    table->horizontalHeader()->setVisible(true);
    table->horizontalHeader()->setHighlightSections(false);
    table->verticalHeader()->setVisible(true);
    table->verticalHeader()->setMinimumSectionSize(20);
    table->verticalHeader()->setHighlightSections(false);
    // The headers are measured in the size they are drawn in (the program's
    // style sheet draws header sections at 13 px); measured in the table's
    // larger font, the calculators' names took the room the values need.
    table->setStyleSheet(QStringLiteral("QHeaderView { font-size: 13px; }"));
    return table;
}

// Returns the position of the key, or -1 if the pair was never set up. The same position is valid
// in the matching vector of items, because setup_tables appends keys in the order in which it
// places items. It takes no lock, so the keys must not change once slots can run.
template <class Key>
std::ptrdiff_t analysis_results_find(const std::vector<Key>& keys, spectroscopy_phase phase, const std::string& name) {
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&](const Key& key) { return key.first == phase && key.second == name; });
    return found == keys.end() ? -1 : found - keys.begin();
}
}  // namespace

// Keeps plain pointers to the child widgets and owns none of them: the Qt parents delete them
// together with the view. The curve field is not part of it, since the view creates that one
// itself.
struct analysis_results_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label = nullptr;
    QTableWidget* table_averages = nullptr;
    QWidget* widget_current_values_ = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label_2 = nullptr;
    QTableWidget* table_current = nullptr;

    void setup(QWidget* view) {
        // A name given by the creator of the view is kept; the default is set only where there is
        // none.
        if (view->objectName().isEmpty()) view->setObjectName(QStringLiteral("analysis_results_qt"));
        view->resize(325, 520);
        QSizePolicy minimum(QSizePolicy::Minimum, QSizePolicy::Minimum);
        minimum.setHorizontalStretch(0);
        minimum.setVerticalStretch(0);
        minimum.setHeightForWidth(view->sizePolicy().hasHeightForWidth());
        view->setSizePolicy(minimum);
        // No lower than its tables with all their rows.
        view->setMinimumWidth(325);
        // Only the height is limited; the width gets Qt's largest widget size, which means no
        // limit.
        view->setMaximumSize(QSize(16777215, 520));
        verticalLayout = new QVBoxLayout(view);
        verticalLayout->setSpacing(2);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        label = new QLabel(view);
        label->setObjectName(QStringLiteral("label"));
        analysis_results_title(label);
        verticalLayout->addWidget(label);

        table_averages = analysis_results_table(view, "table_averages");
        // Shows all its rows: the panel is made as high as they need.
        table_averages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        verticalLayout->addWidget(table_averages);

        verticalLayout->addItem(new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed));

        // A row of its own for the second title, so that setup_tables can later append the curve
        // field to its layout, right behind the label.
        widget_current_values_ = new QWidget(view);
        widget_current_values_->setObjectName(QStringLiteral("widget_current_values_"));
        horizontalLayout = new QHBoxLayout(widget_current_values_);
        horizontalLayout->setSpacing(0);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        label_2 = new QLabel(widget_current_values_);
        label_2->setObjectName(QStringLiteral("label_2"));
        analysis_results_title(label_2);
        horizontalLayout->addWidget(label_2);
        verticalLayout->addWidget(widget_current_values_);

        verticalLayout->addItem(new QSpacerItem(20, 6, QSizePolicy::Minimum, QSizePolicy::Fixed));

        table_current = analysis_results_table(view, "table_current");
        QSizePolicy expanding(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
        expanding.setHorizontalStretch(0);
        expanding.setVerticalStretch(0);
        expanding.setHeightForWidth(table_current->sizePolicy().hasHeightForWidth());
        table_current->setSizePolicy(expanding);
        // The phase names show above the upper table only. Both tables have the same columns,
        // stretched in the same way, so the upper header serves for the lower one too.
        table_current->horizontalHeader()->setVisible(false);
        table_current->verticalHeader()->setMinimumSectionSize(28);
        verticalLayout->addWidget(table_current);

        verticalLayout->addItem(new QSpacerItem(20, 2, QSizePolicy::Minimum, QSizePolicy::Expanding));

        view->setWindowTitle(analysis_results_text("Form"));
        label->setText(analysis_results_text("Average Values"));
        // The trailing spaces are the gap before the curve field: the row's layout has a spacing
        // of 0.
        label_2->setText(analysis_results_text("Values for Curve  "));
        QMetaObject::connectSlotsByName(view);
    }
};

// Leaves the tables without rows and the session unset. No slot is connected yet, so nothing reads
// workflow_ before set_application has stored it.
analysis_results_qt::analysis_results_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    curve_field_ = new kvoqt::ui::sci_line_edit_qt(this);
    curve_field_->setObjectName(QStringLiteral("curve_field_"));
    curve_field_->set_real_valued(false);
    // A provisional range. reset_view and enable_curve_field replace it with 1 to the number of
    // lines once the data set reports; a 0 entered before that is ignored by select_curve.
    curve_field_->set_minimum(0);
    curve_field_->set_maximum(2147483647);
}

// Defined here and not in the header because the unique_ptr needs the complete type form to delete
// it.
analysis_results_qt::~analysis_results_qt() {
    // First of all: a provider thread may be inside one of our slots, and
    // the disconnect waits for it; after it no slot can reach the view.
    connections_.clear();
}

// The order matters: workflow_ is stored first because slots such as reset_view use it, then the
// cells and keys are made, and only then can a signal arrive. A second call would append a second
// set of items and keys, and connect every slot twice.
void analysis_results_qt::set_application(application::my_ozu_session* session) {
    session_ = session;
    workflow_ = &session_->workflow_manager()->automated_spec();
    setup_tables(*workflow_);
    connect_sources(*workflow_);
}

void analysis_results_qt::setup_tables(kvostd::workflow::automated_spec_workflow& workflow) {
    const auto& scalar = workflow.data_provider_scalar();
    const std::vector<std::string> names = scalar.calculator_names();
    const std::vector<spectroscopy_phase> phases = scalar.phases();

    // One item per calculator and phase for each table: 3 calculators and 2 phases give 6 items
    // each. An item belongs to nobody until setItem below hands it to its table; the vectors keep
    // plain pointers for later text changes.
    for (std::size_t i = 0; i < names.size() * phases.size(); ++i) {
        average_items_.push_back(new QTableWidgetItem(QString::fromLatin1(analysis_results_empty_cell)));
        current_items_.push_back(new QTableWidgetItem(QString::fromLatin1(analysis_results_empty_cell)));
    }

    QStringList phase_labels;
    for (const auto phase : phases) phase_labels << QString::fromStdString(kvostd::spectroscopy::phase_name(phase));
    QStringList name_labels;
    for (const auto& name : names) name_labels << QString::fromStdString(name);
    // The counts come before the labels and items: QTableWidget labels only columns and rows that
    // exist, and setItem needs a cell inside the table.
    for (QTableWidget* table : {form_->table_averages, form_->table_current}) {
        table->setFrameStyle(0);
        table->setRowCount(static_cast<int>(names.size()));
        table->setColumnCount(static_cast<int>(phases.size()));
    }
    // An average takes two lines, the mean and the spread, so these rows follow their contents.
    // The lower table shows one line per cell and keeps a fixed height.
    form_->table_averages->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    form_->table_current->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    form_->table_current->verticalHeader()->setDefaultSectionSize(32);
    for (QTableWidget* table : {form_->table_averages, form_->table_current}) {
        table->setHorizontalHeaderLabels(phase_labels);
        table->setVerticalHeaderLabels(name_labels);
    }

    // Runs over the items row by row and phase by phase. With 2 phases, the second phase of row 3
    // has index 3 * 2 + 1 = 7 in the items and in the keys alike; changing the order of one
    // without the other would send values to the wrong cells.
    std::size_t next = 0;
    for (std::size_t row = 0; row < names.size(); ++row) {
        for (const auto phase : phases) {
            // Forward goes to column 0 and the other phase to column 1, whereas the header labels
            // follow the order of phases(). The two agree when forward is listed first.
            const int column = phase == spectroscopy_phase::forward ? 0 : 1;
            form_->table_averages->setItem(static_cast<int>(row), column, average_items_[next]);
            form_->table_current->setItem(static_cast<int>(row), column, current_items_[next]);
            average_keys_.emplace_back(phase, names[row]);
            current_keys_.emplace_back(phase, names[row]);
            ++next;
        }
    }
    for (QTableWidget* table : {form_->table_averages, form_->table_current})
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    form_->horizontalLayout->addWidget(curve_field_);
}

// Each connection goes into connections_, whose clear() in the destructor ends them all. Slots
// that touch widgets go through post_to_view, except the curve field's own, which comes from the
// GUI.
void analysis_results_qt::connect_sources(kvostd::workflow::automated_spec_workflow& workflow) {
    using kvostd::spectroscopy::data_set;
    using kvostd::util::unit;
    auto& scalar = workflow.data_provider_scalar();
    auto& aggregation = workflow.data_provider_aggregation();
    auto& curves = workflow.data_set();

    // One slot serves both signals, so a freshly computed value and the value of a newly selected
    // curve end up in the same cell by the same path.
    const auto on_value = [this](std::size_t, double value, unit u, data_set::phase phase, data_set::signal,
                                 std::string calculator_name,
                                 void*) { show_current_value(value, u, phase, calculator_name); };
    connections_.add(scalar.value_updated_.connect(on_value));
    connections_.add(scalar.selected_value_.connect(on_value));

    const auto on_aggregate = [this](const kvostd::spectroscopy::calculator_to_aggregation::result_data& result, unit u,
                                     data_set::phase phase, data_set::signal, std::string calculator_name,
                                     std::string aggregator_name,
                                     void*) { show_average(result, u, phase, calculator_name, aggregator_name); };
    // Values computed under settings that no longer hold (another model, a
    // new calibration) are gone: no cell keeps one until it is recomputed.
    connections_.add(scalar.values_reset_.connect([this] { post_to_view(&analysis_results_qt::show_no_values); }));
    connections_.add(aggregation.aggregate_updated_.connect(on_aggregate));
    connections_.add(aggregation.aggregation_finished_.connect(on_aggregate));

    connections_.add(curve_field_->connect_value_changed([this](double number) { select_curve(number); }));

    // The line is captured by value, because the change runs after this slot may have returned.
    const auto on_line = [this](std::size_t line, data_set::phase, data_set::signal) {
        post_to_view([line](analysis_results_qt& view) { view.show_curve_number(line); });
    };
    connections_.add(curves.line_completed_.connect(on_line));
    connections_.add(curves.line_selected_.connect(on_line));
    connections_.add(curves.reset_.connect([this] { post_to_view(&analysis_results_qt::reset_view); }));
    connections_.add(
        curves.data_completed_.connect([this] { post_to_view(&analysis_results_qt::enable_curve_field); }));

    auto signals = workflow.signals_pi();
    // Only the idle state leaves the curve field open for input. The calculation signals below,
    // reset_view and enable_curve_field set the same flag, so whichever change runs last decides.
    connections_.add(
        signals.on_state_changed.connect([this](kvostd::workflow::automated_spec_workflow_common::state s) {
            const bool idle = s == kvostd::workflow::automated_spec_workflow_common::state::idle;
            post_to_view([idle](analysis_results_qt& view) { view.curve_field_->setEnabled(idle); });
        }));
    connections_.add(signals.on_calculation_started.connect(
        [this] { post_to_view([](analysis_results_qt& view) { view.curve_field_->setEnabled(false); }); }));
    connections_.add(signals.on_calculation_done.connect(
        [this] { post_to_view([](analysis_results_qt& view) { view.curve_field_->setEnabled(true); }); }));
}

// Accepts a lambda or a pointer to a member function such as reset_view; std::function calls
// either with the view as its argument.
void analysis_results_qt::post_to_view(std::function<void(analysis_results_qt&)> change) {
    // Made while the view exists: callers on provider threads run inside a
    // slot, and the destructor's disconnect waits for them.
    QPointer<analysis_results_qt> view(this);
    // The pointer is tested inside the task, on the GUI thread, where widgets are also destroyed.
    // The view therefore cannot vanish between the test and the call.
    kvostd::util::run_in_ui_thread([view, change = std::move(change)] {
        if (view) change(*view);
    });
}

void analysis_results_qt::show_current_value(double value, kvostd::util::unit unit, spectroscopy_phase phase,
                                             const std::string& calculator_name) {
    const std::ptrdiff_t index = analysis_results_find(current_keys_, phase, calculator_name);
    // A calculator or phase that had no cell at set-up is passed over silently.
    if (index < 0) return;
    std::string text;
    try {
        text = analysis_results_value_text(value, unit);
    } catch (const std::exception& failure) {
        kvostd::util::log(kvostd::util::log_level::error, analysis_results_logger,
                          "show_current_value() " + calculator_name + ": no symbol for unit " +
                              std::to_string(unit.type_) + ": " + failure.what());
        return;
    }
    // Only the index and the finished text travel to the GUI thread; the item itself is touched
    // nowhere else.
    post_to_view([index, text = std::move(text)](analysis_results_qt& view) {
        view.current_items_[static_cast<std::size_t>(index)]->setText(QString::fromStdString(text));
    });
}

void analysis_results_qt::show_average(const kvostd::spectroscopy::calculator_to_aggregation::result_data& result,
                                       kvostd::util::unit unit, spectroscopy_phase phase,
                                       const std::string& calculator_name, const std::string& aggregator_name) {
    using kvostd::spectroscopy::calculator_to_aggregation_average;
    // The signals carry the aggregator's name with each result, and only the plain average has a
    // cell here. The cast below then checks that the result really has the type with a mean and a
    // deviation.
    if (aggregator_name != calculator_to_aggregation_average::class_name()) return;
    const std::ptrdiff_t index = analysis_results_find(average_keys_, phase, calculator_name);
    if (index < 0) return;
    const auto* average = dynamic_cast<const calculator_to_aggregation_average::result_data_avg*>(&result);
    if (average == nullptr) return;
    std::string text;
    try {
        // An average of no values (every curve without one) is no value, and
        // a spread needs two: the calculator keeps an earlier map's numbers.
        const double mean = average->mean();
        // The mean decides the layout: if it is not finite, the cell reads a single "-" with no
        // spread line. A mean of 12.5 nN with a NaN deviation reads "12.5 nN" and, on the second
        // line, "(σ: -)".
        text = std::isfinite(mean)
                   ? analysis_results_value_text(mean, unit) +
                         "\n(\u03c3: " + analysis_results_value_text(average->std_deviation(), unit) + ")"
                   : std::string(analysis_results_empty_cell);
    } catch (const std::exception& failure) {
        kvostd::util::log(kvostd::util::log_level::error, analysis_results_logger,
                          "show_average() " + calculator_name + ": no symbol for unit " + std::to_string(unit.type_) +
                              ": " + failure.what());
        return;
    }
    post_to_view([index, text = std::move(text)](analysis_results_qt& view) {
        // fromStdString decodes UTF-8, so the sigma in the literal relies on a UTF-8 execution
        // character set.
        view.average_items_[static_cast<std::size_t>(index)]->setText(QString::fromStdString(text));
    });
}

void analysis_results_qt::select_curve(double number) {
    // Written as a negation so that NaN is turned away too, as every comparison with it is false.
    // It also keeps the subtraction below from wrapping around at 0.
    if (!(number >= 1.0)) return;
    const auto line = static_cast<std::uint64_t>(std::llround(number)) - 1;
    auto& curves = workflow_->data_set();
    // Selecting the current line again would be wasted work, and this test also ends the round
    // trip when enable_curve_field sets the field with a signal.
    if (line != curves.current_line()) curves.select_line(line);
}

void analysis_results_qt::show_curve_number(std::uint64_t index) {
    const auto number = static_cast<double>(index + 1);
    // Compared as whole numbers, because the field holds a double. The false sets the value
    // without emitting, so a line reported by the data set does not come back as a new selection.
    if (std::llround(curve_field_->value()) != std::llround(number)) curve_field_->set_value(number, false);
}

// Runs as a posted task, so line_count() is read when the task runs and not when the data set sent
// its signal.
void analysis_results_qt::reset_view() {
    curve_field_->setEnabled(false);
    curve_field_->set_step_mode(4);
    curve_field_->set_commit_delay(0);
    curve_field_->set_minimum(1);
    curve_field_->set_maximum(static_cast<double>(workflow_->data_set().line_count()));
    show_no_values();
}

// Changes the text only. The items stay in their tables, so the pointers and the indices of
// changes still queued remain valid.
void analysis_results_qt::show_no_values() {
    for (auto* items : {&average_items_, &current_items_})
        for (QTableWidgetItem* item : *items) item->setText(QString::fromLatin1(analysis_results_empty_cell));
}

void analysis_results_qt::enable_curve_field() {
    auto& curves = workflow_->data_set();
    curve_field_->setEnabled(true);
    curve_field_->set_minimum(1);
    curve_field_->set_maximum(static_cast<double>(curves.line_count()));
    // Emits, which selects the line that is already current: nothing new.
    curve_field_->set_value(static_cast<double>(curves.current_line() + 1), true);
}

}  // namespace kelvora::my_ozu::view
