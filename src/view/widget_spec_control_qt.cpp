/*
 * Shows a bar of four buttons that drive a measurement and keeps them in step with two workflows.
 * Clicks go straight from the buttons to the automated workflow, with the top-level workflow asked
 * first whether a start or stop is possible. In the other direction, workflow signals may arrive
 * on another thread, so their slots only post an update to the GUI thread, where update_controls
 * sets the buttons. The bar does nothing until set_workflows has been called, and its destructor
 * cuts the signal connections before its members go.
 */
#include "view/widget_spec_control_qt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSizePolicy>

#include <array>
#include <utility>

#include "application/my_ozu_workflow.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/automated_spec_workflow.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* spec_control_logger = "widget_spec_control_qt";
constexpr const char* spec_control_context = "widget_spec_control_qt";

// Looks the text up under this bar's translation context; without a matching translation Qt
// returns the text unchanged.
QString spec_control_text(const char* text) {
    return QCoreApplication::translate(spec_control_context, text);
}

// Equal minimum and maximum sizes fix the button at 28 x 28, the size of its icon. The icon comes
// from the Qt resources compiled into the program, and the tool tip stays for 750 milliseconds.
QPushButton* spec_control_motor_button(QWidget* parent, const char* name, const char* icon) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(QSize(28, 28));
    button->setMaximumSize(QSize(28, 28));
    button->setToolTipDuration(750);
    button->setStyleSheet(QStringLiteral("QPushButton:focus { background-color: none; }"));
    button->setIcon(QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(icon)));
    button->setIconSize(QSize(28, 28));
    return button;
}
}  // namespace

// Plain pointers to children of the bar, which deletes them as their Qt parent.
struct widget_spec_control_qt::form {
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* pushButton_approach_ = nullptr;
    QPushButton* pushButton_retract_ = nullptr;
    QPushButton* pushButton_spec_start_stop_ = nullptr;
    QPushButton* pushButton_skip_grid_ = nullptr;

    void setup(QWidget* bar) {
        if (bar->objectName().isEmpty()) bar->setObjectName(QStringLiteral("widget_spec_control_qt"));
        bar->resize(291, 73);
        horizontalLayout = new QHBoxLayout(bar);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);

        pushButton_approach_ = spec_control_motor_button(bar, "pushButton_approach_", "arrows_together_28_black.png");
        horizontalLayout->addWidget(pushButton_approach_);
        pushButton_retract_ = spec_control_motor_button(bar, "pushButton_retract_", "arrows_apart_28_black.png");
        horizontalLayout->addWidget(pushButton_retract_);

        pushButton_spec_start_stop_ = new QPushButton(bar);
        pushButton_spec_start_stop_->setObjectName(QStringLiteral("pushButton_spec_start_stop_"));
        pushButton_spec_start_stop_->setIconSize(QSize(32, 32));
        horizontalLayout->addWidget(pushButton_spec_start_stop_);

        pushButton_skip_grid_ = new QPushButton(bar);
        pushButton_skip_grid_->setObjectName(QStringLiteral("pushButton_skip_grid_"));
        // Fixed in both directions, and the motor buttons are capped at 28, so spare width in the
        // bar goes to the start/stop button.
        QSizePolicy fixed(QSizePolicy::Fixed, QSizePolicy::Fixed);
        fixed.setHorizontalStretch(0);
        fixed.setVerticalStretch(0);
        fixed.setHeightForWidth(pushButton_skip_grid_->sizePolicy().hasHeightForWidth());
        pushButton_skip_grid_->setSizePolicy(fixed);
        pushButton_skip_grid_->setMinimumSize(QSize(30, 0));
        horizontalLayout->addWidget(pushButton_skip_grid_);

        bar->setWindowTitle(spec_control_text("Form"));
        pushButton_approach_->setToolTip(spec_control_text("Advance"));
        pushButton_approach_->setText(QString());
        pushButton_retract_->setToolTip(spec_control_text("Retract"));
        pushButton_retract_->setText(QString());
        pushButton_spec_start_stop_->setText(spec_control_text("Start Measurement"));
        pushButton_skip_grid_->setText(spec_control_text("Skip Grid"));
        QMetaObject::connectSlotsByName(bar);
    }

    // update_controls hides, disables and shows the buttons through this list. A button added to
    // the bar must be added here too, with the array's size, or it would stay visible in states
    // where the bar is meant to be empty.
    std::array<QPushButton*, 4> buttons() const {
        return {pushButton_approach_, pushButton_retract_, pushButton_spec_start_stop_, pushButton_skip_grid_};
    }
};

widget_spec_control_qt::widget_spec_control_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

widget_spec_control_qt::~widget_spec_control_qt() {
    // A workflow thread may be inside one of our slots right now: the
    // disconnect waits for it, so no slot touches the bar once it is gone.
    std::lock_guard lock(connections_mutex_);
    // Holding the mutex while waiting cannot block a running slot, because the slots only post an
    // update and do not take this mutex. A slot that called keep would break that.
    for (auto& connection : connections_) connection.disconnect();
    connections_.clear();
}

// Both pointers must be non-null and stay valid as long as clicks or signals can arrive, since the
// slots use them unchecked. They are stored first because connecting already reads the state. Call
// this once: connections are added without dropping earlier ones, so after a second call each
// click would be handled twice.
void widget_spec_control_qt::set_workflows(application::my_ozu_workflow* top_level,
                                           kvostd::workflow::automated_spec_workflow* automated) {
    top_level_ = top_level;
    automated_ = automated;
    connect_workflow_signals();
    connect_buttons();
}

// Stores the connection for the destructor, which is the one place that cuts it.
void widget_spec_control_qt::keep(tolvo::sigslot_connection connection) {
    std::lock_guard lock(connections_mutex_);
    connections_.push_back(std::move(connection));
}

// The signals report changes, so the present state is posted once at the start to bring the bar up
// to date.
void widget_spec_control_qt::connect_workflow_signals() {
    post_update_controls(top_level_->state());
    keep(top_level_->signals_pi().on_spectroscopy_changed.connect(
        [this] { post_update_controls(top_level_->state()); }));
    keep(top_level_->signals_pi().on_state_changed.connect(
        [this](application::my_ozu_workflow_common::state state) { post_update_controls(state); }));
    // The automated workflow's own state does not decide what the bar shows;
    // its change only asks the top-level workflow again.
    keep(automated_->signals_pi().on_state_changed.connect(
        [this](kvostd::workflow::automated_spec_workflow_common::state) {
            post_update_controls(top_level_->state());
        }));
    // Whether Start is offered changes without a change of state, too: the
    // move to a newly placed grid makes the workflow not ready from its
    // request to its end.
    keep(automated_->signals_pi().on_readiness_changed.connect([this] { post_update_controls(top_level_->state()); }));
}

// The bar is the context object of these connections, so Qt drops them when it is destroyed.
void widget_spec_control_qt::connect_buttons() {
    connect(form_->pushButton_spec_start_stop_, &QPushButton::clicked, this, [this] { start_or_stop(); });
    // The motor runs while the button is held. Qt also emits released when the pointer is dragged
    // off a held button, so the motor is told to stop then as well, and pressed again when the
    // pointer comes back.
    connect(form_->pushButton_approach_, &QPushButton::pressed, this, [this] { automated_->start_advance(); });
    connect(form_->pushButton_approach_, &QPushButton::released, this, [this] { automated_->stop_advance(); });
    connect(form_->pushButton_retract_, &QPushButton::pressed, this, [this] { automated_->start_retract(); });
    connect(form_->pushButton_retract_, &QPushButton::released, this, [this] { automated_->stop_retract(); });
    connect(form_->pushButton_skip_grid_, &QPushButton::released, this, [this] { automated_->skip_grid(); });
}

// Goes by what the workflow answers at the moment of the click, not by the button's label, which
// dates from the last posted update.
void widget_spec_control_qt::start_or_stop() {
    if (top_level_->can_start_spectroscopy()) {
        // The result of start is not returned here; a refusal is recognised afterwards, when the
        // workflow is still idle and cannot start.
        automated_->start();
        // The workflow asks the controller again and refuses without a word
        // when the controller has become busy since (the approach motor, say):
        // the operator is told, or the click would simply be lost.
        if (automated_->idle() && !automated_->can_start())
            kvostd::app_framework::send_message(
                kvostd::app_framework::app_messages::instance(),
                kvostd::app_framework::message_base<0>{
                    "The measurement did not start: the instrument is busy. Start it again once it is ready", {}});
    } else if (top_level_->can_stop_spectroscopy()) {
        automated_->abort();
    } else {
        // Reached when the workflow's state has moved on since the button was last enabled, so
        // that neither a start nor a stop is possible any more.
        kvostd::app_framework::send_message(
            kvostd::app_framework::app_messages::instance(),
            kvostd::app_framework::message_base<0>{"Could not start/stop the measurement", {}});
    }
}

// May be called from any thread that is inside a slot, as it touches no widget itself and passes
// the state on by value.
void widget_spec_control_qt::post_update_controls(application::my_ozu_workflow_common::state state) {
    // Made from the bar while it still exists: a caller on a workflow thread
    // runs inside a slot, and the destructor's disconnect waits for it.
    QPointer<widget_spec_control_qt> bar(this);
    // The pointer is checked on the GUI thread, where widgets are also destroyed, so the bar
    // cannot vanish between the check and the call.
    kvostd::util::run_in_ui_thread([bar, state] {
        if (bar) bar->update_controls(state);
    });
}

// GUI thread only. Starts by hiding and disabling the whole row, so nothing carries over from the
// previous state.
void widget_spec_control_qt::update_controls(application::my_ozu_workflow_common::state state) {
    using top_state = application::my_ozu_workflow_common::state;
    for (QPushButton* button : form_->buttons()) {
        button->setEnabled(false);
        button->hide();
    }
    const bool idle = state == top_state::idle_spectroscopy;
    // In any state other than idle or running spectroscopy the bar stays empty.
    if (!idle && state != top_state::running_spectroscopy) return;

    form_->pushButton_spec_start_stop_->setText(spec_control_text(idle ? "Start Measurement" : "Stop Measurement"));
    for (QPushButton* button : form_->buttons()) button->show();
    // Unbound, nothing can be started, stopped or skipped.
    const bool bound = top_level_ != nullptr && automated_ != nullptr;
    if (bound) {
        // The state picks the question and the label, but the answer is fetched now. An idle state
        // thus shows Start Measurement greyed out while the workflow is not ready, and a later
        // readiness change posts another update that enables it.
        form_->pushButton_spec_start_stop_->setEnabled(idle ? top_level_->can_start_spectroscopy()
                                                            : top_level_->can_stop_spectroscopy());
        form_->pushButton_skip_grid_->setEnabled(automated_->can_skip_grid());
    }
    // Moving the motor by hand is offered between measurements; during a running one both buttons
    // stay visible but greyed out.
    form_->pushButton_approach_->setEnabled(idle);
    form_->pushButton_retract_->setEnabled(idle);
}

// Adds nothing but a log entry; the buttons follow the workflow's state, whether or not the bar is
// visible.
void widget_spec_control_qt::showEvent(QShowEvent* event) {
    kvostd::util::log(kvostd::util::log_level::debug, spec_control_logger, "showEvent()");
    QWidget::showEvent(event);
}

void widget_spec_control_qt::hideEvent(QHideEvent* event) {
    kvostd::util::log(kvostd::util::log_level::debug, spec_control_logger, "hideEvent()");
    QWidget::hideEvent(event);
}

}  // namespace kelvora::my_ozu::view
