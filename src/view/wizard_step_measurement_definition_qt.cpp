/*
 * Puts the page together from Qt widgets and ties it to the session: the list box and the name
 * field supply names for requests, and the session's reports come back to refill the list or set
 * the message line. The constructor builds the widgets; init then fills the list, subscribes and
 * connects the buttons, and until it has run Next, Back and Cancel answer false. A request does
 * not touch the list itself, so what is listed follows the reports. Their handlers hold a QPointer
 * to the page and test it on the GUI thread before they use a widget.
 */
#include "view/wizard_step_measurement_definition_qt.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <stdexcept>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"

namespace kelvora::my_ozu::view {
namespace {

// Translation context of the form's fixed texts. Qt looks a text up by context and source string
// together, so a changed context loses the translations. It is also the page's default object name
// and its name in the log.
constexpr const char* definition_form_context = "wizard_step_measurement_definition_qt";
// Texts set while the page runs.
constexpr const char* definition_step_context = "kelvora::my_ozu::view::wizard_step_measurement_definition_qt";
constexpr int definition_popup_width = 600;

QString definition_form_text(const char* text) {
    return QCoreApplication::translate(definition_form_context, text);
}

QString definition_step_text(const char* text) {
    return QCoreApplication::translate(definition_step_context, text);
}

// The parent owns the widget, so callers keep a plain pointer and must not delete it.
template <class Widget>
Widget* definition_child(QWidget* parent, const char* name) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Returns two things: the frame, owned by parent, and through layout the box layout installed on
// it, which the frame owns.
QFrame* definition_frame(QWidget* parent, const char* name, QVBoxLayout*& layout, const char* layout_name) {
    auto* frame = definition_child<QFrame>(parent, name);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    layout = new QVBoxLayout(frame);
    layout->setObjectName(QString::fromLatin1(layout_name));
    return frame;
}

}  // namespace

// Plain pointers to the page's widgets and layouts. Qt's parent chain owns them, so destroying a
// form deletes no widget; it only ends the page's access to them.
struct wizard_step_measurement_definition_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label_5 = nullptr;
    QFrame* frame_availables_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label_3 = nullptr;
    QComboBox* comboBox_available_measurements_ = nullptr;
    QLabel* label_4 = nullptr;
    QPushButton* pushButton_set_to_current_ = nullptr;
    QFrame* frame_new = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* label = nullptr;
    QLineEdit* lineEdit_new_name_ = nullptr;
    QPushButton* pushButton_add_new_ = nullptr;
    QLabel* label_message_ = nullptr;

    // The addWidget calls run in page order from top to bottom: hint, list group, new-name group,
    // message. Call it once per page, because a widget takes only one layout.
    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QString::fromLatin1(definition_form_context));
        page->resize(280, 422);
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        label_5 = definition_child<QLabel>(page, "label_5");
        label_5->setWordWrap(true);
        verticalLayout->addWidget(label_5);

        frame_availables_ = definition_frame(page, "frame_availables_", verticalLayout_2, "verticalLayout_2");
        label_3 = definition_child<QLabel>(frame_availables_, "label_3");
        verticalLayout_2->addWidget(label_3);
        comboBox_available_measurements_ =
            definition_child<QComboBox>(frame_availables_, "comboBox_available_measurements_");
        // The box asks for the width of its contents, so a fill can change its size when the
        // layout next runs; eventFilter then widens the popup if needed.
        comboBox_available_measurements_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        verticalLayout_2->addWidget(comboBox_available_measurements_);
        label_4 = definition_child<QLabel>(frame_availables_, "label_4");
        verticalLayout_2->addWidget(label_4);
        pushButton_set_to_current_ = definition_child<QPushButton>(frame_availables_, "pushButton_set_to_current_");
        verticalLayout_2->addWidget(pushButton_set_to_current_);
        verticalLayout->addWidget(frame_availables_);

        frame_new = definition_frame(page, "frame_new", verticalLayout_3, "verticalLayout_3");
        label_2 = definition_child<QLabel>(frame_new, "label_2");
        verticalLayout_3->addWidget(label_2);
        label = definition_child<QLabel>(frame_new, "label");
        verticalLayout_3->addWidget(label);
        lineEdit_new_name_ = definition_child<QLineEdit>(frame_new, "lineEdit_new_name_");
        verticalLayout_3->addWidget(lineEdit_new_name_);
        pushButton_add_new_ = definition_child<QPushButton>(frame_new, "pushButton_add_new_");
        verticalLayout_3->addWidget(pushButton_add_new_);
        verticalLayout->addWidget(frame_new);

        label_message_ = definition_child<QLabel>(page, "label_message_");
        label_message_->setWordWrap(true);
        verticalLayout->addWidget(label_message_);
        retranslate(page);
    }

    // Also empties the message line, so a call after a session report would wipe that report. Text
    // typed into the name field survives, as only the placeholder is set.
    void retranslate(QWidget* page) {
        page->setWindowTitle(definition_form_text("Form"));
        label_5->setText(definition_form_text(
            "Please define a new measurement if you want to execute another independent set of force curve maps."));
        label_3->setText(definition_form_text("Available Measurements"));
        label_4->setText(QString());
        pushButton_set_to_current_->setText(definition_form_text("Set to Current"));
        label_2->setText(definition_form_text("Add New Measurement"));
        label->setText(QString());
        lineEdit_new_name_->setPlaceholderText(definition_form_text("New Measurement Name"));
        pushButton_add_new_->setText(definition_form_text("Add New"));
        label_message_->setText(QString());
    }
};

wizard_step_measurement_definition_qt::wizard_step_measurement_definition_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    // The parent may delete this widget first; the QPointer is then null and the delete in the
    // destructor does nothing.
    information_ = new QWidget(parent);
    // Long names widen the list beyond the box; the fill sets how far.
    popup_ = new QListView();
    popup_->setMinimumWidth(definition_popup_width);
    popup_->setMaximumWidth(definition_popup_width);
    popup_->setResizeMode(QListView::Fixed);
    popup_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    popup_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    form_->comboBox_available_measurements_->setView(popup_);
    // The box may be laid out, and grow, after a fill.
    form_->comboBox_available_measurements_->installEventFilter(this);
}

// Only raises the minimum. With the popup at 320, a box growing to 400 lifts it to 400; a box
// shrinking to 250 leaves it at 400 until the next fill starts again from the box width.
bool wizard_step_measurement_definition_qt::eventFilter(QObject* watched, QEvent* event) {
    if (form_ && popup_ != nullptr && watched == form_->comboBox_available_measurements_ &&
        event->type() == QEvent::Resize) {
        const int box_width = form_->comboBox_available_measurements_->width();
        if (popup_->minimumWidth() < box_width) popup_->setMinimumWidth(box_width);
    }
    return QWidget::eventFilter(watched, event);
}

wizard_step_measurement_definition_qt::~wizard_step_measurement_definition_qt() {
    // No workflow or session report reaches the page from here on; what was
    // handed to the GUI thread finds the page gone.
    connections_.clear();
    // Done while form_ still gives access to the box. The box itself lives on until the QWidget
    // base deletes its children.
    form_->comboBox_available_measurements_->removeEventFilter(this);
    // Made with the page's parent, which may be none.
    delete information_.data();
    form_.reset();
}

void wizard_step_measurement_definition_qt::init(application::my_ozu_session& session) {
    kvoqt::ui::log_operation(definition_form_context, "init");
    // Checked before session_ is stored, so a failed init leaves the page uninitialised and the
    // wizard's calls still answer false.
    if (session.workflow_manager() == nullptr)
        throw std::logic_error("wizard_step_measurement_definition_qt::init: the session has no workflows yet");
    session_ = &session;
    populate();
    connect(form_->pushButton_set_to_current_, &QPushButton::clicked, this, [this] { on_set_to_current(); });
    connect(form_->pushButton_add_new_, &QPushButton::clicked, this, [this] { on_add_new(); });
}

// Without a session no workflow is touched and the answer is false. Otherwise the answer is true
// once the workflow has been told, as in do_on_back and do_on_cancel.
bool wizard_step_measurement_definition_qt::do_on_next() {
    if (session_ == nullptr) return false;
    session_->workflow_manager()->automated_spectroscopy_setup().next();
    return true;
}

bool wizard_step_measurement_definition_qt::do_on_back() {
    if (session_ == nullptr) return false;
    session_->workflow_manager()->automated_spectroscopy_setup().back();
    return true;
}

bool wizard_step_measurement_definition_qt::do_on_cancel() {
    if (session_ == nullptr) return false;
    session_->workflow_manager()->automated_spectroscopy_setup().abort();
    return true;
}

const std::string& wizard_step_measurement_definition_qt::do_title() const {
    static const std::string title = "Measurement Definition";
    return title;
}

// Reads the present list and state directly, then subscribes for later changes. It must run once
// only: fill_list appends, so a second call would double the items as well as the subscriptions.
void wizard_step_measurement_definition_qt::populate() {
    using top_state = application::my_ozu_workflow_common::state;
    fill_list(false);
    form_->lineEdit_new_name_->setText(definition_step_text("New Measurement"));
    auto& main_workflow = session_->workflow_manager()->main_workflow();
    enable_adding(main_workflow.state() != top_state::offline_analysis);

    const QPointer<wizard_step_measurement_definition_qt> self(this);
    connections_.add(main_workflow.signals_pi().on_state_changed.connect([self](top_state state) {
        kvostd::util::run_in_ui_thread([self, state] {
            if (!self) return;
            self->enable_adding(state != top_state::offline_analysis);
            self->changed_.emit();
        });
    }));
    // The session reports on the thread of the operation; the page's own
    // requests come from the GUI thread, where the hand-off runs at once.
    connections_.add(session_->connect_measurements_changed([self] {
        kvostd::util::run_in_ui_thread([self] {
            if (self) self->refresh();
        });
    }));
    // The message is a reference to the reporter's string, so the task carries its own copy. It
    // serves as the source text of a translation; where none is found, Qt returns it unchanged.
    connections_.add(session_->connect_current_measurement_changed([self](const std::string& message) {
        kvostd::util::run_in_ui_thread([self, message] {
            if (!self) return;
            self->form_->label_message_->setText(definition_step_text(message.c_str()));
            self->changed_.emit();
        });
    }));
}

// Clears first because fill_list only appends. That also drops the selection, so a name picked but
// not yet set to current gives way to the session's current one.
void wizard_step_measurement_definition_qt::refresh() {
    form_->comboBox_available_measurements_->clear();
    fill_list(true);
    changed_.emit();
}

void wizard_step_measurement_definition_qt::fill_list(bool repaint) {
    QComboBox* box = form_->comboBox_available_measurements_;
    // Never narrower than the box, and wide enough for the longest name.
    popup_->setMinimumWidth(box->width());
    const QFontMetrics metrics(font());
    for (const std::string& name : session_->measurement_names()) {
        const QString text = QString::fromStdString(name);
        const int width = metrics.horizontalAdvance(text);
        // With a box 200 wide and names measuring 150 and 320, the minimum starts at 200, stays
        // there for the first name and becomes 320 for the second.
        if (width > popup_->minimumWidth()) popup_->setMinimumWidth(width);
        box->addItem(QIcon(), text, QString::fromUtf8(name.data(), static_cast<int>(name.size())));
        if (repaint) popup_->viewport()->update();
    }
    // A name no item has (none is current) keeps the first item.
    box->setCurrentText(QString::fromStdString(session_->current_measurement_name()));
}

void wizard_step_measurement_definition_qt::enable_adding(bool enabled) {
    form_->lineEdit_new_name_->setEnabled(enabled);
    form_->pushButton_add_new_->setEnabled(enabled);
}

// The name comes from the item's data, stored by fill_list. With an empty list the data is invalid
// and the name empty; it is still passed on, since the decision is the session's.
void wizard_step_measurement_definition_qt::on_set_to_current() {
    const QString name = form_->comboBox_available_measurements_->currentData().toString();
    session_->load_measurement(name.toStdString());
    changed_.emit();
}

// The new name enters the list only through refresh, when the session reports that its
// measurements changed.
void wizard_step_measurement_definition_qt::on_add_new() {
    session_->create_measurement(form_->lineEdit_new_name_->text().toStdString());
    changed_.emit();
}

}  // namespace kelvora::my_ozu::view
