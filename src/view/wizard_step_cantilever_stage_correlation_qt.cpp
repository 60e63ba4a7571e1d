/*
 * Guides the operator through finding the cantilever position and mirrors a workflow that runs the
 * actual procedure. Clicks and jog signals go from the widgets to the workflow; its state reports
 * come back, possibly on another thread, and are passed to the GUI thread, where update_ui()
 * rebuilds the view from the state. The page keeps no state of its own for the procedure, so the
 * handlers ask the workflow again before they act. init() must run before the page is entered or
 * left, since those methods use the workflow without a null check.
 */
#include "view/wizard_step_cantilever_stage_correlation_qt.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_stage_control_qt.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* cantilever_step_logger = "wizard_step_cantilever_stage_correlation_qt";
// Qt looks translations up by this context and the source text together, so both have to stay as
// they are in the translation files.
constexpr const char* cantilever_step_context = "wizard_step_cantilever_stage_correlation_qt";

using cantilever_step_state = kvostd::workflow::cantilever_stage_correlation_workflow_common::state;

QString cantilever_step_text(const char* text) {
    return QCoreApplication::translate(cantilever_step_context, text);
}

// An instruction panel: a word-wrapped label above its confirm button.
QWidget* cantilever_step_panel(QWidget* parent, const char* name, const char* layout_name, QLabel*& label,
                               const char* label_name, QPushButton*& button, const char* button_name) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(panel);
    layout->setObjectName(QString::fromLatin1(layout_name));
    layout->setContentsMargins(0, 0, 0, 0);
    // label and button are references to the caller's form members, which is how the form gets
    // hold of widgets created in here.
    label = new QLabel(panel);
    label->setObjectName(QString::fromLatin1(label_name));
    label->setWordWrap(true);
    layout->addWidget(label);
    button = new QPushButton(panel);
    button->setObjectName(QString::fromLatin1(button_name));
    layout->addWidget(button);
    // The panel has a parent but no place yet; the caller still has to add it to the page's
    // layout.
    return panel;
}

}  // namespace

// Pointers to the page's widgets, which Qt deletes through their parents; destroying the form
// frees none of them.
struct wizard_step_cantilever_stage_correlation_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* qwidget_start_correlation_ = nullptr;
    QLabel* qlable_text_4 = nullptr;
    QPushButton* qbutton_start_ = nullptr;
    QWidget* qwidget_select_cantilever_in_image_ = nullptr;
    QLabel* qlable_text = nullptr;
    QPushButton* qbutton_confirm_umv_cantilever_position_ = nullptr;
    QWidget* qwidget_select_feature_ = nullptr;
    QLabel* qlable_text_3 = nullptr;
    QPushButton* qbutton_confirm_feature_position_ = nullptr;
    QWidget* qwidget_move_feature_to_cantilever_ = nullptr;
    QLabel* qlabel_text = nullptr;
    QPushButton* qbutton_confirm_cantilever_position = nullptr;
    widget_stage_control_qt* qwidget_stage_control = nullptr;
    QWidget* qwidget_success_ = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QLabel* qlabel_success_ = nullptr;

    void setup(QWidget* page) {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("wizard_step_cantilever_stage_correlation_qt"));
        page->resize(400, 300);
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(6);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        // The four instruction panels share one layout with the stage control and the success
        // panel. Hidden widgets take no room in a layout, and update_ui() shows at most one
        // instruction panel at a time, so the visible one moves to the top.
        qwidget_start_correlation_ =
            cantilever_step_panel(page, "qwidget_start_correlation_", "verticalLayout_7", qlable_text_4,
                                  "qlable_text_4", qbutton_start_, "qbutton_start_");
        verticalLayout->addWidget(qwidget_start_correlation_);
        qwidget_select_cantilever_in_image_ = cantilever_step_panel(
            page, "qwidget_select_cantilever_in_image_", "verticalLayout_4", qlable_text, "qlable_text",
            qbutton_confirm_umv_cantilever_position_, "qbutton_confirm_umv_cantilever_position_");
        verticalLayout->addWidget(qwidget_select_cantilever_in_image_);
        qwidget_select_feature_ =
            cantilever_step_panel(page, "qwidget_select_feature_", "verticalLayout_6", qlable_text_3, "qlable_text_3",
                                  qbutton_confirm_feature_position_, "qbutton_confirm_feature_position_");
        verticalLayout->addWidget(qwidget_select_feature_);
        qwidget_move_feature_to_cantilever_ = cantilever_step_panel(
            page, "qwidget_move_feature_to_cantilever_", "verticalLayout_3", qlabel_text, "qlabel_text",
            qbutton_confirm_cantilever_position, "qbutton_confirm_cantilever_position");
        verticalLayout->addWidget(qwidget_move_feature_to_cantilever_);

        // The panel brings a layout of its own.
        qwidget_stage_control = new widget_stage_control_qt(page);
        qwidget_stage_control->setObjectName(QStringLiteral("qwidget_stage_control"));
        verticalLayout->addWidget(qwidget_stage_control);

        qwidget_success_ = new QWidget(page);
        qwidget_success_->setObjectName(QStringLiteral("qwidget_success_"));
        qwidget_success_->setMinimumSize(QSize(6, 50));
        verticalLayout_5 = new QVBoxLayout(qwidget_success_);
        verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
        qlabel_success_ = new QLabel(qwidget_success_);
        qlabel_success_->setObjectName(QStringLiteral("qlabel_success_"));
        verticalLayout_5->addWidget(qlabel_success_);
        verticalLayout->addWidget(qwidget_success_);

        // Takes up the spare height, so the visible panels stay at the top instead of spreading
        // over the page.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        page->setWindowTitle(cantilever_step_text("Form"));
        qlable_text_4->setText(
            cantilever_step_text("This procedure finds the cantilever position relative to the stage to enable "
                                 "accurate positioning for measurements."));
        qbutton_start_->setText(cantilever_step_text("Start"));
        qlable_text->setText(
            cantilever_step_text("Please select the cantilever tip position on the UMV-Camera image.\n"));
        qbutton_confirm_umv_cantilever_position_->setText(cantilever_step_text("Confirm Cantilever Position"));
        qlable_text_3->setText(cantilever_step_text(
            "Please mount the sample and click on the camera image to select a feature that is unique and easy to "
            "recognize.\nThe stage will then move to center that feature at the intersection of the blue cross."));
        qbutton_confirm_feature_position_->setText(cantilever_step_text("Confirm Feature Position"));
        qlabel_text->setText(cantilever_step_text(
            "Switch to the scan head's top and side view cameras to inspect the current cantilever position over "
            "the surface. \nMove the stage until the previously selected feature is directly under the "
            "cantilever."));
        qbutton_confirm_cantilever_position->setText(cantilever_step_text("Confirm Cantilever Position"));
        qlabel_success_->setText(cantilever_step_text("Cantilever Position successfully set."));
        QMetaObject::connectSlotsByName(page);
    }
};

wizard_step_cantilever_stage_correlation_qt::wizard_step_cantilever_stage_correlation_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

// Takes the page apart in a fixed order: first the workflow's reports, then the Qt signals, and
// the widgets last. Doing this here, and not leaving the children to the QWidget base, means they
// go while this class's members still exist.
wizard_step_cantilever_stage_correlation_qt::~wizard_step_cantilever_stage_correlation_qt() {
    // A report in progress on the workflow's thread ends first; none follows.
    connections_.clear();
    // Nor does a Qt signal reach the handlers while the widget tree goes.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
    // The image area was handed in through init() and is not among the widgets setup() creates, so
    // it is disconnected separately. It is null if init() never ran or was given none.
    if (image_area_ != nullptr) image_area_->disconnect(this);
    // The form's pointers would dangle after the next line, so the form goes first.
    form_.reset();
    // Direct children only: each of them deletes its own subtree, and a recursive list would still
    // hold pointers to widgets already freed that way.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void wizard_step_cantilever_stage_correlation_qt::init(
    kvostd::workflow::cantilever_stage_correlation_workflow& workflow, widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(cantilever_step_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    auto& properties = workflow.properties();
    // Tasks passed to the GUI thread may run after the page is gone. They capture this guarded
    // pointer and test it first, while the handlers of Qt signals can capture this directly,
    // because Qt drops those connections together with the page.
    const QPointer<wizard_step_cantilever_stage_correlation_qt> self(this);

    auto* stage_control = form_->qwidget_stage_control;
    stage_control->set_speed(static_cast<int>(properties.stage_speed.get_value()));
    // Pairs a signal of the stage control with the number that stage_move() expects for it; left,
    // for instance, is passed on as 0 and up as 4. The numbers are part of the call to the
    // workflow, so they must not be renumbered to follow the order of the list.
    struct jog {
        void (widget_stage_control_qt::*signal)();
        int kind;
    };
    for (const jog& j :
         {jog{&widget_stage_control_qt::stage_move_up, 4}, jog{&widget_stage_control_qt::stage_move_down, 5},
          jog{&widget_stage_control_qt::stage_move_left, 0}, jog{&widget_stage_control_qt::stage_move_right, 1},
          jog{&widget_stage_control_qt::stage_move_forth, 2}, jog{&widget_stage_control_qt::stage_move_back, 3}}) {
        // Copied so that the handler holds the value itself; j refers to an element of a list that
        // is gone after the loop.
        const int kind = j.kind;
        connect(stage_control, j.signal, this, [this, kind] { workflow_->stage_move(kind); });
    }
    connect(stage_control, &widget_stage_control_qt::stage_stop, this, [this] { workflow_->stage_stop(); });
    // The control works with int and the property with unsigned int, hence the casts here and in
    // the opposite direction below.
    connect(stage_control, &widget_stage_control_qt::stage_speed_changed, this, [this](int speed) {
        workflow_->properties().stage_speed.set_value(static_cast<unsigned int>(speed), true);
    });
    // The three scanner signals share one call that tells them apart by number: 1 retracts, 2
    // advances and 0 stops.
    connect(stage_control, &widget_stage_control_qt::scanner_retract, this, [this] { workflow_->scanner_move(1); });
    connect(stage_control, &widget_stage_control_qt::scanner_advance, this, [this] { workflow_->scanner_move(2); });
    connect(stage_control, &widget_stage_control_qt::scanner_stop, this, [this] { workflow_->scanner_move(0); });
    // The speed may change on any thread; the slider moves on the GUI thread
    // without writing it back.
    connections_.add(properties.stage_speed.value_changed().connect([self](unsigned int speed) {
        kvostd::util::run_in_ui_thread([self, speed] {
            if (self) self->form_->qwidget_stage_control->set_speed(static_cast<int>(speed));
        });
    }));
    // The inverted microscope has no stage z axis but the scanner's motor.
    const bool inverted_microscope = workflow.reference_marker_value() != 0;
    // The two sets of controls exclude each other. A marker value of 0 shows the z axis and hides
    // the scanner actions; any other value does the reverse. on_start_clicked() reads the same
    // value again to choose the kind of procedure.
    stage_control->set_z_axis_visible(!inverted_microscope);
    stage_control->set_scanner_actions_visible(inverted_microscope);

    connect(form_->qbutton_start_, &QPushButton::clicked, this, [this] { on_start_clicked(); });
    connect(form_->qbutton_confirm_feature_position_, &QPushButton::clicked, this,
            [this] { on_confirm_feature_clicked(); });
    connect(form_->qbutton_confirm_cantilever_position, &QPushButton::clicked, this,
            [this] { on_confirm_cantilever_clicked(); });
    connect(form_->qbutton_confirm_umv_cantilever_position_, &QPushButton::clicked, this,
            [this] { on_confirm_tip_clicked(); });
    // A new image position does not have to come with a new state, so the view is refreshed for it
    // as well. The state is read when the task runs, not when the position changed, and
    // update_ui() then asks has_cantilever_marker() afresh.
    connections_.add(properties.image_cantilever_position.value_changed().connect(
        [self](const kvostd::math::point_xy_template<double>&) {
            kvostd::util::run_in_ui_thread([self] {
                if (self) self->update_ui(self->workflow_state());
            });
        }));
    auto& reports = workflow.signals_pi();
    // Here the reported state itself is carried along and drawn, even if the workflow has moved on
    // by the time the task runs.
    connections_.add(reports.on_state_changed.connect([self](cantilever_step_state s) {
        kvostd::util::run_in_ui_thread([self, s] {
            if (self) self->update_ui(static_cast<int>(s));
        });
    }));
    // Only this report shows the success panel. update_ui() leaves the panel alone, so the message
    // survives the state changes around the end of the procedure; starting again or entering the
    // page hides it.
    connections_.add(reports.on_done.connect([self] {
        kvostd::util::run_in_ui_thread([self] {
            if (self) self->form_->qwidget_success_->show();
        });
    }));

    stage_control->show_referenced();
    // The reports above only tell of changes, so the present state has to be drawn once by hand.
    update_ui(workflow_state());
}

// Turns a workflow state into the complete view: it hides all parts that depend on the state,
// resets the navigation buttons, and then shows what the state needs. Nothing is carried over from
// the previous state, so calling it again with the same state is harmless. It touches widgets and
// therefore belongs on the GUI thread.
void wizard_step_cantilever_stage_correlation_qt::update_ui(int state) {
    kvostd::util::log_debug(cantilever_step_logger, "update_ui() " + std::to_string(state));
    form& f = *form_;
    // The application's style sheet colours the panel by these names.
    f.qwidget_success_->setObjectName(QStringLiteral("WidgetCantileverPositionSuccess"));
    f.qlabel_success_->setObjectName(QStringLiteral("LabelCantileverPositionSuccess"));
    // The start button is hidden along with its panel, so the idle case has to show both; showing
    // the panel alone would leave the button out.
    for (QWidget* shown_by_state :
         {f.qwidget_select_feature_, f.qwidget_select_cantilever_in_image_, f.qwidget_move_feature_to_cantilever_,
          f.qwidget_start_correlation_, static_cast<QWidget*>(f.qbutton_start_),
          static_cast<QWidget*>(f.qwidget_stage_control)})
        shown_by_state->hide();
    // The defaults for all states; only the idle case below changes one of them.
    set_back_button_state(enabled);
    set_cancel_button_state(enabled);
    set_next_button_state(disabled);

    switch (state) {
        case static_cast<int>(cantilever_step_state::idle):
            f.qwidget_start_correlation_->show();
            f.qbutton_start_->show();
            // Next opens up only between procedures and only with a position known: idle without a
            // position keeps it disabled, and so does select_marker even if a position exists.
            if (workflow_->has_cantilever_position()) set_next_button_state(enabled);
            break;
        case static_cast<int>(cantilever_step_state::select_marker):
            f.qwidget_select_feature_->show();
            // There is nothing to confirm until a feature has been picked. The click handler
            // checks the same condition again.
            f.qbutton_confirm_feature_position_->setEnabled(workflow_->has_cantilever_marker());
            f.qwidget_stage_control->show();
            break;
        case static_cast<int>(cantilever_step_state::select_absolute_marker):
            // This state shows its confirm button without such a check; on_confirm_tip_clicked()
            // ignores clicks as long as there is no marker.
            f.qwidget_select_cantilever_in_image_->show();
            f.qwidget_stage_control->show();
            break;
        case static_cast<int>(cantilever_step_state::move_to_marker):
            f.qwidget_move_feature_to_cantilever_->show();
            f.qwidget_stage_control->show();
            break;
        default:
            // Busy (centring or cleaning up) or unknown: nothing to offer.
            break;
    }
    // Comes last, so that whoever listens finds the navigation button states already final.
    changed_.emit();
}

// Removes a success message left from an earlier visit, then draws the state the workflow is in
// now, which may differ from the one last drawn.
void wizard_step_cantilever_stage_correlation_qt::do_on_entry() {
    form_->qwidget_success_->hide();
    update_ui(workflow_state());
}

// Leaving the page ends a procedure still in progress, so that it does not go on without its
// instructions.
void wizard_step_cantilever_stage_correlation_qt::do_on_exit() {
    workflow_->abort();
}

// The page may be left forwards only while no procedure runs. The workflow is asked directly,
// because the button was drawn from an earlier report and may lag behind.
bool wizard_step_cantilever_stage_correlation_qt::do_on_next() {
    return workflow_->idle();
}

// The answer is taken after the abort: if the workflow reached idle the page may be left,
// otherwise it stays.
bool wizard_step_cantilever_stage_correlation_qt::do_on_back() {
    set_crosshair(false);
    workflow_->abort();
    // From bringing the feature under the cantilever the abort only goes
    // back to the feature selection, and the page stays.
    return workflow_->idle();
}

bool wizard_step_cantilever_stage_correlation_qt::do_on_cancel() {
    // Read before the abort, unlike in do_on_back(), because the abort may itself bring the
    // workflow to idle. In select_marker, for example, busy is true and the result false, so the
    // page stays even if the abort ends the procedure; from idle the result is true.
    const bool busy = workflow_state() != static_cast<int>(cantilever_step_state::idle);
    set_crosshair(false);
    workflow_->abort();
    // Cancel during a procedure only ends (or steps back) the procedure.
    return !busy;
}

QWidget* wizard_step_cantilever_stage_correlation_qt::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_cantilever_stage_correlation_qt::do_title() const {
    static const std::string title = "Cantilever Position";
    return title;
}

// As an int, the form in which update_ui() takes the state and the handlers compare it.
int wizard_step_cantilever_stage_correlation_qt::workflow_state() const {
    return static_cast<int>(workflow_->state());
}

// Does nothing without an image area, which init() accepts as null.
void wizard_step_cantilever_stage_correlation_qt::set_crosshair(bool enabled) {
    if (image_area_ != nullptr) image_area_->set_crosshair_enabled(enabled);
}

// Prepares the image before starting the workflow. The order matters: start() receives the camera
// that the image area currently shows, so the view must have been switched by then.
void wizard_step_cantilever_stage_correlation_qt::on_start_clicked() {
    form_->qwidget_success_->hide();
    // A marker value of 0 selects the relative procedure, with the overview camera and the
    // crosshair; any other value selects the microscope camera without it.
    const bool relative = workflow_->reference_marker_value() == 0;
    if (image_area_ != nullptr) {
        if (relative) {
            image_area_->show_overview_camera();
            image_area_->set_crosshair_enabled(true);
        } else {
            image_area_->show_microscope_camera();
            // The live view marks the microscope's stored cantilever point;
            // the operator is about to pick the tip itself.
            image_area_->set_crosshair_enabled(false);
        }
    }
    // Without an image area the workflow gets a default-constructed camera device.
    workflow_->start(image_area_ != nullptr ? image_area_->current_camera() : kvostd::camera::camera_device(),
                     relative);
}

// Checks state and marker again at the time of the click, since the workflow can move on before
// the page has been redrawn; a click that comes too late is dropped.
void wizard_step_cantilever_stage_correlation_qt::on_confirm_feature_clicked() {
    if (workflow_state() != static_cast<int>(cantilever_step_state::select_marker) ||
        !workflow_->has_cantilever_marker())
        return;
    // The operator was told that the feature will be centred on the cross, so the cross is
    // switched on before the workflow is told to go on.
    set_crosshair(true);
    workflow_->cantilever_marker_selected();
}

// Makes the same workflow call as the feature button but accepts a different state, so neither
// button can confirm the other's step. The crosshair stays as on_start_clicked() set it.
void wizard_step_cantilever_stage_correlation_qt::on_confirm_tip_clicked() {
    if (workflow_state() != static_cast<int>(cantilever_step_state::select_absolute_marker) ||
        !workflow_->has_cantilever_marker())
        return;
    workflow_->cantilever_marker_selected();
}

// Accepts a click only in move_to_marker, the last step that asks something of the operator. The
// position is stored first; the crosshair, an aid for the procedure, is switched off afterwards.
void wizard_step_cantilever_stage_correlation_qt::on_confirm_cantilever_clicked() {
    if (workflow_state() != static_cast<int>(cantilever_step_state::move_to_marker) ||
        !workflow_->has_cantilever_marker())
        return;
    workflow_->store_cantilever_position();
    set_crosshair(false);
}

}  // namespace kelvora::my_ozu::view
