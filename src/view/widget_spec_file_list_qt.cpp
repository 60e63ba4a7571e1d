/*
 * Turns the workflow's grid list into rows and a click on a row into a grid selection. A list
 * change, a showing of the page or an outside call ends in refresh, which hands rebuild_rows to
 * the GUI thread; that takes a copy of the list and replaces the rows. A click runs the other way,
 * through select to the workflow. Both paths look the workflow up anew through the session, so
 * init has to come first, and both do nothing while there is none.
 */
#include "view/widget_spec_file_list_qt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVBoxLayout>

#include <utility>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/widget_spec_list_qt.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/automated_spec_workflow.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* spec_file_list_logger = "widget_spec_file_list_qt";

// Null while the session has no workflows (before its start, after its stop).
kvostd::workflow::automated_spec_workflow* spec_file_list_workflow(application::my_ozu_session* session) {
    // Callers ask at each use and do not keep the result, so that after the session's stop they
    // see null here and not a stale pointer.
    if (session == nullptr || session->workflow_manager() == nullptr) return nullptr;
    return &session->workflow_manager()->automated_spec();
}

}  // namespace

struct widget_spec_file_list_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    kvoqt::ui::widget_spec_list_qt* spec_file_list_ = nullptr;

    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("widget_spec_file_list_qt"));
        page->resize(350, 300);
        page->setMinimumSize(QSize(350, 200));
        // Minimum and maximum width are both 350, which fixes the width; the height may grow from
        // 200 up to Qt's widget limit.
        page->setMaximumSize(QSize(350, 16777215));
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        spec_file_list_ = new kvoqt::ui::widget_spec_list_qt(page);
        spec_file_list_->setObjectName(QStringLiteral("spec_file_list_"));
        verticalLayout->addWidget(spec_file_list_);

        page->setWindowTitle(QCoreApplication::translate("widget_spec_file_list_qt", "Form"));
        // Qt matches slots to children by object name here, so this has to stay after the children
        // are created and named.
        QMetaObject::connectSlotsByName(page);
    }
};

widget_spec_file_list_qt::widget_spec_file_list_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()), self_(this) {
    form_->setup(this);
}

widget_spec_file_list_qt::~widget_spec_file_list_qt() {
    // Waits for a grid-list slot running on the workflow's thread; none
    // starts afterwards.
    connections_.clear();
}

void widget_spec_file_list_qt::init(application::my_ozu_session* session) {
    kvoqt::ui::log_operation(spec_file_list_logger, "init");
    session_ = session;
    auto* workflow = spec_file_list_workflow(session_);
    // Without a workflow at this moment the list signal stays unconnected for good; the rows then
    // follow only showEvent and outside calls of refresh.
    if (workflow != nullptr)
        connections_.add(workflow->signals_pi().on_spec_map_list_changed.connect([this] { refresh(); }));
    connections_.add(form_->spec_file_list_->connect_selected([this](unsigned long long index) { select(index); }));
}

void widget_spec_file_list_qt::refresh() {
    // The copied QPointer turns null when the page is destroyed. Capturing this instead would
    // leave a queued rebuild with a dangling pointer.
    kvostd::util::run_in_ui_thread([self = self_] {
        if (self) self->rebuild_rows();
    });
}

kvoqt::ui::widget_spec_list_qt* widget_spec_file_list_qt::spec_list() const { return form_->spec_file_list_; }

void widget_spec_file_list_qt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void widget_spec_file_list_qt::rebuild_rows() {
    auto* workflow = spec_file_list_workflow(session_);
    if (workflow == nullptr) return;
    const auto list = workflow->spec_maps_copy();
    // A missing list clears the rows, whereas a missing workflow has already returned above and
    // leaves the old rows standing.
    form_->spec_file_list_->set_entries(list ? *list : kvostd::spectroscopy::spectroscopy_measurement_info_list{});
}

void widget_spec_file_list_qt::select(unsigned long long index) {
    auto* workflow = spec_file_list_workflow(session_);
    // The workflow refuses a selection during a run by throwing; for a click
    // on a row that is no error, so the click is ignored then.
    if (workflow == nullptr || !workflow->idle()) return;
    workflow->select_grid(index);
}

}  // namespace kelvora::my_ozu::view
