/*
 * Brings the detector readings to the screen along two paths: property signals drive the three
 * number labels, while the workflow's update signal posts refresh(), which reads the values
 * together for the bar and the spot. In the other direction, the page's visibility starts and
 * aborts the workflow. The list of live pages is shared by all instances, so the constructor and
 * destructor must keep it exact. Before init the workflow pointer is null, and showing or hiding a
 * page then leaves the workflow alone.
 */
#include "kvoqt/spm/widget_laser_alignment_qt.h"

#include <QHideEvent>
#include <QShowEvent>

#include <algorithm>
#include <vector>

#include "kvoqt/spm/widget_information_laser_aligement_qt.h"
#include "kvoqt/spm/widget_laser_position_qt.h"
#include "kvoqt/spm/widget_laser_working_point_qt.h"
#include "kvoqt/ui/sci_label_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "ui_widget_laser_alignment_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

constexpr const char* laser_alignment_logger = "widget_laser_alignment_qt";

// Every live page, GUI thread only: the hide rule asks which of them are
// still visible.
std::vector<widget_laser_alignment_qt*>& laser_alignment_pages() {
    static std::vector<widget_laser_alignment_qt*> pages;
    return pages;
}

// The label follows the property. The property's signal comes on the
// workflow's thread; the label carries its text to the GUI thread itself.
void bind_laser_alignment_label(tolvo::sigslot_scoped_connections& connections, ui::sci_label_qt* label,
                                kvostd::workflow::laser_align_workflow_common::percent_property& property) {
    connections.add(property.value_changed().connect([label](double value) { label->set_value(value); }));
    label->set_unit(property.get_unit());
    // The signal announces later changes only, so the value held now is written once by hand.
    label->set_value(property.get_value());
    label->set_unit_prefix(ui::sci_value::automatic_prefix);
}

}  // namespace

widget_laser_alignment_qt::widget_laser_alignment_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_laser_alignment_qt>()) {
    form_->setupUi(this);
    information_ = new widget_information_laser_aligement_qt(this);
    information_->hide();
    laser_alignment_pages().push_back(this);
}

widget_laser_alignment_qt::~widget_laser_alignment_qt() {
    auto& pages = laser_alignment_pages();
    // A page left in the list would be a dangling pointer that the next hideEvent of another page
    // dereferences.
    pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
    update_connection_.disconnect();
    // The guarded pointer is null if the widget was deleted elsewhere, and deleting null does
    // nothing.
    delete information_.data();
    // The label slots capture plain pointers. They are cut while the labels still exist, because
    // Qt deletes the labels as children only after this body.
    connections_.clear();
    form_.reset();
}

void widget_laser_alignment_qt::init(kvostd::workflow::laser_align_workflow* workflow) {
    kvostd::util::log_debug(laser_alignment_logger, "init()");
    workflow_ = workflow;
    const QPointer<widget_laser_alignment_qt> page(this);
    update_connection_ = workflow->signals_pi().updated.connect([page] {
        kvostd::util::run_in_ui_thread([page] {
            if (page) page->refresh();
        });
    });

    auto& values = workflow->properties();
    bind_laser_alignment_label(connections_, form_->qlabel_laser_working_point_value_, values.detector_signal_);
    bind_laser_alignment_label(connections_, form_->qlabel_lateral_deflection_value_, values.lateral_deflection_);
    bind_laser_alignment_label(connections_, form_->qlabel_normale_deflection_value_, values.normal_deflection_);
}

widget_information_laser_aligement_qt* widget_laser_alignment_qt::information_widget() {
    kvostd::util::log_debug(laser_alignment_logger, "information_widget()");
    return information_.data();
}

void widget_laser_alignment_qt::showEvent(QShowEvent* event) {
    // A second page on the same workflow finds it running and does not start it again.
    if (workflow_ != nullptr && !workflow_->running()) workflow_->start();
    QWidget::showEvent(event);
}

void widget_laser_alignment_qt::hideEvent(QHideEvent* event) {
    // The page being hidden may still count itself as visible here.
    const auto& pages = laser_alignment_pages();
    // With pages A and B on screen, hiding A finds B visible and leaves the workflow running;
    // hiding B then finds no other page and aborts it.
    const bool another_visible =
        std::any_of(pages.begin(), pages.end(),
                    [this](const widget_laser_alignment_qt* other) { return other != this && other->isVisible(); });
    if (!another_visible && workflow_ != nullptr && workflow_->running()) workflow_->abort();
    QWidget::hideEvent(event);
}

void widget_laser_alignment_qt::refresh() {
    auto& values = workflow_->properties();
    const bool on_detector = values.laser_on_detector_.load();
    const double signal = values.detector_signal_.get_value();
    const double lateral = values.lateral_deflection_.get_value();
    const double normal = values.normal_deflection_.get_value();
    // Until the signal's value changes again, which writes the number.
    if (!on_detector) form_->qlabel_laser_working_point_value_->setText(tr("Laser not on Detector."));
    form_->qgraphics_view_laser_working_point_->set_working_point(signal);
    // The map expects fractions of full deflection: a lateral deflection of 40 % is passed as 0.4.
    // The information widget may already be gone, while the page itself goes on refreshing.
    if (information_) information_->laser_position()->set_laser_position(lateral / 100.0, normal / 100.0, on_detector);
}

}  // namespace kelvora::kvoqt::spm
