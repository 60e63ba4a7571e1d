/*
 * Builds the program's main window around a session and keeps its pages in step with the top-level
 * workflow. The form's setup lays out the widgets, the constructor makes the wizards and helper
 * windows, and init, called afterwards, wires them to the session and builds the tool bar. Clicks
 * on the calibration, measurement and settings actions only ask the workflow for a change; its new
 * state comes back to update_ui_controls, which sets the actions and calls the slot that swaps the
 * pages. Closing the window or Exit stops the session, and the destructor takes the parts down in
 * a fixed order.
 */
#include "view/my_ozu_main_window_qt.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProcess>
#include <QSizePolicy>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <boost/current_function.hpp>
#include <fmt/format.h>

#include <string>
#include <utility>

#include "application/build_identification.h"
#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/dyeable_progress_bar_qt.h"
#include "kvoqt/ui/widget_message_box_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvoqt/util/log_widget_qt.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "view/main_area_qt.h"
#include "view/panel_setup_qt.h"
#include "view/setup_experiment_qt.h"
#include "view/widget_about_dlg_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_spec_file_list_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* main_window_logger = "my_ozu_main_window_qt";
// Shared with on_log_visible_changed in my_ozu_main_window_hookups.cpp, which looks up the log
// action's texts under the same context; a different name would miss their translations.
constexpr const char* main_window_context = "my_ozu_main_window_qt";

using top_state = application::my_ozu_workflow_common::state;

QString main_window_tr(const char* text) {
    return QCoreApplication::translate(main_window_context, text);
}

void main_window_log(kvostd::util::log_level level, const std::string& text) {
    kvostd::util::log(level, main_window_logger, text);
}

// The dark panel behind the plots' parameter panels.
constexpr const char* main_window_params_bar_style =
    "QWidget#sci_line_edit_saved_qt,\nQWidget#sci_line_edit_auto_icon_qt\n{\n  background-color: transparent;\n}\n\n"
    "QWidget\n{\n  background-color: #232629;\n}\n\nQComboBox\n{\n  background: #31363B;\n}\n\n"
    "QComboBox QAbstractItemView\n{\n    background-color: #464B4F;\n}\n\n"
    "QLineEdit\n{\n   background-color: #31363B;\n   padding: 5px;\n   border-style: solid;\n"
    "   border-radius: 2px;\n   color: #eff0f1;\n}\n\n"
    "QPushButton\n{\n  background-color: #232629;\n  border-width: 0px;\n}\n"
    "QComboBox:hover,\nQPushButton:hover,\nQLineEdit:hover\n{\n  background-color: #464B4F;\n}\n\n"
    "QLabel:disabled\n{\n  color: #6F7376;\n}\n\n"
    "QLineEdit:disabled\n{\n  color: #6F7376;\n  background-color: #232629;\n  border: 1px solid #404346;\n}\n";

constexpr const char* main_window_progress_style =
    "*{\n  border-width: 0px;\n  border-radius: 0px;\n  margin:0;\n  padding:0;\n}\n"
    "QProgressBar::chunk {\n  background-color:rgb(238, 105, 36);\n}";

// exec blocks until the box is dismissed, so the stop that raised the text does not go on behind
// an unread message. The box has no parent and does not rely on the main window.
my_ozu_main_window_qt::exit_message_function default_exit_message() {
    return [](const std::string& text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Exit"), QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
    };
}

// One function for the whole process, made on first use and handed out by reference so that
// set_exit_message can replace it in place. The setter puts the default back when given an empty
// function, so show_exit_message calls it without a test.
my_ozu_main_window_qt::exit_message_function& main_window_exit_message() {
    static my_ozu_main_window_qt::exit_message_function show = default_exit_message();
    return show;
}

my_ozu_main_window_qt::program_path_function& main_window_program_path() {
    static my_ozu_main_window_qt::program_path_function path = [] {
        return QCoreApplication::applicationFilePath();
    };
    return path;
}

// Makes a named layout with neither spacing nor margins, so nested areas sit edge to edge. With an
// owner the layout is installed on that widget; without one it has no parent yet and the caller
// must add it to another layout, which then owns it, as setup does with layout_cam_graphs_ and
// qhbox_layout_status.
template <class Layout>
Layout* main_window_layout(const char* name, QWidget* owner = nullptr) {
    auto* layout = owner != nullptr ? new Layout(owner) : new Layout();
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

// Builds the widget tree from the outside in. The central row holds the parameters bar and the
// content; the content stacks main area, status text and progress line; the main area puts the
// set-up panel left of the pages. The order of the addWidget calls is the order on screen, and
// each widget is made with its Qt parent, which deletes it.
void my_ozu_main_window_form::setup(QMainWindow* window) {
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("my_ozu_main_window_qt"));
    window->resize(986, 703);
    window->setMinimumSize(QSize(10, 10));

    centralwidget_ = new QWidget(window);
    centralwidget_->setObjectName(QStringLiteral("centralwidget_"));
    centralwidget_->setMinimumSize(QSize(100, 100));
    centralwidget_->setLayoutDirection(Qt::LeftToRight);
    centralwidget_layout_ = main_window_layout<QHBoxLayout>("centralwidget_layout_", centralwidget_);

    widget_parameters_bar_ = new kvoqt::ui::widget_params_bar_qt(centralwidget_);
    widget_parameters_bar_->setObjectName(QStringLiteral("widget_parameters_bar_"));
    widget_parameters_bar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    widget_parameters_bar_->setMinimumSize(QSize(0, 0));
    // Only the width is capped, at 450 pixels; the height limit is Qt's largest widget size.
    widget_parameters_bar_->setMaximumSize(QSize(450, 16777215));
    widget_parameters_bar_->setStyleSheet(QString::fromLatin1(main_window_params_bar_style));
    centralwidget_layout_->addWidget(widget_parameters_bar_);

    widget_main_window_content_ = new QWidget(centralwidget_);
    widget_main_window_content_->setObjectName(QStringLiteral("widget_main_window_content_"));
    widget_main_window_content_->setMinimumSize(QSize(100, 100));
    widget_main_window_content_layout_ =
        main_window_layout<QVBoxLayout>("widget_main_window_content_layout_", widget_main_window_content_);

    main_area = new QWidget(widget_main_window_content_);
    main_area->setObjectName(QStringLiteral("main_area"));
    main_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    main_area->setMinimumSize(QSize(50, 50));
    horizontalLayout_2 = main_window_layout<QHBoxLayout>("horizontalLayout_2", main_area);
    panel_setup = new panel_setup_qt(main_area);
    panel_setup->setObjectName(QStringLiteral("panel_setup"));
    panel_setup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Minimum and maximum are both 360, which fixes the panel's width and leaves its height free.
    panel_setup->setMinimumSize(QSize(360, 0));
    panel_setup->setMaximumSize(QSize(360, 16777215));
    horizontalLayout_2->addWidget(panel_setup);
    qwidget_camera_maps_graphs_ = new QWidget(main_area);
    qwidget_camera_maps_graphs_->setObjectName(QStringLiteral("qwidget_camera_maps_graphs_"));
    qwidget_camera_maps_graphs_->setAutoFillBackground(false);
    layout_camera_maps_graphs_ =
        main_window_layout<QVBoxLayout>("layout_camera_maps_graphs_", qwidget_camera_maps_graphs_);
    layout_cam_graphs_ = main_window_layout<QHBoxLayout>("layout_cam_graphs_");
    qwidget_main_area_ = new main_area_qt(qwidget_camera_maps_graphs_);
    qwidget_main_area_->setObjectName(QStringLiteral("qwidget_main_area_"));
    qwidget_main_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    qwidget_main_area_->setMinimumSize(QSize(250, 200));
    layout_cam_graphs_->addWidget(qwidget_main_area_);
    layout_cam_graphs_->setStretch(0, 11);
    layout_camera_maps_graphs_->addLayout(layout_cam_graphs_);
    horizontalLayout_2->addWidget(qwidget_camera_maps_graphs_);
    widget_main_window_content_layout_->addWidget(main_area);

    qhbox_layout_status = main_window_layout<QHBoxLayout>("qhbox_layout_status");
    // Overrides the helper's zero margins for this row; -1 returns the right and bottom ones to
    // Qt's default.
    qhbox_layout_status->setContentsMargins(4, 8, -1, -1);
    qlabel_status_message_ = new QLabel(widget_main_window_content_);
    qlabel_status_message_->setObjectName(QStringLiteral("qlabel_status_message_"));
    qlabel_status_message_->setStyleSheet(QStringLiteral("*{\nfont: 8pt \"Segoe UI\";\npadding: 0;\nmargin: 0;\n}"));
    qhbox_layout_status->addWidget(qlabel_status_message_);
    widget_main_window_content_layout_->addLayout(qhbox_layout_status);

    widget_status_bar = new QWidget(widget_main_window_content_);
    widget_status_bar->setObjectName(QStringLiteral("widget_status_bar"));
    horizontalLayout = main_window_layout<QHBoxLayout>("horizontalLayout", widget_status_bar);
    progress_bar = new kvoqt::ui::dyeable_progress_bar_qt(widget_status_bar);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Equal minimum and maximum heights make the bar a line of one pixel; its text is switched off
    // below, since it could not fit.
    progress_bar->setMinimumSize(QSize(0, 1));
    progress_bar->setMaximumSize(QSize(16777215, 1));
    progress_bar->setStyleSheet(QString::fromLatin1(main_window_progress_style));
    // Tenths of a percent: connect_progress multiplies the incoming percentage by ten, so 42
    // percent is shown as 420 of 1000. Change the two together.
    progress_bar->setMaximum(1000);
    progress_bar->setTextVisible(false);
    progress_bar->setInvertedAppearance(false);
    horizontalLayout->addWidget(progress_bar);
    widget_main_window_content_layout_->addWidget(widget_status_bar);

    centralwidget_layout_->addWidget(widget_main_window_content_);
    window->setCentralWidget(centralwidget_);

    window->setWindowTitle(main_window_tr("My OZU"));
    // Comes last, because it looks up its senders by object name among the children that exist by
    // now.
    QMetaObject::connectSlotsByName(window);
}

// The wizards, the settings page and the image area are made as children of the window; the
// message box, the log and the About dialog start without a parent. The subscriptions and the tool
// bar are left to init, so the window is incomplete until init has run.
my_ozu_main_window_qt::my_ozu_main_window_qt(application::my_ozu_session& session, QWidget* parent)
    : QMainWindow(parent),
      form_(std::make_unique<my_ozu_main_window_form>()),
      image_area_(new widget_image_area_qt(this)),
      workflow_wizard_camera_stage_calibration_(std::make_unique<workflow_wizard_camera_stage_calibration_qt>(this)),
      workflow_wizard_cantilever_calibration_(std::make_unique<workflow_wizard_cantilever_calibration_qt>(this)),
      workflow_wizard_cantilever_calibration_expert_(
          std::make_unique<workflow_wizard_cantilever_calibration_expert_qt>(this)),
      workflow_wizard_spectroscopy_(std::make_unique<workflow_wizard_spectroscopy_qt>(this)),
      setup_experiment_(std::make_unique<setup_experiment_qt>(this)),
      message_box_(std::make_unique<kvoqt::ui::widget_message_box_qt>(nullptr)),
      log_widget_(std::make_unique<kvoqt::util::log_widget_qt>(nullptr)),
      about_dialog_(std::make_unique<widget_about_dlg_qt>(nullptr)),
      session_(session) {
    form_->setup(this);
    form_->widget_parameters_bar_->set_height_reference(form_->centralwidget_);

    // Child widgets that are not explicitly hidden become visible with their parent. These sit in
    // no layout yet and would cover part of the window until a slot puts them on a page.
    image_area_->hide();
    setup_experiment_->hide();
    // Not possible in the initialiser list, as panel_setup exists only after setup. Qt takes a
    // deleted child off its parent's list, so the reset of message_box_ in the destructor is not
    // followed by a second delete.
    message_box_->setParent(form_->panel_setup);
    message_box_->hide();
    workflow_wizard_camera_stage_calibration_->hide();
    workflow_wizard_cantilever_calibration_->hide();
    workflow_wizard_cantilever_calibration_expert_->hide();
    workflow_wizard_spectroscopy_->hide();
    // The first call creates the bar, so hiding it keeps QMainWindow's own status bar away; the
    // form's label and progress line serve instead.
    statusBar()->hide();

    setWindowTitle(QString::fromStdString(session_.experiment_name()));
    form_->qlabel_status_message_->setToolTip(QStringLiteral("Running Version: ") +
                                              QString::fromStdString(application::version()));
}

my_ozu_main_window_qt::~my_ozu_main_window_qt() {
    // First of all: from here on, tasks already queued by repost and the direct callbacks that
    // test the flag do nothing.
    hookups_active_ = false;
    // A log record written while the widgets go must not reach a half
    // destroyed log view.
    log_widget_->disconnect_log_records();
    // The measurement page, which the spectroscopy wizard deletes, may hold
    // the image area that the other wizards still point to; it goes with the
    // window, after them.
    image_area_->setParent(this);
    // setParent returns at once when the window is the parent already, and then hides nothing.
    image_area_->hide();
    // The helpers and wizards go while the form's widgets still exist; the members are reset by
    // hand to fix this order instead of leaving it to the order of declaration.
    about_dialog_.reset();
    log_widget_.reset();
    message_box_.reset();
    setup_experiment_.reset();
    workflow_wizard_spectroscopy_.reset();
    workflow_wizard_cantilever_calibration_expert_.reset();
    workflow_wizard_cantilever_calibration_.reset();
    workflow_wizard_camera_stage_calibration_.reset();
    {
        std::lock_guard lock(connection_lock_);
        connections_.clear();
    }
    form_.reset();
}

// Moving the old function out leaves the static in an unspecified state, so both branches assign
// it at once. An empty path restores the running executable; the return value lets a caller put
// the previous function back.
my_ozu_main_window_qt::program_path_function my_ozu_main_window_qt::set_program_path(program_path_function path) {
    auto previous = std::move(main_window_program_path());
    if (path) {
        main_window_program_path() = std::move(path);
    } else {
        main_window_program_path() = [] { return QCoreApplication::applicationFilePath(); };
    }
    return previous;
}

my_ozu_main_window_qt::exit_message_function my_ozu_main_window_qt::set_exit_message(exit_message_function show) {
    auto previous = std::move(main_window_exit_message());
    main_window_exit_message() = show ? std::move(show) : default_exit_message();
    return previous;
}

void my_ozu_main_window_qt::show_exit_message(const std::string& text) {
    main_window_exit_message()(text);
}

application::my_ozu_workflow& my_ozu_main_window_qt::main_workflow() const {
    return session_.workflow_manager()->main_workflow();
}

// Decides which cantilever wizard is initialised, connected and shown. Those places ask
// separately, so they agree only as long as the user mode stays the same for the life of the
// window.
bool my_ozu_main_window_qt::expert_mode() const {
    return session_.user_mode() == application::session_properties::user_mode::expert;
}

// To be called once: a second call would subscribe again and append the version to the log title
// twice. The hardware set-up reaches the workflow first, since the wizards and actions set up next
// ask the workflow for its state.
void my_ozu_main_window_qt::init() {
    const auto hardware_setup = session_.setup_properties_.hardware_setup_type_.get_value();
    const std::wstring data_folder =
        kvostd::util::utf8_to_wide(kvostd::util::path_to_utf8(session_.application_data_folder()));
    main_workflow().set_hardware_setup(data_folder, static_cast<int>(hardware_setup));
    setup_experiment_setup();
}

void my_ozu_main_window_qt::setup_experiment_setup() {
    // Subscribed before the other steps, so an error sent by one of them already finds the window
    // listening.
    connect_messages();
    // What the start had to tell while no window listened.
    session_.send_start_up_messages();
    connect_progress();
    image_area_->still_image()->init(session_);
    image_area_->video_stream()->init(session_);
    image_area_->file_list()->init(&session_);

    const auto instantiation = session_.setup_properties_.instantiation_type_.get_value();
    image_area_->set_live_views_visible(instantiation == application::my_ozu_session::create_new);

    auto& flags = main_workflow().properties();
    // The subscriptions made below report changes, so the present value of each flag is applied by
    // hand.
    log_widget_->setVisible(flags.log_visible_.get_value());
    log_widget_->setWindowTitle(log_widget_->windowTitle() + QLatin1Char(' ') +
                                QString::fromStdString(application::version()));
    about_dialog_->setVisible(flags.about_visible_.get_value());

    // Before connect_log_and_about, whose log handler writes the text of action_show_log_.
    setup_tool_bar();
    connect_log_and_about();
    // The log may already show from its flag; its action did not exist then.
    on_log_visible_changed(flags.log_visible_.get_value());
    // The wizards are initialised before the state is followed: update_ui_controls calls slots
    // that ask them for their current step and log an error when there is none.
    setup_camera_stage_wizard();
    setup_cantilever_wizard();
    setup_spec_setup();

    main_window_log(kvostd::util::log_level::info, BOOST_CURRENT_FUNCTION);
    setup_experiment_->init(session_);
    connect_workflow_signals();

    // Brings the window to the state the workflow is in already; the signal connected above tells
    // of later changes only. A session in offline_analysis thus lands in slot_prepare_spec.
    update_ui_controls(main_workflow().state());

    if (session_.setup_properties_.hardware_setup_type_.get_value() ==
        application::session_properties::hardware_setup::motor_stage) {
        image_area_->show_overview_camera();
    } else {
        image_area_->show_microscope_camera();
    }
}

void my_ozu_main_window_qt::setup_tool_bar() {
    // Made without a parent; inserting it into the layout gives it one. Index 0 puts it left of
    // the parameters bar, which setup added first.
    tool_bar_ = new QToolBar();
    tool_bar_->setObjectName(QStringLiteral("tool_bar_"));
    tool_bar_->setOrientation(Qt::Vertical);
    tool_bar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tool_bar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    form_->centralwidget_layout_->insertWidget(0, tool_bar_);

    // The actions that stand for a page are checkable; update_ui_controls clears them and the slot
    // for the state marks one, so the mark follows the workflow and not the click alone. A line
    // break in the text splits the label under the icon.
    auto add = [this](const char* icon, const char* text, bool checkable) {
        QAction* action = tool_bar_->addAction(
            QIcon(QStringLiteral(":my_ozu/rc/my_ozu/") + QString::fromLatin1(icon)), main_window_tr(text));
        action->setCheckable(checkable);
        return action;
    };
    auto& workflow = main_workflow();
    action_calibrate_stage_camera_ = add("lens_correlation_28_orange.png", "Calibrate\nStage/Camera", true);
    action_calibrate_stage_camera_->setEnabled(workflow.can_calibrate_camera_stage());
    connect(action_calibrate_stage_camera_, &QAction::triggered, this,
            [this] { main_workflow().calibrate_video_stage(); });
    action_calibrate_cantilever_ = add("cantilever_calibration_28_orange.png", "Calibrate\nCantilever", true);
    action_calibrate_cantilever_->setEnabled(workflow.can_calibrate_cantilever());
    connect(action_calibrate_cantilever_, &QAction::triggered, this,
            [this] { main_workflow().calibrate_cantilever(); });
    action_measurement_ = add("measurement_setup_28_orange.png", "Measurement", true);
    action_measurement_->setEnabled(workflow.can_prepare_spectroscopy());
    connect(action_measurement_, &QAction::triggered, this, [this] { main_workflow().prepare_spectroscopy(); });
    action_experiment_settings_ = add("experiment_settings_28_orange.png", "Experiment\nSettings", true);
    connect(action_experiment_settings_, &QAction::triggered, this,
            [this] { main_workflow().open_experiment_settings(); });

    // Takes up the spare height of the vertical bar and so pushes the actions added after it to
    // the bottom.
    auto* spacer = new QWidget(tool_bar_);
    spacer->setObjectName(QStringLiteral("tool_bar_spacer_"));
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    spacer->setStyleSheet(QStringLiteral("background: solid #31363B;"));
    tool_bar_->addWidget(spacer);

    action_open_ = add("open_file_28_orange.png", "Open", false);
    connect(action_open_, &QAction::triggered, this, &my_ozu_main_window_qt::slot_open_application);
    action_show_log_ = add("logs_28_orange.png", "Show Log", false);
    connect(action_show_log_, &QAction::triggered, this, &my_ozu_main_window_qt::slot_toggle_log);
    action_about_ = add("help_28_orange.png", "About", false);
    connect(action_about_, &QAction::triggered, this, &my_ozu_main_window_qt::slot_toggle_about);
    action_exit_ = add("exit_28_orange.png", "Exit", false);
    connect(action_exit_, &QAction::triggered, this, [this] { stop_session(); });
}

void my_ozu_main_window_qt::setup_camera_stage_wizard() {
    main_window_log(kvostd::util::log_level::info, BOOST_CURRENT_FUNCTION);
    // init comes before the subscription, so step changes during init do not reach
    // show_wizard_step.
    workflow_wizard_camera_stage_calibration_->init(session_, image_area_);
    connect_camera_stage_wizard_step();
}

void my_ozu_main_window_qt::setup_cantilever_wizard() {
    main_window_log(kvostd::util::log_level::info, BOOST_CURRENT_FUNCTION);
    auto& manager = *session_.workflow_manager();
    if (expert_mode()) {
        workflow_wizard_cantilever_calibration_expert_->init(manager.cantilever_calibration(),
                                                             manager.camera_stage_calibration(), image_area_);
    } else {
        workflow_wizard_cantilever_calibration_->init(manager.cantilever_calibration(),
                                                      manager.camera_stage_calibration(), image_area_);
    }
    connect_cantilever_wizard_step();
}

void my_ozu_main_window_qt::setup_spec_setup() {
    main_window_log(kvostd::util::log_level::info, BOOST_CURRENT_FUNCTION);
    workflow_wizard_spectroscopy_->init(session_, image_area_, form_->widget_parameters_bar_);
    connect_spectroscopy_wizard_step();
    // Moves the set-up workflow on only now that the wizard's step signal is connected, so that
    // the resulting step can reach show_wizard_step. In other top-level states the set-up workflow
    // is left where it is.
    if (main_workflow().state() == top_state::offline_analysis)
        session_.workflow_manager()->automated_spectroscopy_setup().goto_setup_spectroscopy();
}

// Runs once near the end of set-up and then for each state change the workflow reports. setChecked
// does not emit triggered, so marking an action here does not ask the workflow for the same step
// again.
void my_ozu_main_window_qt::update_ui_controls(top_state state) {
    main_window_log(kvostd::util::log_level::info,
                    fmt::format("update_ui_controls() state: {}", static_cast<int>(state)));
    for (QAction* action : {action_calibrate_stage_camera_, action_calibrate_cantilever_, action_measurement_,
                            action_experiment_settings_})
        action->setChecked(false);

    auto& workflow = main_workflow();
    const bool can_calibrate_camera_stage = workflow.can_calibrate_camera_stage();
    action_calibrate_stage_camera_->setEnabled(can_calibrate_camera_stage);
    action_calibrate_cantilever_->setEnabled(workflow.can_calibrate_cantilever());
    action_measurement_->setEnabled(workflow.can_prepare_spectroscopy());
    action_experiment_settings_->setEnabled(
        can_calibrate_camera_stage && session_.workflow_manager()->camera_stage_calibration().stage_referenced());

    // The idle and running states of a mode share one page, so a change between them keeps the
    // action checked and shows the current step again.
    switch (state) {
        case top_state::welcome:
            form_->panel_setup->show_welcome();
            form_->qwidget_main_area_->active_widget(nullptr);
            break;
        case top_state::idle_calibrating_camera_stage:
        case top_state::running_calibrating_camera_stage:
            slot_stage_video_calibration();
            break;
        case top_state::idle_calibrating_cantilever:
        case top_state::running_calibrating_cantilever:
            slot_cantilever_calibration();
            break;
        case top_state::idle_spectroscopy:
        case top_state::running_spectroscopy:
        case top_state::offline_analysis:
            slot_prepare_spec();
            break;
        case top_state::idle_experiment_settings:
            slot_setup_experiment();
            break;
        // No page belongs to idle: the last one stays, with none of the four mode actions checked.
        case top_state::idle:
            break;
    }
}

// Null when there is no wizard, no current step, or a step without an information widget. The
// callers differ in what they make of it: slot_stage_video_calibration and slot_prepare_spec log
// an error and keep the pages, slot_cantilever_calibration shows the empty page.
QWidget* my_ozu_main_window_qt::information_widget_of(kvoqt::ui::workflow_wizard_base_qt* wizard) {
    if (wizard == nullptr) return nullptr;
    kvoqt::ui::workflow_wizard_step_qt* step = wizard->current_step();
    return step != nullptr ? step->information_widget() : nullptr;
}

void my_ozu_main_window_qt::slot_stage_video_calibration() {
    main_window_log(kvostd::util::log_level::info, "slot_stage_video_calibration()");
    action_calibrate_stage_camera_->setChecked(true);
    auto* wizard = workflow_wizard_camera_stage_calibration_.get();
    QWidget* page = information_widget_of(wizard);
    if (page == nullptr) {
        main_window_log(kvostd::util::log_level::error, "slot_stage_video_calibration() WE HAVE SOME NULLPTR!");
        return;
    }
    form_->qwidget_main_area_->active_widget(page);
    form_->panel_setup->active_widget(wizard);
}

void my_ozu_main_window_qt::slot_cantilever_calibration() {
    main_window_log(kvostd::util::log_level::info, "slot_cantilever_calibration()");
    action_calibrate_cantilever_->setChecked(true);
    // The wizard that setup_cantilever_wizard initialised; the other one
    // never is.
    kvoqt::ui::workflow_wizard_base_qt* wizard = workflow_wizard_cantilever_calibration_.get();
    // The same object under two types: wizard gives the current step, wizard_widget is what the
    // panel takes. They must be switched together.
    QWidget* wizard_widget = workflow_wizard_cantilever_calibration_.get();
    if (expert_mode()) {
        wizard = workflow_wizard_cantilever_calibration_expert_.get();
        wizard_widget = workflow_wizard_cantilever_calibration_expert_.get();
    }
    // Tests the step and not its widget, because a missing widget is normal here.
    if (wizard->current_step() == nullptr) {
        main_window_log(kvostd::util::log_level::error, "slot_cantilever_calibration() WE HAVE SOME NULLPTR!");
        return;
    }
    // The environment step has no information widget: the empty page then.
    form_->qwidget_main_area_->active_widget(information_widget_of(wizard));
    form_->panel_setup->active_widget(wizard_widget);
}

void my_ozu_main_window_qt::slot_prepare_spec() {
    main_window_log(kvostd::util::log_level::info, "slot_prepare_spec()");
    action_measurement_->setChecked(true);
    action_calibrate_stage_camera_->setChecked(false);
    action_calibrate_cantilever_->setChecked(false);
    main_window_log(kvostd::util::log_level::debug,
                    "slot_prepare_spec() ui->qwidget_main_area_->active_widget(workflow_wizard_spectroscopy_->"
                    "current_step()->information_widget());");
    QWidget* page = information_widget_of(workflow_wizard_spectroscopy_.get());
    // Main area and panel change together or not at all: on a missing page both keep what they
    // show.
    if (form_->qwidget_main_area_ == nullptr || page == nullptr) {
        main_window_log(kvostd::util::log_level::error, "slot_prepare_spec() WE HAVE SOME NULLPTR!");
        return;
    }
    form_->qwidget_main_area_->active_widget(page);
    main_window_log(kvostd::util::log_level::debug,
                    "slot_prepare_spec() ui->panel_setup->active_widget(workflow_wizard_spectroscopy_.get());");
    form_->panel_setup->active_widget(workflow_wizard_spectroscopy_.get());
    main_window_log(kvostd::util::log_level::debug, "slot_prepare_spec() DONE");
}

void my_ozu_main_window_qt::slot_setup_experiment() {
    main_window_log(kvostd::util::log_level::info, "slot_setup_experiment()");
    action_experiment_settings_->setChecked(true);
    // The settings page has no information widget to go with it, so the main area gets the empty
    // page and the panel alone carries the settings.
    form_->qwidget_main_area_->active_widget(nullptr);
    form_->panel_setup->active_widget(setup_experiment_.get());
}

// By default starts a second, independent copy of the program, which lives on when this one ends.
// A failed start is only logged.
void my_ozu_main_window_qt::slot_open_application() {
    const QString program = main_window_program_path()();
    // Quoted, so that the logged command shows where the path ends.
    const QString command = QLatin1Char('"') + program + QLatin1Char('"');
    main_window_log(kvostd::util::log_level::info, "slot_open_application() path: " + command.toStdString());
    main_window_log(kvostd::util::log_level::debug,
                    "slot_open_application() current_dir: " + QDir::currentPath().toStdString());
    // The program as one argument keeps its blanks without any quoting.
    const bool started = QProcess::startDetached(program, {});
    main_window_log(kvostd::util::log_level::debug, fmt::format("slot_open_application() open successful: {}", started));
}

// Leaves the widget alone and asks the workflow; the log view and the action's text follow in
// on_log_visible_changed when the flag changes. The About toggle works the same way.
void my_ozu_main_window_qt::slot_toggle_log() {
    main_window_log(kvostd::util::log_level::info, "slot_toggle_log()");
    auto& workflow = main_workflow();
    if (workflow.properties().log_visible_.get_value()) {
        workflow.hide_log();
    } else {
        workflow.show_log();
    }
}

void my_ozu_main_window_qt::slot_toggle_about() {
    main_window_log(kvostd::util::log_level::info, "slot_toggle_about");
    auto& workflow = main_workflow();
    if (workflow.properties().about_visible_.get_value()) {
        workflow.hide_about();
    } else {
        workflow.show_about();
    }
}

void my_ozu_main_window_qt::closeEvent(QCloseEvent* event) {
    stop_session();
    event->accept();
}

void my_ozu_main_window_qt::stop_session() {
    // The session's messages reach show_error_message before it returns
    // (send_message on the GUI thread), and before it ends the event loop.
    session_stopping_ = true;
    // An exception from stop passes on unchanged, but the flag is put back first, so later errors
    // go to the message box in the window again.
    try {
        session_.stop();
    } catch (...) {
        session_stopping_ = false;
        throw;
    }
    session_stopping_ = false;
}

}  // namespace kelvora::my_ozu::view
