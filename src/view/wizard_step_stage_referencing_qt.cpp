/*
 * Builds a page of labels and one button and keeps it in step with a stage reference search that
 * runs in a separate workflow. The constructor lets the form create the widgets; init then binds
 * the workflow, and until it has run, entry does nothing and Next is refused. State reports, page
 * entry and Cancel all end in update_ui, which redraws the page from a single state value. Next
 * and Cancel ask the workflow where it stands, start or abort the search, and answer with a bool
 * whether the wizard may move on.
 */
#include "view/wizard_step_stage_referencing_qt.h"

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "view/widget_image_area_qt.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* referencing_step_logger = "wizard_step_stage_referencing_qt";
// Translations are looked up under this context, so changing the text loses them even though the
// logger name next to it reads the same.
constexpr const char* referencing_step_context = "wizard_step_stage_referencing_qt";

using referencing_state = kvostd::workflow::stage_referencing_workflow_common::state;

QString referencing_step_text(const char* text) {
    return QCoreApplication::translate(referencing_step_context, text);
}

}  // namespace

// Holds plain pointers only. The widgets are children of the page, so destroying the form frees
// none of them; the page's QWidget base deletes them afterwards.
struct wizard_step_stage_referencing_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* qlabel_text_referencing_explained_ = nullptr;
    QPushButton* qbutton_start_ = nullptr;
    QLabel* qlabel_text_referencing_needed_ = nullptr;
    QLabel* qlabel_text_referencing_ = nullptr;
    QLabel* qlabel_text_success_ = nullptr;

    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("wizard_step_stage_referencing_qt"));
        page->resize(400, 300);
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(8);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        QFont label_font;
        label_font.setFamily(QStringLiteral("MS Shell Dlg 2"));
        label_font.setPointSize(8);
        // Takes the member by reference so that it can fill it in. The layout must exist by now,
        // and the order of the calls is the order on the page from top to bottom.
        const auto add_label = [&](QLabel*& label, const char* name, bool word_wrap) {
            label = new QLabel(page);
            label->setObjectName(QString::fromLatin1(name));
            label->setFont(label_font);
            label->setWordWrap(word_wrap);
            verticalLayout->addWidget(label);
        };
        add_label(qlabel_text_referencing_explained_, "qlabel_text_referencing_explained_", true);
        qbutton_start_ = new QPushButton(page);
        qbutton_start_->setObjectName(QStringLiteral("qbutton_start_"));
        verticalLayout->addWidget(qbutton_start_);
        add_label(qlabel_text_referencing_needed_, "qlabel_text_referencing_needed_", true);
        add_label(qlabel_text_referencing_, "qlabel_text_referencing_", true);
        add_label(qlabel_text_success_, "qlabel_text_success_", false);
        // The expanding spacer takes up the spare height, so whichever labels are visible stay
        // together at the top.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        page->setWindowTitle(referencing_step_text("Form"));
        qlabel_text_referencing_explained_->setText(referencing_step_text(
            "<html><head/><body><p>The Stage Reference Search detects the absolute stage axes ranges by moving the "
            "stage in x and y directions. Please ensure that the scanhead is in a safe distance away from the sample "
            "when starting the procedure.</p></body></html>"));
        qbutton_start_->setText(referencing_step_text("Search Reference"));
        qlabel_text_referencing_needed_->setText(referencing_step_text(
            "<html><head/><body><p>The absolute stage axes ranges are unknown. A Stage Reference Search is "
            "necessary.</p><p>Please make sure the scan head is a safe distance away from the sample. Click 'next' to "
            "start the Stage Reference Search.</p></body></html>"));
        qlabel_text_referencing_->setText(
            referencing_step_text("Stage Reference Search is in progress. \nPlease wait."));
        qlabel_text_success_->setText(referencing_step_text("Stage Reference Search completed."));
        // Qt matches slots to child widgets by object name, so this has to follow the naming of
        // the widgets above.
        QMetaObject::connectSlotsByName(page);
    }
};

wizard_step_stage_referencing_qt::wizard_step_stage_referencing_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

wizard_step_stage_referencing_qt::~wizard_step_stage_referencing_qt() {
    // A report in progress on the workflow's thread ends first; none follows.
    connections_.clear();
}

void wizard_step_stage_referencing_qt::init(kvostd::workflow::stage_referencing_workflow& workflow,
                                            widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(referencing_step_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    // Made here, on the GUI thread; copies travel with the reports.
    const QPointer<wizard_step_stage_referencing_qt> self(this);
    auto& reports = workflow.signals_pi();
    connections_.add(reports.on_state_changed.connect([self](referencing_state state) {
        // The guard is tested inside the posted task, because the page can be destroyed between
        // posting and running. The state is copied into the task, so each report shows the state
        // it was sent with.
        kvostd::util::run_in_ui_thread([self, state] {
            if (self) self->update_ui(state);
        });
    }));
    // Done follows the idle state: the text is shown after that update.
    connections_.add(reports.on_done.connect([self] {
        kvostd::util::run_in_ui_thread([self] {
            if (self) self->form_->qlabel_text_success_->show();
        });
    }));
    auto* w = workflow_;
    // Starts a search without asking whether the stage is already calibrated, which is what lets
    // the operator repeat one; do_on_next starts one only when it is not calibrated. A second init
    // would connect the button twice.
    connect(form_->qbutton_start_, &QPushButton::clicked, this, [w] { w->start(); });
}

void wizard_step_stage_referencing_qt::update_ui(referencing_state state) {
    form& f = *form_;
    set_cancel_button_state(hidden);
    set_next_button_state(hidden);
    set_back_button_state(hidden);
    // Everything is hidden first, so each case below names only what it shows and nothing is left
    // over from the previous state. The success label is shown by no case; only the done report
    // brings it back.
    for (QWidget* shown_by_state :
         {static_cast<QWidget*>(f.qlabel_text_referencing_), static_cast<QWidget*>(f.qlabel_text_referencing_needed_),
          static_cast<QWidget*>(f.qlabel_text_referencing_explained_), static_cast<QWidget*>(f.qlabel_text_success_),
          static_cast<QWidget*>(f.qbutton_start_)})
        shown_by_state->hide();

    switch (state) {
        case referencing_state::running:
            set_cancel_button_state(enabled);
            set_next_button_state(disabled);
            set_back_button_state(disabled);
            f.qlabel_text_referencing_->show();
            f.qlabel_text_referencing_explained_->show();
            break;
        case referencing_state::idle:
            set_cancel_button_state(enabled);
            set_next_button_state(enabled);
            set_back_button_state(enabled);
            // The same idle state has two faces: with a calibrated stage the search is optional
            // and gets its button, otherwise the page asks for it and Next is what starts it.
            if (workflow_ != nullptr && workflow_->calibrated()) {
                f.qlabel_text_referencing_explained_->show();
                f.qbutton_start_->show();
            } else {
                f.qlabel_text_referencing_needed_->show();
            }
            break;
        // In any other state the three buttons and all five widgets stay hidden.
        default:
            break;
    }
    // Emitted once, after all buttons have their final state, so a listener does not see the
    // hidden values set at the top.
    changed_.emit();
}

// The subscription reports only changes, and init draws nothing, so the current state is fetched
// here.
void wizard_step_stage_referencing_qt::do_on_entry() {
    if (workflow_ != nullptr) update_ui(workflow_->state());
}

bool wizard_step_stage_referencing_qt::do_on_next() {
    if (workflow_ == nullptr) return false;
    if (workflow_->calibrated()) return true;
    // The wizard stays; the workflow's state shows the search running.
    workflow_->start();
    return false;
}

bool wizard_step_stage_referencing_qt::do_on_cancel() {
    if (workflow_ == nullptr) return true;
    // Read before the abort, which may end the running state. With a search running the answer is
    // false and the page stays; when idle it is true and the wizard may leave.
    const bool was_running = workflow_->running();
    workflow_->abort();
    update_ui(workflow_->state());
    // Cancel during a search only stops the search.
    return !was_running;
}

QWidget* wizard_step_stage_referencing_qt::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_stage_referencing_qt::do_title() const {
    static const std::string title = "Referencing Stage";
    return title;
}

}  // namespace kelvora::my_ozu::view
