/*
 * Joins a laser map with a container that is filled from outside: set_widget appends a view to the
 * container's layout and reveals it, or drains the layout when given nullptr.
 */
#include "kvoqt/spm/widget_information_laser_aligement_qt.h"

#include <QLayout>
#include <QLayoutItem>

#include "kvoqt/spm/widget_laser_position_qt.h"
#include "kvostd/util/log.h"
#include "ui_widget_information_laser_aligement_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

constexpr const char* laser_information_logger = "widget_information_laser_aligement_qt";

}  // namespace

widget_information_laser_aligement_qt::widget_information_laser_aligement_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_information_laser_aligement_qt>()) {
    form_->setupUi(this);
    form_->camera_view_->hide();
}

widget_information_laser_aligement_qt::~widget_information_laser_aligement_qt() = default;

void widget_information_laser_aligement_qt::set_widget(QWidget* widget) {
    kvostd::util::log_debug(laser_information_logger, "set_widget()");
    QLayout* container = form_->camera_view_->layout();
    if (widget != nullptr) {
        // Views add up: a second call without emptying the container first keeps the earlier view
        // in the layout. The layout also makes the container the view's parent.
        container->addWidget(widget);
        form_->camera_view_->show();
        // Showing the container does not reveal a view that was hidden explicitly, so the view is
        // shown itself.
        widget->show();
        return;
    }
    // Only the layout's own items go; the views in them are the caller's.
    while (QLayoutItem* item = container->takeAt(0)) delete item;
}

widget_laser_position_qt* widget_information_laser_aligement_qt::laser_position() {
    return form_->laser_position_;
}

}  // namespace kelvora::kvoqt::spm
