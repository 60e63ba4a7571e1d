/*
 * Runs the wizard page that correlates a camera lens with the stage, either automatically or with
 * the operator confirming feature positions. The page keeps no run state of its own: clicks go to
 * the workflow, its reports are handed to the GUI thread, and update_ui() redraws the page from
 * the reported or queried state. The camera comes from the image area and is passed to the
 * workflow on entry, when the image area changes and when a lens is chosen. init() must come
 * before entry, cancel and updates, since they use the workflow it stores. The destructor cuts
 * reports and signals before it deletes widgets.
 */
#include "view/wizard_step_lens_stage_correlation_qt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cstdint>

#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/elided_label_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_stage_control_qt.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* lens_stage_step_logger = "wizard_step_lens_stage_correlation_qt";
// Translations are found by this context together with the source text. Changing either one makes
// the lookup miss, and the page then shows the English source.
constexpr const char* lens_stage_step_context = "wizard_step_lens_stage_correlation_qt";

// Goes out as an application message from the on_failed handler in init(); no label of the page
// holds it.
constexpr const char* lens_stage_failure_text =
    "Correlating lens with Stage failed.\nMake sure that the sample is in focus and well illuminated. Please restart "
    "the process.";

QString lens_stage_text(const char* text) {
    return QCoreApplication::translate(lens_stage_step_context, text);
}

// Word wrap matters here: the instructions are long paragraphs, and without it the longest line
// would dictate the width of the page.
QLabel* lens_stage_text_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font;
    font.setPointSize(10);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

// The minimum of 150 pixels keeps the title column from shrinking when the texts are short.
QLabel* lens_stage_row_title(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumSize(QSize(150, 0));
    return label;
}

// One half of the status indicator: a flat icon without text and its label.
QWidget* lens_stage_status_part(QWidget* parent, const char* name, int maximum_width, const char* icon,
                                const char* button_name, kvoqt::ui::elided_label_qt*& label,
                                const char* label_name) {
    // Only the width is capped, 100 or 150 pixels depending on the caller; the height keeps Qt's
    // unlimited default. The label goes back through the reference so that form can set its text
    // later, while the icon button is left to its parent and not remembered.
    auto* part = new QWidget(parent);
    part->setObjectName(QString::fromLatin1(name));
    part->setMaximumSize(QSize(maximum_width, 16777215));
    auto* layout = new QHBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(part);
    button->setObjectName(QString::fromLatin1(button_name));
    button->setMinimumSize(QSize(24, 24));
    button->setMaximumSize(QSize(24, 24));
    button->setStyleSheet(QStringLiteral("* { border: 0px none transparent; }"));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(24, 24));
    button->setFlat(true);
    layout->addWidget(button);
    label = new kvoqt::ui::elided_label_qt(part);
    label->setObjectName(QString::fromLatin1(label_name));
    layout->addWidget(label);
    return part;
}

}  // namespace

// Plain pointers into the widget tree, null until setup() has run. The Qt parents own the widgets,
// so destroying a form deletes none of them.
struct wizard_step_lens_stage_correlation_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* qlabel_text_running_auto_ = nullptr;
    QLabel* qlabel_text_running_manual_ = nullptr;
    QLabel* qlabel_text_prepare_auto_ = nullptr;
    QLabel* qlabel_text_prepare_manual_ = nullptr;
    QLabel* qlabel_text_success_ = nullptr;
    QWidget* qwidget_select_lens_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* qwidget_select_lens_form_ = nullptr;
    QFormLayout* formLayout = nullptr;
    QLabel* qlabel_select_lens_title_ = nullptr;
    QComboBox* qcombo_box_lenses_ = nullptr;
    QLabel* qlabel_select_lens_title_1 = nullptr;
    QWidget* qwidget_correlation_status_ = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* qwidget_correlated_ = nullptr;
    kvoqt::ui::elided_label_qt* qlabel_correlated_ = nullptr;
    QWidget* qwidget_not_correlated_ = nullptr;
    kvoqt::ui::elided_label_qt* qlabel_not_correlated_ = nullptr;
    QPushButton* qbutton_start_cancel_ = nullptr;
    QLabel* qlabel_manual_stage_move_distance_ = nullptr;
    kvoqt::ui::sci_line_edit_qt* qedit_manual_stage_move_distance_ = nullptr;
    QPushButton* qbutton_manual_confirm_ = nullptr;
    widget_stage_control_qt* qwidget_stage_control = nullptr;

    // Called once, from the constructor. Builds the tree first and fills in the texts afterwards,
    // and hides nothing: which of these widgets the operator sees is decided by update_ui() alone.
    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("wizard_step_lens_stage_correlation_qt"));
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(12);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        // The five text labels are stacked at the top of the page. A hidden widget takes no room
        // in a layout, so the text shown for a state moves up to the top edge.
        qlabel_text_running_auto_ = lens_stage_text_label(page, "qlabel_text_running_auto_");
        verticalLayout->addWidget(qlabel_text_running_auto_);
        qlabel_text_running_manual_ = lens_stage_text_label(page, "qlabel_text_running_manual_");
        verticalLayout->addWidget(qlabel_text_running_manual_);
        qlabel_text_prepare_auto_ = lens_stage_text_label(page, "qlabel_text_prepare_auto_");
        verticalLayout->addWidget(qlabel_text_prepare_auto_);
        qlabel_text_prepare_manual_ = lens_stage_text_label(page, "qlabel_text_prepare_manual_");
        verticalLayout->addWidget(qlabel_text_prepare_manual_);
        qlabel_text_success_ = lens_stage_text_label(page, "qlabel_text_success_");
        verticalLayout->addWidget(qlabel_text_success_);

        qwidget_select_lens_ = new QWidget(page);
        qwidget_select_lens_->setObjectName(QStringLiteral("qwidget_select_lens_"));
        verticalLayout_2 = new QVBoxLayout(qwidget_select_lens_);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        // A margin of -1 leaves that side at the style's default; only the bottom is fixed, at 9
        // pixels.
        verticalLayout_2->setContentsMargins(-1, -1, -1, 9);

        qwidget_select_lens_form_ = new QWidget(qwidget_select_lens_);
        qwidget_select_lens_form_->setObjectName(QStringLiteral("qwidget_select_lens_form_"));
        formLayout = new QFormLayout(qwidget_select_lens_form_);
        formLayout->setObjectName(QStringLiteral("formLayout"));
        // A lens name wider than the field's room goes below its title.
        formLayout->setRowWrapPolicy(QFormLayout::WrapLongRows);

        qlabel_select_lens_title_ = lens_stage_row_title(qwidget_select_lens_form_, "qlabel_select_lens_title_");
        formLayout->setWidget(0, QFormLayout::LabelRole, qlabel_select_lens_title_);
        qcombo_box_lenses_ = new QComboBox(qwidget_select_lens_form_);
        qcombo_box_lenses_->setObjectName(QStringLiteral("qcombo_box_lenses_"));
        formLayout->setWidget(0, QFormLayout::FieldRole, qcombo_box_lenses_);

        qlabel_select_lens_title_1 = lens_stage_row_title(qwidget_select_lens_form_, "qlabel_select_lens_title_1");
        // Rows are addressed by number and row 1 stays empty. A new row needs a free number,
        // because QFormLayout refuses a widget for a cell that is already taken.
        formLayout->setWidget(2, QFormLayout::LabelRole, qlabel_select_lens_title_1);
        qwidget_correlation_status_ = new QWidget(qwidget_select_lens_form_);
        qwidget_correlation_status_->setObjectName(QStringLiteral("qwidget_correlation_status_"));
        horizontalLayout = new QHBoxLayout(qwidget_correlation_status_);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        // Both halves of the status sit side by side in one row. update_ui() hides both and shows
        // at most one, so they appear to the operator as a single indicator that changes.
        qwidget_correlated_ = lens_stage_status_part(qwidget_correlation_status_, "qwidget_correlated_", 100,
                                                     ":/my_ozu/rc/my_ozu/check_green.png", "qbutton_correlated_",
                                                     qlabel_correlated_, "qlabel_correlated_");
        horizontalLayout->addWidget(qwidget_correlated_);
        qwidget_not_correlated_ = lens_stage_status_part(qwidget_correlation_status_, "qwidget_not_correlated_", 150,
                                                         ":/my_ozu/rc/my_ozu/cross_read.png", "qbutton_not_correlated_",
                                                         qlabel_not_correlated_, "qlabel_not_correlated_");
        horizontalLayout->addWidget(qwidget_not_correlated_);
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        formLayout->setWidget(2, QFormLayout::FieldRole, qwidget_correlation_status_);

        qbutton_start_cancel_ = new QPushButton(qwidget_select_lens_form_);
        qbutton_start_cancel_->setObjectName(QStringLiteral("qbutton_start_cancel_"));
        formLayout->setWidget(3, QFormLayout::FieldRole, qbutton_start_cancel_);

        qlabel_manual_stage_move_distance_ =
            lens_stage_row_title(qwidget_select_lens_form_, "qlabel_manual_stage_move_distance_");
        formLayout->setWidget(4, QFormLayout::LabelRole, qlabel_manual_stage_move_distance_);
        qedit_manual_stage_move_distance_ = new kvoqt::ui::sci_line_edit_qt(qwidget_select_lens_form_);
        qedit_manual_stage_move_distance_->setObjectName(QStringLiteral("qedit_manual_stage_move_distance_"));
        formLayout->setWidget(4, QFormLayout::FieldRole, qedit_manual_stage_move_distance_);

        qbutton_manual_confirm_ = new QPushButton(qwidget_select_lens_form_);
        qbutton_manual_confirm_->setObjectName(QStringLiteral("qbutton_manual_confirm_"));
        formLayout->setWidget(5, QFormLayout::FieldRole, qbutton_manual_confirm_);
        verticalLayout_2->addWidget(qwidget_select_lens_form_);

        qwidget_stage_control = new widget_stage_control_qt(qwidget_select_lens_);
        qwidget_stage_control->setObjectName(QStringLiteral("qwidget_stage_control"));
        qwidget_stage_control->setMinimumSize(QSize(50, 50));
        verticalLayout_2->addWidget(qwidget_stage_control);
        verticalLayout->addWidget(qwidget_select_lens_);

        // Takes up the spare height, so the content stays at the top when the visible widgets need
        // less room than the page has.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        page->setWindowTitle(lens_stage_text("Form"));
        qlabel_text_running_auto_->setText(
            lens_stage_text("Please wait while the camera and the stage are being calibrated."));
        // QLabel recognises the markup and lays it out as rich text; the paragraphs come from the
        // p tags, not from the line breaks in the string.
        qlabel_text_running_manual_->setText(lens_stage_text(
            "<html>\n<body>\n<p>Click on an easily recognizable feature and confirm your selection.</p>\n<p>The "
            "stage will move, and the position of the feature you selected will change.</p>\n<p>Click on the new "
            "position of the feature and confirm again.</p>\n<p>Repeat this procedure once more to complete the "
            "calibration.</p>\n</body>\n</html>"));
        qlabel_text_prepare_auto_->setText(lens_stage_text(
            "<html>\n<head/>\n<body>\n<p>The Lens and Stage Correlation process correlates the selected camera "
            "coordinate system (x/y-axes) and the stage coordinate system.</p>\n<p>For a good result adjust the "
            "camera's focus and make sure illumination is good.</p>\n<p>Please repeat this procedure for every "
            "camera lens used for this measurement.</p>\n<p>Make sure that only one or two objects are detected "
            "(indicated by red rectangles).</p>\n</body>\n</html>"));
        qlabel_text_prepare_manual_->setText(lens_stage_text(
            "<html>\n<head/>\n<body>\n<p>The Lens and Stage Correlation process correlates the selected camera lens "
            "coordinate system (x/y-axes) and the stage coordinate system.</p>\n<p>For a good result adjust the "
            "camera's focus and make sure illumination is good.</p>\n<p>Please repeat this procedure for every "
            "camera lens used for this measurement.</p>\n<p>Make sure that recognizable features are visible on "
            "the sample.</p>\n</body>\n</html>"));
        qlabel_text_success_->setText(lens_stage_text("Camera and stage are successfully calibrated."));
        qlabel_select_lens_title_->setText(lens_stage_text("Selected Lens"));
        qlabel_select_lens_title_1->setText(lens_stage_text("Status"));
        qlabel_correlated_->set_text(lens_stage_text("Correlated"));
        qlabel_not_correlated_->set_text(lens_stage_text("Not Correlated"));
        qbutton_start_cancel_->setText(lens_stage_text("Start"));
        qlabel_manual_stage_move_distance_->setText(lens_stage_text("Move Distance"));
        qbutton_manual_confirm_->setText(lens_stage_text("Confirm Position"));
        // Matches slots to children by object name, so it has to run after the names have been
        // set.
        QMetaObject::connectSlotsByName(page);
    }
};

wizard_step_lens_stage_correlation_qt::wizard_step_lens_stage_correlation_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

wizard_step_lens_stage_correlation_qt::~wizard_step_lens_stage_correlation_qt() {
    // A report in progress on the workflow's thread ends first; none follows.
    connections_.clear();
    // Nor does a Qt signal reach the handlers while the widget tree goes.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
    // The loop above covers only children of the page. The image area was passed in from outside
    // and is held by a plain pointer, so it must still exist at this point; it is null if init()
    // was not called or got none.
    if (image_area_ != nullptr) image_area_->disconnect(this);
    form_.reset();
    // Deletes the widgets while the members of this class still exist; left to the QWidget
    // destructor, they would go after those members. Deleting the direct children is enough, since
    // each takes its own children along.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Wires the page to the workflow and the image area. Both are kept as plain pointers and the
// destructor still touches the image area, so they have to outlive the page. The image area may be
// null, in which case the page works with an empty camera.
void wizard_step_lens_stage_correlation_qt::init(kvostd::workflow::lens_stage_correlation_workflow& workflow,
                                                 widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(lens_stage_step_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    auto& properties = workflow.properties();
    // The edit field is tied to the workflow's move_distance property, so the page never reads the
    // distance itself when a manual run starts.
    kvoqt::ui::bind_sci_line_edit(connections_, form_->qedit_manual_stage_move_distance_, properties.move_distance, 2,
                                  true);

    // Handlers that pass through run_in_ui_thread capture this guarded pointer instead of the
    // page, and test it inside the handed-over call. A call that runs after the page has been
    // deleted finds it null and does nothing.
    const QPointer<wizard_step_lens_stage_correlation_qt> self(this);
    auto& reports = workflow.signals_pi();
    // Only logged; the page itself changes through on_state_changed. The index counts from 0 and
    // the log from 1, so index 0 is written as position id 1.
    connections_.add(reports.on_next_position.connect([self](std::uint64_t index) {
        kvostd::util::run_in_ui_thread([self, index] {
            if (!self) return;
            kvostd::util::log_debug(lens_stage_step_logger,
                                    "Next Position for position id " + std::to_string(index + 1));
        });
    }));
    // The state travels with the report and is not asked for again on the GUI thread, so each
    // update shows the state that was reported, even if the workflow has moved on since.
    connections_.add(reports.on_state_changed.connect([self](state s) {
        kvostd::util::run_in_ui_thread([self, s] {
            if (self) self->update_ui(s);
        });
    }));
    connections_.add(reports.on_failed.connect([self] {
        kvostd::util::run_in_ui_thread([self] {
            if (!self) return;
            // This report carries no state, so the current one is queried. The page is redrawn
            // before the message goes out, so it no longer shows the earlier state when the
            // operator reads about the failure.
            self->update_ui(self->workflow_->state());
            kvostd::app_framework::send_message(kvostd::app_framework::app_messages::instance(),
                                                kvostd::app_framework::message_base<0>{lens_stage_failure_text, {}});
        });
    }));

    if (image_area_ != nullptr)
        connect(image_area_, &widget_image_area_qt::widget_changed, this, [this] {
            // The workflow gets the new camera first, because update_ui() then asks it for the
            // state and whether the lens is correlated.
            follow_image_area();
            update_ui(workflow_->state());
        });
    connect(form_->qbutton_start_cancel_, &QPushButton::clicked, this, [this] { on_start_cancel_clicked(); });
    connect(form_->qbutton_manual_confirm_, &QPushButton::clicked, this,
            [this] { workflow_->confirm_image_position(); });
    connect(form_->qcombo_box_lenses_, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { on_lens_chosen(name); });

    // Brings the page in line with the workflow without waiting for its first report.
    kvostd::util::run_in_ui_thread([self] {
        if (self) self->update_ui(self->workflow_->state());
    });

    auto* stage_control = form_->qwidget_stage_control;
    // Set before stage_speed_changed is connected below, so the starting value cannot come back as
    // a change made by the operator.
    stage_control->set_speed(static_cast<int>(properties.stage_speed.get_value()));
    // Pairs a signal of the stage control with the direction number that stage_move() receives:
    // left 0, right 1, forth 2, back 3, up 4, down 5. The numbers are a contract with the
    // workflow, so reordering the list is harmless but renumbering it is not.
    struct jog {
        void (widget_stage_control_qt::*signal)();
        int direction;
    };
    for (const jog& j :
         {jog{&widget_stage_control_qt::stage_move_left, 0}, jog{&widget_stage_control_qt::stage_move_right, 1},
          jog{&widget_stage_control_qt::stage_move_forth, 2}, jog{&widget_stage_control_qt::stage_move_back, 3},
          jog{&widget_stage_control_qt::stage_move_up, 4}, jog{&widget_stage_control_qt::stage_move_down, 5}}) {
        // Copied so that the handler can capture it by value: j refers to an element of a
        // temporary list that is gone once the loop ends.
        const int direction = j.direction;
        connect(stage_control, j.signal, this, [this, direction] { workflow_->stage_move(direction); });
    }
    connect(stage_control, &widget_stage_control_qt::stage_stop, this, [this] { workflow_->stage_stop(); });
    connect(stage_control, &widget_stage_control_qt::stage_speed_changed, this, [this](int speed) {
        workflow_->properties().stage_speed.set_value(static_cast<unsigned int>(speed), true);
    });
    // Whoever changes the speed, on whatever thread: the slider moves on the
    // GUI thread, without writing the speed back.
    connections_.add(properties.stage_speed.value_changed().connect([self](unsigned int speed) {
        kvostd::util::run_in_ui_thread([self, speed] {
            if (self) self->form_->qwidget_stage_control->set_speed(static_cast<int>(speed));
        });
    }));
    // Hides the z axis in the control; the up and down signals connected above stay wired all the
    // same.
    stage_control->set_z_axis_visible(false);
    stage_control->set_scanner_actions_visible(false);
    stage_control->show();
    stage_control->show_referenced();
}

// The camera is passed on first, so that the state queried at the end belongs to what the image
// area shows now. Detection is switched on for automatic mode only, since in manual mode the
// operator picks the features.
void wizard_step_lens_stage_correlation_qt::do_on_entry() {
    follow_image_area();
    if (!manual_mode()) workflow_->enable_object_detection(true);
    update_ui(workflow_->state());
}

// Counterpart of the detection switched on in do_on_entry(). It does not check the mode, so it
// also runs when detection was never on, and its result never holds the operator on the page.
bool wizard_step_lens_stage_correlation_qt::leave() {
    workflow_->enable_object_detection(false);
    return true;
}

bool wizard_step_lens_stage_correlation_qt::do_on_cancel() {
    kvostd::util::log_debug(lens_stage_step_logger, "do_on_cancel() ");
    // Read before abort(), which may change the answer. During a run this is true: the run is
    // aborted, detection is left as it was and the method returns false. With nothing running,
    // detection goes off and the method returns true.
    const bool running = workflow_->running();
    workflow_->abort();
    update_ui(workflow_->state());
    // After an aborted run the page stays in use, and on_start_cancel_clicked() does not switch
    // detection on again for an automatic start. Switching it off here in that case would leave
    // the next run without it.
    if (!running) workflow_->enable_object_detection(false);
    // Cancel during a correlation only ends the correlation.
    return !running;
}

QWidget* wizard_step_lens_stage_correlation_qt::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_lens_stage_correlation_qt::do_title() const {
    // Static because the method returns a reference, which has to stay valid after the call.
    static const std::string title = "Lens and Stage Correlation";
    return title;
}

bool wizard_step_lens_stage_correlation_qt::manual_mode() const {
    // Mode 1 is manual and any other value counts as automatic. It is asked anew on each call, so
    // a changed mode shows at the next update.
    return workflow_->init_mode() == 1;
}

void wizard_step_lens_stage_correlation_qt::follow_image_area() {
    // Without an image area the workflow is given an empty camera rather than left with the one it
    // had.
    workflow_->camera(image_area_ != nullptr ? image_area_->current_camera() : kvostd::camera::camera_device());
}

// Redraws the whole page for one state, on the GUI thread. It first hides and disables what
// depends on the state, then lets the state switch on what it needs, so nothing carries over from
// the state before. A new widget that depends on the state has to join the lists below, or it
// keeps its last look.
void wizard_step_lens_stage_correlation_qt::update_ui(state s) {
    form& f = *form_;
    // The casts give the pointers one common type, which a braced list in a range-based for needs.
    for (QWidget* shown_by_state :
         {static_cast<QWidget*>(f.qlabel_text_running_auto_), static_cast<QWidget*>(f.qlabel_text_running_manual_),
          static_cast<QWidget*>(f.qlabel_text_prepare_auto_), static_cast<QWidget*>(f.qlabel_text_prepare_manual_),
          static_cast<QWidget*>(f.qlabel_text_success_), static_cast<QWidget*>(f.qbutton_start_cancel_),
          static_cast<QWidget*>(f.qlabel_manual_stage_move_distance_),
          static_cast<QWidget*>(f.qedit_manual_stage_move_distance_), static_cast<QWidget*>(f.qbutton_manual_confirm_),
          static_cast<QWidget*>(f.qwidget_correlated_), static_cast<QWidget*>(f.qwidget_not_correlated_)})
        shown_by_state->hide();
    for (QWidget* enabled_by_state :
         {static_cast<QWidget*>(f.qbutton_start_cancel_), static_cast<QWidget*>(f.qcombo_box_lenses_),
          static_cast<QWidget*>(f.qedit_manual_stage_move_distance_), static_cast<QWidget*>(f.qbutton_manual_confirm_)})
        enabled_by_state->setEnabled(false);
    f.qwidget_stage_control->set_controls_enabled(false);
    // Hidden is only the starting point: each case of the switch below sets the three wizard
    // buttons again, directly or through show_idle_layout().
    set_cancel_button_state(hidden);
    set_next_button_state(hidden);
    set_back_button_state(hidden);

    refresh_lenses();

    const kvostd::camera::camera_device camera =
        image_area_ != nullptr ? image_area_->current_camera() : kvostd::camera::camera_device();
    // With a camera that does not support lens correction both halves stay hidden, so the status
    // row shows neither answer.
    if (camera.supports_lens_correction()) {
        if (workflow_->correlated())
            f.qwidget_correlated_->show();
        else
            f.qwidget_not_correlated_->show();
    }

    switch (s) {
        case state::idle:
            show_idle_layout();
            break;
        case state::idle_without_lens:
            // The order counts: show_idle_layout() enables Start for a supported camera, and the
            // next line takes that back. The lens list stays usable, so the operator can pick the
            // lens that is lacking.
            show_idle_layout();
            f.qbutton_start_cancel_->setEnabled(false);
            break;
        case state::correlating:
            f.qlabel_text_running_auto_->show();
            // The wizard's Cancel is the way out of a running correlation.
            f.qbutton_start_cancel_->setText(lens_stage_text("Cancel"));
            f.qbutton_start_cancel_->setEnabled(true);
            set_cancel_button_state(enabled);
            set_next_button_state(disabled);
            set_back_button_state(disabled);
            break;
        case state::waiting_for_position:
            // Two ways out are open here: the page's own button, which reaches abort() because the
            // workflow is not idle, and the wizard's Cancel through do_on_cancel(). The lens list
            // and the stage control stay disabled from the reset above, so neither can be changed
            // from this page between two confirmations.
            f.qlabel_text_running_manual_->show();
            f.qbutton_manual_confirm_->setEnabled(true);
            f.qbutton_manual_confirm_->show();
            f.qbutton_start_cancel_->setText(lens_stage_text("Cancel"));
            f.qbutton_start_cancel_->show();
            f.qbutton_start_cancel_->setEnabled(true);
            set_cancel_button_state(enabled);
            set_next_button_state(disabled);
            set_back_button_state(disabled);
            break;
    }

    update();
    // Comes last, so that whoever listens finds the wizard button states already final.
    changed_.emit();
}

// Only shows and enables, relying on update_ui() having hidden and disabled everything before.
// Calling it on its own would leave the widgets of the previous state visible.
void wizard_step_lens_stage_correlation_qt::show_idle_layout() {
    form& f = *form_;
    f.qbutton_start_cancel_->setText(lens_stage_text("Start"));
    f.qbutton_start_cancel_->show();
    // The stage can be moved with any camera while idle. The lens list, the distance field and
    // Start additionally need a camera that supports lens correction.
    f.qwidget_stage_control->set_controls_enabled(true);
    const bool supported = image_area_ != nullptr && image_area_->current_camera().supports_lens_correction();
    if (manual_mode()) {
        f.qlabel_manual_stage_move_distance_->show();
        f.qedit_manual_stage_move_distance_->show();
        f.qlabel_text_prepare_manual_->show();
        f.qedit_manual_stage_move_distance_->setEnabled(supported);
    } else {
        f.qlabel_text_prepare_auto_->show();
    }
    f.qcombo_box_lenses_->setEnabled(supported);
    f.qbutton_start_cancel_->setEnabled(supported);
    // Next asks for any correlated lens, while the status asks correlated(). With two lenses of
    // which only the other one is correlated, the page can show "Not Correlated" and still let the
    // operator go on.
    set_next_button_state(workflow_->any_lens_correlated() ? enabled : disabled);
    set_cancel_button_state(enabled);
    set_back_button_state(enabled);
}

// Rebuilds the list from the camera at each update, so lenses added, removed or switched elsewhere
// show up then. For a camera without lens correction the list stays empty.
void wizard_step_lens_stage_correlation_qt::refresh_lenses() {
    QComboBox* box = form_->qcombo_box_lenses_;
    // Filling the list is no choice of the operator's.
    const QSignalBlocker quiet(box);
    box->clear();
    const kvostd::camera::camera_device camera =
        image_area_ != nullptr ? image_area_->current_camera() : kvostd::camera::camera_device();
    if (!camera.supports_lens_correction()) return;
    for (const auto& lens : camera.lenses()) box->addItem(QString::fromStdString(lens.name()));
    // Adding items makes the first one current, so the camera's lens is set explicitly. With "5x"
    // and "10x" listed and "10x" in use, findText() gives 1. A name that is not in the list gives
    // -1, which leaves the box without a selection.
    box->setCurrentIndex(box->findText(QString::fromStdString(camera.current_lens().name())));
}

// One button with two roles, chosen by asking the workflow and not by the button's text. The page
// is not redrawn here; it follows when the workflow reports its new state.
void wizard_step_lens_stage_correlation_qt::on_start_cancel_clicked() {
    if (!workflow_->idle()) {
        workflow_->abort();
        return;
    }
    if (manual_mode()) {
        // Entry does not switch detection on in manual mode, but it may still be on if the mode
        // was automatic when the page was entered.
        workflow_->enable_object_detection(false);
        workflow_->start_maual();
    } else {
        workflow_->start_automatic();
    }
}

// Reached only by a choice in the box, since refresh_lenses() fills it with signals blocked. The
// lens is selected before the camera goes to the workflow, so the state queried afterwards
// reflects the new lens. The update then refills the very box that sent this signal, which the
// blocker keeps from coming back here.
void wizard_step_lens_stage_correlation_qt::on_lens_chosen(const QString& name) {
    if (image_area_ == nullptr) return;
    const kvostd::camera::camera_device camera = image_area_->current_camera();
    camera.select_lens(name.toStdString());
    workflow_->camera(camera);
    update_ui(workflow_->state());
}

}  // namespace kelvora::my_ozu::view
