/*
 * Builds and runs the wizard page on which a camera's lens is chosen and a distortion correction
 * is calibrated for it. The form holds the controls; init wires them to the page, the image area
 * and the calibration workflow, and has to run before the controls do anything. Lists and buttons
 * are filled from the camera, its current lens and the workflow, which hold the real state. When a
 * run ends, on_state_changed either stores and applies the result or puts back what was applied
 * before. Reports that may come from other threads are handed to the GUI thread first.
 */
#include "view/wizard_step_lens_correction_qt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "kvoqt/ui/log_operation.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/message_base.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "view/widget_image_area_qt.h"

namespace kelvora::my_ozu::view {
namespace {

// Serves as log name, translation context and object name at once. With another value,
// translations filed under this context are no longer found and the source texts appear instead.
constexpr const char* lens_step_context = "wizard_step_lens_correction_qt";
// store_result gives this name to a result without a typed one, and on_save_new_correction refuses
// it as a real name, so both must use the same constant. It does not pass through lens_step_text,
// so the comparison holds in each language.
constexpr const char* lens_step_unsaved_name = "New Configuration(not saved)";

QString lens_step_text(const char* text) {
    return QCoreApplication::translate(lens_step_context, text);
}

// Hands back two objects: the row as return value and its layout through the reference, which is
// set before the caller adds controls. The row has a parent but no place yet; the caller still has
// to add it to the layout of its group.
QWidget* lens_step_row(QWidget* parent, const char* name, QHBoxLayout*& layout, const char* layout_name) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    layout = new QHBoxLayout(row);
    layout->setObjectName(QString::fromLatin1(layout_name));
    return row;
}

QLabel* lens_step_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton* lens_step_button(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QComboBox* lens_step_combo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setMinimumSize(QSize(220, 0));
    // 16777215 is Qt's default maximum for a widget's size, so only the width is bounded, between
    // 220 and 230 pixels, and the height stays free.
    combo->setMaximumSize(QSize(230, 16777215));
    return combo;
}

QLineEdit* lens_step_line_edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMinimumSize(QSize(220, 0));
    edit->setMaximumSize(QSize(220, 16777215));
    return edit;
}

// Takes the spare width at the end of a row and so keeps the controls on the left. The layout that
// receives the item becomes its owner, so each row needs a new one.
QSpacerItem* lens_step_row_end() {
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The first item of the list whose name is `name`; end() when none is.
template <class List>
auto lens_step_first_named(List& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.name == name; });
}

}  // namespace

// Plain pointers to the controls, all null until setup has run. The widgets belong to the page
// through Qt's parent chain, not to this struct: deleting the struct frees none of them, and
// deleting the page's children leaves the pointers dangling.
struct wizard_step_lens_correction_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* qlabel_step_description_ = nullptr;
    QLabel* qlabel_step_description_correction_ = nullptr;

    QWidget* widget_lens_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_lens_selection_ = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label_lense_ = nullptr;
    QComboBox* combo_box_available_lenses_ = nullptr;
    QWidget* widget_lens_actions_ = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* button_open_new_lens_ = nullptr;
    QPushButton* button_open_remove_lense_ = nullptr;
    // Panel with the name field, Save and Abort. It trades places with the action row: New shows
    // the panel and hides the row, and close_panels does the reverse.
    QWidget* widget_new_lens_ = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* widget_new_lens_input = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_lense_1 = nullptr;
    QLineEdit* qline_edit_new_lens_name_ = nullptr;
    QWidget* widget_lens_add_actions_ = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QPushButton* button_new_lens_ = nullptr;
    QPushButton* button_new_lense_abort_ = nullptr;

    QWidget* widget_lens_correction_ = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QLabel* qlabel_result_titel_configurations_ = nullptr;
    QWidget* widget_correction_selection_ = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLabel* label_lense_8 = nullptr;
    // Lists the corrections of the current lens, not of the camera, so it has to be filled again
    // whenever another lens becomes current.
    QComboBox* combo_box_available_corections_ = nullptr;
    QWidget* widget_correction_active_ = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QLabel* label_lense_3 = nullptr;
    QCheckBox* qcheck_box_corection_active_ = nullptr;
    QWidget* widget_correction_actions_ = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QPushButton* button_open_new_correction_ = nullptr;
    QPushButton* button_open_remove_correction_ = nullptr;
    QWidget* widget_new_correction_ = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QWidget* widget_new_correction_input_ = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* label_lense_4 = nullptr;
    QLineEdit* qline_edit_new_correction_name_ = nullptr;
    QWidget* widget_new_lens_input_3 = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QLabel* label_lense_6 = nullptr;
    // One button for two actions: on_start_stop decides by the workflow's state at the click, and
    // refresh_buttons sets the text to match that state.
    QPushButton* qpush_button_start_stop_ = nullptr;
    QWidget* widget_lens_add_actions_1 = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QPushButton* button_save_new_correction_ = nullptr;
    QPushButton* button_new_correction_abort_ = nullptr;

    // Runs once, from the page's constructor. The outer layout is made first because both group
    // methods add their group to it, and retranslate comes last because it writes to controls of
    // both groups without null checks.
    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QString::fromLatin1(lens_step_context));
        page->setMinimumSize(QSize(0, 500));
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setSpacing(12);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        qlabel_step_description_ = lens_step_label(page, "qlabel_step_description_");
        qlabel_step_description_->setWordWrap(true);
        verticalLayout->addWidget(qlabel_step_description_);

        qlabel_step_description_correction_ = lens_step_label(page, "qlabel_step_description_correction_");
        qlabel_step_description_correction_->setMinimumSize(QSize(0, 100));
        qlabel_step_description_correction_->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        qlabel_step_description_correction_->setWordWrap(true);
        verticalLayout->addWidget(qlabel_step_description_correction_);

        setup_lens_group(page);
        setup_correction_group(page);
        // Takes the spare height below the groups, so they stay at the top of a tall page instead
        // of spreading over it.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        retranslate(page);
    }

    // Stacks the selection row, the action row and the new-lens panel. Row and panel are both in
    // the layout from the start; swapping them needs only show and hide, since a hidden widget
    // takes no room in a Qt layout.
    void setup_lens_group(QWidget* page) {
        widget_lens_ = new QWidget(page);
        widget_lens_->setObjectName(QStringLiteral("widget_lens_"));
        widget_lens_->setMinimumSize(QSize(0, 200));
        verticalLayout_2 = new QVBoxLayout(widget_lens_);
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 5, 0, 0);

        widget_lens_selection_ =
            lens_step_row(widget_lens_, "widget_lens_selection_", horizontalLayout, "horizontalLayout");
        label_lense_ = lens_step_label(widget_lens_selection_, "label_lense_");
        horizontalLayout->addWidget(label_lense_);
        combo_box_available_lenses_ = lens_step_combo(widget_lens_selection_, "combo_box_available_lenses_");
        horizontalLayout->addWidget(combo_box_available_lenses_);
        horizontalLayout->addItem(lens_step_row_end());
        verticalLayout_2->addWidget(widget_lens_selection_);

        widget_lens_actions_ =
            lens_step_row(widget_lens_, "widget_lens_actions_", horizontalLayout_2, "horizontalLayout_2");
        button_open_new_lens_ = lens_step_button(widget_lens_actions_, "button_open_new_lens_");
        horizontalLayout_2->addWidget(button_open_new_lens_);
        button_open_remove_lense_ = lens_step_button(widget_lens_actions_, "button_open_remove_lense_");
        horizontalLayout_2->addWidget(button_open_remove_lense_);
        horizontalLayout_2->addItem(lens_step_row_end());
        verticalLayout_2->addWidget(widget_lens_actions_);

        widget_new_lens_ = new QWidget(widget_lens_);
        widget_new_lens_->setObjectName(QStringLiteral("widget_new_lens_"));
        verticalLayout_3 = new QVBoxLayout(widget_new_lens_);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        widget_new_lens_input =
            lens_step_row(widget_new_lens_, "widget_new_lens_input", horizontalLayout_3, "horizontalLayout_3");
        label_lense_1 = lens_step_label(widget_new_lens_input, "label_lense_1");
        horizontalLayout_3->addWidget(label_lense_1);
        qline_edit_new_lens_name_ = lens_step_line_edit(widget_new_lens_input, "qline_edit_new_lens_name_");
        horizontalLayout_3->addWidget(qline_edit_new_lens_name_);
        horizontalLayout_3->addItem(lens_step_row_end());
        verticalLayout_3->addWidget(widget_new_lens_input);
        widget_lens_add_actions_ =
            lens_step_row(widget_new_lens_, "widget_lens_add_actions_", horizontalLayout_4, "horizontalLayout_4");
        button_new_lens_ = lens_step_button(widget_lens_add_actions_, "button_new_lens_");
        horizontalLayout_4->addWidget(button_new_lens_);
        button_new_lense_abort_ = lens_step_button(widget_lens_add_actions_, "button_new_lense_abort_");
        horizontalLayout_4->addWidget(button_new_lense_abort_);
        horizontalLayout_4->addItem(lens_step_row_end());
        verticalLayout_3->addWidget(widget_lens_add_actions_);
        verticalLayout_2->addWidget(widget_new_lens_);
        // Uses up what the rows leave of the group's height, which is at least 200 pixels even
        // while the new-lens panel is hidden.
        verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        verticalLayout->addWidget(widget_lens_);
    }

    // Same pattern as the lens group, with an extra row for the check box. It adds itself to the
    // outer layout last, so the order of the two calls in setup is the order of the groups on the
    // page.
    void setup_correction_group(QWidget* page) {
        widget_lens_correction_ = new QWidget(page);
        widget_lens_correction_->setObjectName(QStringLiteral("widget_lens_correction_"));
        widget_lens_correction_->setMinimumSize(QSize(0, 200));
        verticalLayout_4 = new QVBoxLayout(widget_lens_correction_);
        verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));

        qlabel_result_titel_configurations_ =
            lens_step_label(widget_lens_correction_, "qlabel_result_titel_configurations_");
        verticalLayout_4->addWidget(qlabel_result_titel_configurations_);

        widget_correction_selection_ = lens_step_row(widget_lens_correction_, "widget_correction_selection_",
                                                     horizontalLayout_5, "horizontalLayout_5");
        label_lense_8 = lens_step_label(widget_correction_selection_, "label_lense_8");
        horizontalLayout_5->addWidget(label_lense_8);
        combo_box_available_corections_ =
            lens_step_combo(widget_correction_selection_, "combo_box_available_corections_");
        horizontalLayout_5->addWidget(combo_box_available_corections_);
        horizontalLayout_5->addItem(lens_step_row_end());
        verticalLayout_4->addWidget(widget_correction_selection_);

        widget_correction_active_ = lens_step_row(widget_lens_correction_, "widget_correction_active_",
                                                  horizontalLayout_6, "horizontalLayout_6");
        label_lense_3 = lens_step_label(widget_correction_active_, "label_lense_3");
        horizontalLayout_6->addWidget(label_lense_3);
        qcheck_box_corection_active_ = new QCheckBox(widget_correction_active_);
        qcheck_box_corection_active_->setObjectName(QStringLiteral("qcheck_box_corection_active_"));
        horizontalLayout_6->addWidget(qcheck_box_corection_active_);
        horizontalLayout_6->addItem(lens_step_row_end());
        verticalLayout_4->addWidget(widget_correction_active_);

        widget_correction_actions_ = lens_step_row(widget_lens_correction_, "widget_correction_actions_",
                                                   horizontalLayout_7, "horizontalLayout_7");
        button_open_new_correction_ = lens_step_button(widget_correction_actions_, "button_open_new_correction_");
        horizontalLayout_7->addWidget(button_open_new_correction_);
        button_open_remove_correction_ = lens_step_button(widget_correction_actions_, "button_open_remove_correction_");
        horizontalLayout_7->addWidget(button_open_remove_correction_);
        horizontalLayout_7->addItem(lens_step_row_end());
        verticalLayout_4->addWidget(widget_correction_actions_);

        // Three rows make up this panel: the name field, the start and stop button, and Save with
        // Abort. The name can therefore be typed before or after the run; store_result picks up
        // what is there when the run ends.
        widget_new_correction_ = new QWidget(widget_lens_correction_);
        widget_new_correction_->setObjectName(QStringLiteral("widget_new_correction_"));
        verticalLayout_5 = new QVBoxLayout(widget_new_correction_);
        verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
        widget_new_correction_input_ = lens_step_row(widget_new_correction_, "widget_new_correction_input_",
                                                     horizontalLayout_8, "horizontalLayout_8");
        label_lense_4 = lens_step_label(widget_new_correction_input_, "label_lense_4");
        horizontalLayout_8->addWidget(label_lense_4);
        qline_edit_new_correction_name_ =
            lens_step_line_edit(widget_new_correction_input_, "qline_edit_new_correction_name_");
        horizontalLayout_8->addWidget(qline_edit_new_correction_name_);
        horizontalLayout_8->addItem(lens_step_row_end());
        verticalLayout_5->addWidget(widget_new_correction_input_);
        widget_new_lens_input_3 =
            lens_step_row(widget_new_correction_, "widget_new_lens_input_3", horizontalLayout_9, "horizontalLayout_9");
        label_lense_6 = lens_step_label(widget_new_lens_input_3, "label_lense_6");
        horizontalLayout_9->addWidget(label_lense_6);
        qpush_button_start_stop_ = lens_step_button(widget_new_lens_input_3, "qpush_button_start_stop_");
        horizontalLayout_9->addWidget(qpush_button_start_stop_);
        horizontalLayout_9->addItem(lens_step_row_end());
        verticalLayout_5->addWidget(widget_new_lens_input_3);
        widget_lens_add_actions_1 = lens_step_row(widget_new_correction_, "widget_lens_add_actions_1",
                                                  horizontalLayout_10, "horizontalLayout_10");
        button_save_new_correction_ = lens_step_button(widget_lens_add_actions_1, "button_save_new_correction_");
        horizontalLayout_10->addWidget(button_save_new_correction_);
        button_new_correction_abort_ = lens_step_button(widget_lens_add_actions_1, "button_new_correction_abort_");
        horizontalLayout_10->addWidget(button_new_correction_abort_);
        horizontalLayout_10->addItem(lens_step_row_end());
        verticalLayout_5->addWidget(widget_lens_add_actions_1);
        verticalLayout_4->addWidget(widget_new_correction_);

        verticalLayout->addWidget(widget_lens_correction_);
    }

    // Writes every fixed text of the page. The start button gets a neutral text here which init
    // and refresh_buttons replace, so a later call would have to be followed by refresh_buttons to
    // show the right action again.
    void retranslate(QWidget* page) {
        page->setWindowTitle(lens_step_text("Form"));
        // The adjacent literals join into one source string that is also the key of the
        // translation. After any change to it the translation is not found until the translation
        // files carry the same text.
        qlabel_step_description_->setText(
            lens_step_text("<html><head/><body><p>Depending on the hardware setup, one or more lenses can be "
                           "used.<br/>Create for each physical lens an a lens with an appropiate "
                           "name.</p></body></html>"));
        qlabel_step_description_correction_->setText(
            lens_step_text("<html><head/><body><p>For each lens select a configuration or run the lens correction "
                           "procedure. You can save it as a new configuration.<br/>The lens correction eliminates "
                           "distortions caused by the lens.</p></body></html>"));
        label_lense_->setText(lens_step_text("Selected"));
        button_open_new_lens_->setText(lens_step_text("New"));
        button_open_remove_lense_->setText(lens_step_text("Remove"));
        label_lense_1->setText(lens_step_text("New"));
        button_new_lens_->setText(lens_step_text("Save"));
        button_new_lense_abort_->setText(lens_step_text("Abort"));
        qlabel_result_titel_configurations_->setText(lens_step_text("Lens Correction"));
        label_lense_8->setText(lens_step_text("Selected"));
        label_lense_3->setText(lens_step_text("Active"));
        // The box needs no text of its own, because label_lense_3 in front of it carries the word.
        qcheck_box_corection_active_->setText(QString());
        button_open_new_correction_->setText(lens_step_text("New"));
        button_open_remove_correction_->setText(lens_step_text("Remove"));
        label_lense_4->setText(lens_step_text("New"));
        label_lense_6->setText(QString());
        qpush_button_start_stop_->setText(lens_step_text("Start/Stop"));
        button_save_new_correction_->setText(lens_step_text("Save"));
        button_new_correction_abort_->setText(lens_step_text("Abort"));
    }

    // The widgets that only the idle workflow leaves enabled.
    std::vector<QWidget*> idle_only() const {
        // Two buttons are left out on purpose of their own rules: the start button has to work
        // during a run in order to stop it, and saving a correction depends on calibrated(), not
        // on idle().
        return {button_open_new_correction_,  button_open_remove_correction_,
                button_new_correction_abort_, button_new_lens_,
                button_open_new_lens_,        button_open_remove_lense_,
                button_new_lense_abort_,      qcheck_box_corection_active_};
    }

    // Back to the action rows: both new-item panels closed.
    void close_panels(QWidget* actions) const {
        // Shows only the row passed in, so each caller names the action row of its own group.
        actions->show();
        widget_new_lens_->hide();
        widget_new_correction_->hide();
    }
};

// Only builds the controls. Until init has run nothing is connected and workflow_ is null;
// do_on_next then refuses to leave, while do_on_cancel allows it.
wizard_step_lens_correction_qt::wizard_step_lens_correction_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

wizard_step_lens_correction_qt::~wizard_step_lens_correction_qt() {
    // No camera or workflow report reaches the page from here on; a report
    // being delivered right now is waited for, and what it handed to the GUI
    // thread finds the page gone.
    lens_subscription_.disconnect();
    state_subscription_.disconnect();
    connections_.clear();
    // The form goes while the page is whole, with nothing of it wired to the
    // page any more: a control that signals on its way out changes nothing.
    if (image_area_ != nullptr) disconnect(image_area_, nullptr, this, nullptr);
    // The lambdas were connected with the page as their context object, so cutting all links from
    // a child to the page removes them too. The search goes through all levels, because the
    // buttons sit several widgets deep.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
    // Deleting a layout leaves the widgets it arranged alive, so they follow in the next step.
    // Only direct children are listed there: each deletes its own children, and a list of all
    // levels would delete the nested ones twice.
    delete layout();
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    form_.reset();
}

// Meant for one call: a second would connect each control again, and a single click on the start
// button would then run on_start_stop twice. The pointers are stored before the first refresh_all,
// which reads the camera and the workflow through them.
void wizard_step_lens_correction_qt::init(kvostd::workflow::lens_correction_workflow& workflow,
                                          widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(lens_step_context, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    connect_lens_group();
    connect_correction_group();
    // The lists show the camera of the image area, so a change there makes the page read camera,
    // lens and corrections afresh.
    if (image_area_ != nullptr)
        connect(image_area_, &widget_image_area_qt::widget_changed, this, [this] { refresh_all(); });
    form_->qpush_button_start_stop_->setText(lens_step_text("Start"));
    connect(form_->qpush_button_start_stop_, &QPushButton::clicked, this, [this] { on_start_stop(); });
    refresh_all();
    // The state comes with the processing of the workflow's events: on the
    // GUI thread for the page's own start and abort, otherwise on one of the
    // workflow's threads.
    const QPointer<wizard_step_lens_correction_qt> self(this);
    state_subscription_ = workflow.signals_pi().on_state_changed.connect([self](workflow_state state) {
        // The guarded pointer is tested inside the call on the GUI thread, where the page is also
        // destroyed. A test on the workflow's thread could be out of date by the time the call
        // runs.
        kvostd::util::run_in_ui_thread([self, state] {
            if (self) self->on_state_changed(state);
        });
    });
}

void wizard_step_lens_correction_qt::connect_lens_group() {
    // setup leaves the panel visible, so it is closed here before the page is first used.
    form_->widget_new_lens_->hide();
    connect(form_->combo_box_available_lenses_, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { on_lens_chosen(name); });
    // Opening one new-item panel closes the other, here and in connect_correction_group, so at
    // most one of them is open.
    connect(form_->button_open_new_lens_, &QPushButton::clicked, this, [this] {
        form_->widget_new_lens_->show();
        form_->widget_new_correction_->hide();
        form_->widget_lens_actions_->hide();
    });
    connect(form_->button_new_lense_abort_, &QPushButton::clicked, this,
            [this] { form_->close_panels(form_->widget_lens_actions_); });
    connect(form_->button_new_lens_, &QPushButton::clicked, this, [this] { on_save_new_lens(); });
    connect(form_->button_open_remove_lense_, &QPushButton::clicked, this, [this] { on_remove_lens(); });
}

void wizard_step_lens_correction_qt::connect_correction_group() {
    form_->widget_new_correction_->hide();
    connect(form_->button_open_new_correction_, &QPushButton::clicked, this, [this] {
        form_->widget_new_correction_->show();
        form_->widget_new_lens_->hide();
        form_->widget_correction_actions_->hide();
    });
    connect(form_->button_new_correction_abort_, &QPushButton::clicked, this, [this] { on_abort_new_correction(); });
    connect(form_->button_save_new_correction_, &QPushButton::clicked, this, [this] { on_save_new_correction(); });
    connect(form_->button_open_remove_correction_, &QPushButton::clicked, this, [this] { on_remove_correction(); });
    connect(form_->combo_box_available_corections_, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { on_correction_chosen(name); });
    // Listens to clicked, not toggled: refresh_buttons calls setChecked, which emits no clicked,
    // so showing the lens's state is not taken for a choice of the operator's.
    connect(form_->qcheck_box_corection_active_, &QCheckBox::clicked, this,
            [this](bool checked) { on_correction_switched(checked); });
}

// Forgets a result of an earlier visit without touching the lens: the correction stays there, but
// Next no longer asks about it and Abort no longer removes it.
void wizard_step_lens_correction_qt::do_on_entry() {
    kvoqt::ui::log_operation(lens_step_context, "do_on_entry");
    result_pending_ = false;
    result_confirmed_ = false;
    refresh_all();
}

// Leaves only with an idle workflow. Example: a run has just stored a result, so pending is true
// and confirmed is false; the first Next sends the question and returns false. If the answer is
// true, confirmed is set, and the next press of Next returns true. The answer itself does not move
// the wizard on.
bool wizard_step_lens_correction_qt::do_on_next() {
    kvoqt::ui::log_operation(lens_step_context, "do_on_next");
    if (workflow_ == nullptr || !workflow_->idle()) return false;
    if (!result_pending_ || result_confirmed_) return true;
    // The operator's answer comes later, on the GUI thread; the page may be
    // gone by then.
    const QPointer<wizard_step_lens_correction_qt> self(this);
    kvostd::app_framework::send_message(
        kvostd::app_framework::app_messages::instance(),
        kvostd::app_framework::message_base<1>{"Current Camera Lens is not saved", [self](bool leave_unsaved) {
                                                   if (self) self->result_confirmed_ = leave_unsaved;
                                               }});
    return false;
}

bool wizard_step_lens_correction_qt::do_on_back() {
    kvoqt::ui::log_operation(lens_step_context, "do_on_back");
    return true;
}

bool wizard_step_lens_correction_qt::do_on_cancel() {
    kvoqt::ui::log_operation(lens_step_context, "do_on_cancel");
    if (workflow_ == nullptr) return true;
    // A running calibration is ended and the page stays; an idle workflow
    // ignores the abort.
    const bool was_running = workflow_->running();
    // The state had to be read before this call, because the run may already have ended when abort
    // returns, and the page would then be left instead of kept.
    workflow_->abort();
    return !was_running;
}

QWidget* wizard_step_lens_correction_qt::do_information_widget() {
    return image_area_;
}

// Returned by reference, so the string has to outlive the call; the static one does.
const std::string& wizard_step_lens_correction_qt::do_title() const {
    static const std::string title = "Camera Lens Setup";
    return title;
}

// Read afresh at each use, so a change of camera in the image area is seen at once. Without an
// image area a default-constructed camera is returned, which spares the callers a null check.
// Callers change lenses through the returned value, so it has to act on the camera itself.
kvostd::camera::camera_device wizard_step_lens_correction_qt::current_camera() const {
    return image_area_ != nullptr ? image_area_->current_camera() : kvostd::camera::camera_device{};
}

kvostd::camera::camera_lens wizard_step_lens_correction_qt::current_lens() const {
    return current_camera().current_lens();
}

// Fills the page from the current camera, lens and workflow state; nothing is taken from what the
// controls showed before.
void wizard_step_lens_correction_qt::refresh_all() {
    refresh_lens_list();
    refresh_correction_list();
    refresh_buttons();
    form_->widget_lens_correction_->hide();
    form_->qlabel_step_description_correction_->hide();
}

void wizard_step_lens_correction_qt::refresh_lens_list() {
    QComboBox* combo = form_->combo_box_available_lenses_;
    // Filling the box is no choice of the operator's.
    const QSignalBlocker quiet(combo);
    // Unblocked, this refill would change the camera. With lenses A and B and B current, adding A
    // to the empty box makes A its current text, on_lens_chosen would select A in the camera, and
    // the current lens read below would be A instead of B.
    combo->clear();
    const kvostd::camera::camera_device camera = current_camera();
    for (const auto& lens : camera.lenses()) {
        const QString name = QString::fromStdString(lens.name());
        combo->addItem(name, name);
    }
    // A list with no or one entry leaves nothing to choose, so the box is usable from two entries
    // on.
    const bool choice = combo->count() >= 2;
    combo->setEnabled(choice);
    form_->button_open_remove_lense_->setEnabled(choice);
    // Selects the entry with this text. The box is not editable, so a name that is not in the list
    // leaves the first entry selected.
    combo->setCurrentText(QString::fromStdString(camera.current_lens().name()));
    // The camera's own lens changes (another lens chosen, one added or
    // removed) refill both lists; the previous camera's subscription ends.
    const QPointer<wizard_step_lens_correction_qt> self(this);
    lens_subscription_ = camera.connect_lens_changed([self] {
        kvostd::util::run_in_ui_thread([self] {
            if (!self) return;
            self->refresh_lens_list();
            self->refresh_correction_list();
        });
    });
}

void wizard_step_lens_correction_qt::refresh_correction_list() {
    QComboBox* combo = form_->combo_box_available_corections_;
    // Needed for the same reason as in refresh_lens_list: filling the box would otherwise reach
    // on_correction_chosen and select the first correction in the lens before the current one is
    // read.
    const QSignalBlocker quiet(combo);
    combo->clear();
    const kvostd::camera::camera_lens lens = current_lens();
    for (const auto& correction : lens.corrections()) {
        const QString name = QString::fromStdString(correction.name);
        combo->addItem(name, name);
    }
    const bool choice = combo->count() >= 2;
    combo->setEnabled(choice);
    form_->button_open_remove_correction_->setEnabled(choice);
    // The lens decides which correction is current; the box only follows it. An unlisted name
    // changes nothing in the box.
    combo->setCurrentText(QString::fromStdString(lens.current_correction().name));
}

// Derives the check box, the buttons and the wizard's navigation from the lens and the workflow.
// The check box comes before the null check because it needs only the lens.
void wizard_step_lens_correction_qt::refresh_buttons() {
    form_->qcheck_box_corection_active_->setChecked(current_lens().correction_enabled());
    if (workflow_ == nullptr) return;
    form_->button_save_new_correction_->setEnabled(workflow_->calibrated());
    const bool idle = workflow_->idle();
    for (QWidget* control : form_->idle_only()) control->setEnabled(idle);

    // All three start disabled and are then released by state. Running: Cancel only, which ends
    // the run. Idle: Next, Back and Cancel. Neither of the two: all stay disabled, so a new
    // workflow state locks the navigation unless a branch is added for it.
    set_next_button_state(disabled);
    set_back_button_state(disabled);
    set_cancel_button_state(disabled);
    if (workflow_->running()) {
        form_->qpush_button_start_stop_->setText(lens_step_text("Stop"));
        set_cancel_button_state(enabled);
    } else if (idle) {
        form_->qpush_button_start_stop_->setText(lens_step_text("Start"));
        set_next_button_state(enabled);
        set_back_button_state(enabled);
        set_cancel_button_state(enabled);
    }
    // While the distortion is calculated nothing can be pressed, and the
    // button keeps its text.
}

// Runs on the GUI thread, through the hand-off set up in init. Since that is also where workflow_
// is set, no null check is needed.
void wizard_step_lens_correction_qt::on_state_changed(workflow_state state) {
    // The workflow reports idle once per run, after its outcome.
    if (state == workflow_state::idle) {
        // A calibrated run is stored. An aborted or failed one is undone, but only if it was
        // started from this page, because only on_start_stop fills the values that
        // restore_applied_before uses. A second idle report for the same calibrated run would add
        // its result to the lens twice.
        if (workflow_->calibrated())
            store_result();
        else if (calibration_started_)
            restore_applied_before();
        calibration_started_ = false;
    }
    refresh_all();
    // Comes last, so whoever listens finds the button states already updated.
    changed_.emit();
}

// Puts the result into the lens and applies it at once, before it has been saved under a name. A
// typed name is trimmed, so "  Wide " becomes "Wide"; a blank one gives the unsaved name. The
// result counts as pending either way, typed name or not.
void wizard_step_lens_correction_qt::store_result() {
    const QString typed = form_->qline_edit_new_correction_name_->text().trimmed();
    const std::string name = typed.isEmpty() ? std::string(lens_step_unsaved_name) : typed.toStdString();
    result_pending_ = true;
    kvostd::camera::camera_lens lens = current_lens();
    // A copy is kept in the page because saving and aborting later find the correction in the lens
    // again by its uid.
    pending_correction_ = lens.new_correction(workflow_->properties().result);
    pending_correction_.name = name;
    // Its uid is new, so the lens appends it.
    lens.update_correction(pending_correction_);
    // The order matters: the lens can only select a correction it already holds, and it switches
    // on only with a computed one active, so adding, selecting and switching on follow each other.
    lens.select_correction(pending_correction_);
    lens.correction_enabled(true);
}

// Goes back to the correction and the switch position that on_start_stop recorded. Example: X was
// active and on; if X is still in the lens it is selected and switched on, and if X was removed
// the uids differ and the lens is switched off. If X was active but off, it is selected and stays
// off.
void wizard_step_lens_correction_qt::restore_applied_before() {
    kvostd::camera::camera_lens lens = current_lens();
    lens.select_correction(applied_before_.uid);
    // A correction removed since is not brought back: then nothing is applied.
    const bool found = lens.current_correction().uid == applied_before_.uid;
    lens.correction_enabled(found && applied_before_enabled_);
}

void wizard_step_lens_correction_qt::on_lens_chosen(const QString& name) {
    {
        // Changes to the box during the selection are not reported as another choice. The blocker
        // inside refresh_lens_list restores the state it found, so the box stays blocked until
        // this scope ends.
        const QSignalBlocker quiet(form_->combo_box_available_lenses_);
        current_camera().select_lens(name.toStdString());
    }
    // Updates the check box and the buttons for the new lens; the two lists are refilled by the
    // camera's lens report.
    refresh_buttons();
}

// Creates a lens, adds it to the camera and makes it current. The panel closes whether or not a
// lens was added, and the field keeps its text.
void wizard_step_lens_correction_qt::on_save_new_lens() {
    const std::string name = form_->qline_edit_new_lens_name_->text().trimmed().toStdString();
    const kvostd::camera::camera_device camera = current_camera();
    const auto lenses = camera.lenses();
    // Names are compared exactly after trimming: " 10x " clashes with "10x", but "Wide" and "wide"
    // count as two names. Lists and removal find a lens by its name, so two equal names could not
    // be told apart.
    const bool taken = std::any_of(lenses.begin(), lenses.end(),
                                   [&](const kvostd::camera::camera_lens& lens) { return lens.name() == name; });
    // An empty or used name is dropped without a word.
    if (!name.empty() && !taken) {
        kvostd::camera::camera_lens lens = kvostd::camera::lens::create(name, camera.category());
        lens.correction_enabled(false);
        // Added before it is selected, so the selection refers to a lens the camera already has.
        camera.add_lens(lens);
        camera.select_lens(lens);
        refresh_all();
    }
    form_->close_panels(form_->widget_lens_actions_);
}

// Identifies the lens by the text in the box, as the box holds names and no lens objects. If no
// lens has that name any more, nothing is removed.
void wizard_step_lens_correction_qt::on_remove_lens() {
    const std::string name = form_->combo_box_available_lenses_->currentText().toStdString();
    const kvostd::camera::camera_device camera = current_camera();
    // Kept in a local variable so that both ends of the search belong to the same list, and so
    // that the iterator does not depend on a further call of lenses().
    const auto lenses = camera.lenses();
    const auto found = std::find_if(lenses.begin(), lenses.end(),
                                    [&](const kvostd::camera::camera_lens& lens) { return lens.name() == name; });
    if (found != lenses.end()) camera.remove_lens(*found);
    refresh_buttons();
}

// Takes the pending correction out of the lens, using the copy that store_result kept. With
// nothing pending it only closes the panels and leaves the lens alone.
void wizard_step_lens_correction_qt::on_abort_new_correction() {
    if (result_pending_) {
        kvostd::camera::camera_lens lens = current_lens();
        lens.remove_correction(pending_correction_);
        // The lens keeps applying a removed active correction; unless the
        // operator chose another one meanwhile, what it applied before the
        // calibration takes its place.
        if (lens.current_correction().uid == pending_correction_.uid) restore_applied_before();
        // Cleared after the comparison above, which still needs the uid of the pending correction.
        result_pending_ = false;
        pending_correction_ = {};
    }
    form_->close_panels(form_->widget_correction_actions_);
}

// Gives the stored result its final name. The correction itself has been in the lens since the run
// ended, so only the name changes here.
void wizard_step_lens_correction_qt::on_save_new_correction() {
    const QString typed = form_->qline_edit_new_correction_name_->text().trimmed();
    // Blank input and the unsaved name are both refused: the message is sent, the panel stays open
    // and the result stays unconfirmed by this click.
    if (!typed.isEmpty() && typed != QString::fromLatin1(lens_step_unsaved_name)) {
        pending_correction_.name = typed.toStdString();
        kvostd::camera::camera_lens lens = current_lens();
        // Updating the active correction switches it off; a rename changes
        // nothing the lens applies, so it stays switched as it was.
        const bool applied = lens.current_correction().uid == pending_correction_.uid && lens.correction_enabled();
        // The same uid: the stored result is renamed in place.
        lens.update_correction(pending_correction_);
        if (applied) lens.correction_enabled(true);
        // From here on Next leaves the page without asking about an unsaved result.
        result_confirmed_ = true;
        form_->close_panels(form_->widget_correction_actions_);
    } else {
        kvostd::app_framework::send_message(
            kvostd::app_framework::app_messages::instance(),
            kvostd::app_framework::message_base<0>{"Lens Correction Name Missing.", {}});
    }
    refresh_all();
}

// Removes the correction shown in the box from the lens first and from the box second, so the lens
// no longer holds it when the box moves to another entry.
void wizard_step_lens_correction_qt::on_remove_correction() {
    QComboBox* combo = form_->combo_box_available_corections_;
    kvostd::camera::camera_lens lens = current_lens();
    auto corrections = lens.corrections();
    const auto found = lens_step_first_named(corrections, combo->currentText().toStdString());
    if (found != corrections.end()) lens.remove_correction(*found);
    // The box is not blocked here. If the removal moves it to another entry, currentTextChanged
    // reaches on_correction_chosen, which selects that correction in the lens.
    combo->removeItem(combo->currentIndex());
    refresh_buttons();
    form_->widget_new_lens_->hide();
    form_->widget_new_correction_->hide();
}

// Called for a choice in the box and for the move after a removal. A text that matches no
// correction, such as the empty text of an emptied box, leaves the lens as it is.
void wizard_step_lens_correction_qt::on_correction_chosen(const QString& name) {
    kvostd::camera::camera_lens lens = current_lens();
    auto corrections = lens.corrections();
    const auto found = lens_step_first_named(corrections, name.toStdString());
    if (found != corrections.end()) lens.select_correction(*found);
}

void wizard_step_lens_correction_qt::on_correction_switched(bool checked) {
    // The lens switches on only with a computed correction active.
    current_lens().correction_enabled(checked);
    // Sets the check box to what the lens accepted: if it refuses to switch on, the tick just made
    // disappears again.
    refresh_buttons();
}

// Starts from idle and aborts while running. While the distortion is calculated the workflow is
// neither, and a click does nothing.
void wizard_step_lens_correction_qt::on_start_stop() {
    if (workflow_->idle()) {
        const kvostd::camera::camera_lens lens = current_lens();
        // Recorded before the start, because a finished run replaces the active correction. This
        // is whatever is active at the moment: if an earlier result is still selected, undoing the
        // second run returns to that result.
        applied_before_ = lens.current_correction();
        applied_before_enabled_ = lens.correction_enabled();
        // A camera without lens correction is refused with an exception that
        // the application's event handler reports; nothing was started then.
        calibration_started_ = true;
        // The flag has to be set by now, since state reports can be processed during start itself
        // and on_state_changed reads it. If start throws, it is cleared again, so that a later
        // idle report does not restore anything for a run that never began.
        try {
            workflow_->start(current_camera());
        } catch (...) {
            calibration_started_ = false;
            throw;
        }
    } else if (workflow_->running()) {
        workflow_->abort();
    }
}

}  // namespace kelvora::my_ozu::view
