/*
 * Turns a list of spectroscopy measurements into rows of a QListWidget. set_entries clears the
 * list and calls add_entry for each element, which formats the texts, wraps them in a row widget
 * and ties that row to its index. A click travels from the row's signal through a lambda to
 * selected_, which hands the index to the functions connected there.
 */
#include "kvoqt/ui/widget_spec_list_qt.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMetaObject>
#include <QString>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/widget_spec_list_item_qt.h"
#include "kvostd/util/format_value.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* widget_spec_list_logger = "widget_spec_list_qt";

namespace spectroscopy = kvostd::spectroscopy;

// The placement decides the shape: a list of 3 positions with 2048 data points gives "Curves: 3,
// Datapoints: 2048", a grid of 10 by 20 gives "Map: 10 x 20,  Datapoints: 2048".
std::string type_text(const spectroscopy::spectroscopy_measurement_info& entry) {
    const auto datapoints = entry.forward_ramp.datapoints;
    if (const auto* positions = std::get_if<spectroscopy::position_list>(&entry.placement))
        return fmt::format("Curves: {},  Datapoints: {}", positions->size(), datapoints);
    if (const auto* grid = std::get_if<spectroscopy::grid_placement>(&entry.placement))
        return fmt::format("Map: {} x {},  Datapoints: {}", grid->x_point_count, grid->y_point_count, datapoints);
    // A placement left valueless by a failed assignment has no shape.
    return fmt::format("Datapoints: {}", datapoints);
}
}  // namespace

struct widget_spec_list_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QListWidget* list_ = nullptr;

    void setup(QWidget* widget) {
        if (widget->objectName().isEmpty()) widget->setObjectName(QStringLiteral("widget_spec_list_qt"));
        widget->resize(257, 451);
        verticalLayout = new QVBoxLayout(widget);
        verticalLayout->setSpacing(0);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        list_ = new QListWidget(widget);
        list_->setObjectName(QStringLiteral("list_"));
        list_->setSpacing(2);
        verticalLayout->addWidget(list_);
        widget->setWindowTitle(QCoreApplication::translate("widget_spec_list_qt", "Form"));
        QMetaObject::connectSlotsByName(widget);
    }
};

widget_spec_list_qt::widget_spec_list_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

widget_spec_list_qt::~widget_spec_list_qt() = default;

void widget_spec_list_qt::set_entries(const spectroscopy::spectroscopy_measurement_info_list& entries) {
    log_operation(widget_spec_list_logger, "set_entries");
    // The old rows go together with the indices their click functions captured, so a later click
    // reports a position in the new list.
    form_->list_->clear();
    // A hole in the list still takes its place as a blank row, so that row
    // positions stay the list's indices.
    static const spectroscopy::spectroscopy_measurement_info blank;
    unsigned long long index = 0;
    for (const auto& entry : entries) {
        add_entry(entry ? *entry : blank, index);
        ++index;
    }
}

// The returned connection lets the caller end the reporting; the rows come and go without
// affecting it, since they all emit through selected_.
tolvo::sigslot_connection widget_spec_list_qt::connect_selected(std::function<void(unsigned long long)> slot) {
    log_operation(widget_spec_list_logger, "connect_selected");
    return selected_.connect(std::move(slot));
}

void widget_spec_list_qt::add_entry(const spectroscopy::spectroscopy_measurement_info& entry,
                                    unsigned long long index) {
    auto* row = new widget_spec_list_item_qt();
    row->set_title(QString::fromStdString(kvostd::util::path_to_utf8(entry.kvd_file.filename())));
    // People count from 1, the signal from 0: the first row shows "1" and reports 0.
    row->set_number(index + 1);
    // The index is captured by value, as the caller's counter moves on. The row becomes a
    // descendant of this widget, which is why capturing this is enough.
    row->connect_clicked([this, index] { selected_.emit(index); });
    row->set_type_text(QString::fromStdString(type_text(entry)));
    row->set_info_text(
        QString::fromStdString("Maximum Force: " + kvostd::util::up::format_value(entry.forward_ramp.maximum_force, 9,
                                                                                  kvostd::util::up::automatic, "N")));

    auto* item = new QListWidgetItem(form_->list_);
    // The view does not size an item by the widget placed on it, so the height is passed on here,
    // with 8 pixels to spare: a hint of 60 becomes 68. The texts must be set before this, as the
    // hint depends on them.
    item->setSizeHint(row->sizeHint() + QSize(0, 8));
    form_->list_->addItem(item);
    // The item has to be in the list by now. The list takes ownership of the row, which was
    // created without a parent.
    form_->list_->setItemWidget(item, row);
}

}  // namespace kelvora::kvoqt::ui
