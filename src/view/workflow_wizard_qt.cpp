/*
 * Draws the common frame of a wizard and keeps it in line with the current step: title, step bar,
 * description, page area and navigation row. The nested form builds the widgets once, and the
 * constructor ties its buttons and the base class's signals to them. On a switch the base calls
 * do_show_step, which swaps the page while the base still holds the old step; later changes arrive
 * as signals and end in refresh_buttons. entering_step_ marks the time between the two. Widget
 * updates caused by signals are posted to the UI thread.
 */
#include "view/workflow_wizard_qt.h"

#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "kvoqt/ui/elided_label_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "view/widget_wizard_step_button_qt.h"

namespace kelvora::my_ozu::view {
namespace {

// Translations are looked up under this context for derived wizards too, so their titles and
// descriptions belong in the catalogue under this name, not under their own class names.
constexpr const char* wizard_frame_context = "workflow_wizard_qt";

constexpr const char* wizard_title_style =
    "*{\nfont-size: 20pt;\ncolor: rgb(238, 105, 36);\nmargin: 0;\nmargin-bottom: 10;\n}";
constexpr const char* wizard_line_style =
    "* {\n\tbackground-color: rgb(238, 105, 36);\n\tborder-width: 0;\n   height: 2px;\n}";
constexpr const char* wizard_step_info_style = "*{font: 16 \"Segoe UI Light\";}";

// When no translation is found, Qt returns the source text, so untranslated titles and
// descriptions still show.
QString wizard_frame_text(const char* text) {
    return QCoreApplication::translate(wizard_frame_context, text);
}

// A null family keeps the application's default font family and changes just the size.
QFont wizard_frame_font(const char* family, int point_size) {
    QFont font;
    if (family != nullptr) font.setFamily(QString::fromLatin1(family));
    font.setPointSize(point_size);
    return font;
}

QFrame* wizard_frame_line(QWidget* parent, const char* name) {
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    // 16777215 is Qt's own maximum widget size, so the width is unlimited while the height is
    // capped at one pixel.
    line->setMaximumSize(QSize(16777215, 1));
    line->setStyleSheet(QString::fromLatin1(wizard_line_style));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* wizard_frame_counter_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(wizard_frame_font(nullptr, 12));
    return label;
}

QPushButton* wizard_frame_button(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    // The minimum width keeps the buttons equally wide for short texts such as "Back"; a longer
    // translation can still widen them.
    button->setMinimumSize(QSize(80, 0));
    button->setFont(wizard_frame_font("MS Shell Dlg 2", 8));
    return button;
}

}  // namespace

// Holds plain pointers to widgets and layouts that Qt owns through the parent tree below the
// wizard. Destroying the form frees the pointers, not the widgets. The field names double as
// object names, so renaming a field means changing its string as well.
struct workflow_wizard_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    kvoqt::ui::elided_label_qt* qlabel_wizard_title_ = nullptr;
    QFrame* qline_below_title_ = nullptr;
    QWidget* qwidget_step_access_frame_ = nullptr;
    QHBoxLayout* qlayout_step_access_frame_ = nullptr;
    QWidget* qwidget_step_access_ = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QWidget* qwidget_step_info_ = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    kvoqt::ui::elided_label_qt* qlabel_step_title_ = nullptr;
    QWidget* horizontalWidget = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* qlabel_step_current_idx_ = nullptr;
    QLabel* qlabel_step_seperator_ = nullptr;
    QLabel* qlabel_step_max_ = nullptr;
    QWidget* qwidget_step_description_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* qlabel_step_description_ = nullptr;
    QWidget* qwidget_content_ = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* qwidget_wizard_controls_ = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QFrame* qline_above_buttons_ = nullptr;
    QWidget* qwidget_wizard_controls_inner_ = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QPushButton* qpush_button_cancel_ = nullptr;
    QPushButton* qpush_button_previous_ = nullptr;
    QPushButton* qpush_button_next_ = nullptr;

    // Call once per wizard, since a widget takes just one top-level layout. verticalLayout is
    // created first because the three setup helpers append to it, and the order of the calls is
    // the order from top to bottom on screen.
    void setup(QWidget* wizard) {
        // A name already set on the wizard is kept.
        if (wizard->objectName().isEmpty()) wizard->setObjectName(QStringLiteral("workflow_wizard_qt"));
        wizard->resize(355, 570);
        wizard->setFont(wizard_frame_font(nullptr, 12));
        verticalLayout = new QVBoxLayout(wizard);
        verticalLayout->setSpacing(0);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(4, 4, 4, 0);

        qlabel_wizard_title_ = new kvoqt::ui::elided_label_qt(wizard);
        qlabel_wizard_title_->setObjectName(QStringLiteral("qlabel_wizard_title_"));
        qlabel_wizard_title_->setMinimumSize(QSize(250, 0));
        qlabel_wizard_title_->setMaximumSize(QSize(350, 16777215));
        qlabel_wizard_title_->setFont(wizard_frame_font("Segoe UI Light", 20));
        qlabel_wizard_title_->setStyleSheet(QString::fromLatin1(wizard_title_style));
        verticalLayout->addWidget(qlabel_wizard_title_);

        qline_below_title_ = wizard_frame_line(wizard, "qline_below_title_");
        verticalLayout->addWidget(qline_below_title_);

        setup_step_bar(wizard);
        setup_step_info(wizard);

        qwidget_step_description_ = new QWidget(wizard);
        qwidget_step_description_->setObjectName(QStringLiteral("qwidget_step_description_"));
        verticalLayout_2 = new QVBoxLayout(qwidget_step_description_);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        qlabel_step_description_ = new QLabel(qwidget_step_description_);
        qlabel_step_description_->setObjectName(QStringLiteral("qlabel_step_description_"));
        QFont description_font = wizard_frame_font("MS Shell Dlg 2", 8);
        description_font.setKerning(true);
        qlabel_step_description_->setFont(description_font);
        // Lets long descriptions, and those with line breaks, grow downwards instead of widening
        // the wizard.
        qlabel_step_description_->setWordWrap(true);
        verticalLayout_2->addWidget(qlabel_step_description_);
        verticalLayout->addWidget(qwidget_step_description_);

        // The area for the step's own page. do_show_step puts one page at a time into
        // verticalLayout_3, and the margin of 9 separates it from the description above.
        qwidget_content_ = new QWidget(wizard);
        qwidget_content_->setObjectName(QStringLiteral("qwidget_content_"));
        verticalLayout_3 = new QVBoxLayout(qwidget_content_);
        verticalLayout_3->setSpacing(0);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        verticalLayout_3->setContentsMargins(0, 9, 0, 0);
        verticalLayout->addWidget(qwidget_content_);

        // Takes up spare height, so the navigation row stays at the bottom when a page is short.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        setup_controls(wizard);

        wizard->setWindowTitle(wizard_frame_text("Form"));
        // These texts are placeholders. The constructor replaces the wizard title, a step count
        // signal the "32", and do_show_step the step title, the "23" and the description.
        qlabel_wizard_title_->set_text(wizard_frame_text("Wizard Title"));
        qlabel_step_title_->set_text(wizard_frame_text("Wizard step title"));
        qlabel_step_current_idx_->setText(wizard_frame_text("23"));
        qlabel_step_seperator_->setText(wizard_frame_text("/"));
        qlabel_step_max_->setText(wizard_frame_text("32"));
        qlabel_step_description_->setText(wizard_frame_text("TextLabel"));
        qpush_button_cancel_->setText(wizard_frame_text("Cancel"));
        qpush_button_previous_->setText(wizard_frame_text("Back"));
        qpush_button_next_->setText(wizard_frame_text("Next"));
        // Qt matches slots by the children's object names, so this has to follow the creation and
        // naming of the children.
        QMetaObject::connectSlotsByName(wizard);
    }

    // Builds an empty bar; do_on_step_added fills it. Two nested widgets are used: the inner one
    // holds the buttons, the outer one adds the margins and the spacer, and both are shown or
    // hidden together later.
    void setup_step_bar(QWidget* wizard) {
        qwidget_step_access_frame_ = new QWidget(wizard);
        qwidget_step_access_frame_->setObjectName(QStringLiteral("qwidget_step_access_frame_"));
        qlayout_step_access_frame_ = new QHBoxLayout(qwidget_step_access_frame_);
        qlayout_step_access_frame_->setObjectName(QStringLiteral("qlayout_step_access_frame_"));
        qlayout_step_access_frame_->setContentsMargins(4, 9, 6, 6);
        qwidget_step_access_ = new QWidget(qwidget_step_access_frame_);
        qwidget_step_access_->setObjectName(QStringLiteral("qwidget_step_access_"));
        horizontalLayout_2 = new QHBoxLayout(qwidget_step_access_);
        horizontalLayout_2->setSpacing(8);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
        qlayout_step_access_frame_->addWidget(qwidget_step_access_);
        // Absorbs the spare width, so the step buttons stay together on the left.
        qlayout_step_access_frame_->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout->addWidget(qwidget_step_access_frame_);
    }

    // The style sheet is set on this container, so it also reaches the title and counter labels
    // inside it.
    void setup_step_info(QWidget* wizard) {
        qwidget_step_info_ = new QWidget(wizard);
        qwidget_step_info_->setObjectName(QStringLiteral("qwidget_step_info_"));
        qwidget_step_info_->setStyleSheet(QString::fromLatin1(wizard_step_info_style));
        horizontalLayout = new QHBoxLayout(qwidget_step_info_);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        qlabel_step_title_ = new kvoqt::ui::elided_label_qt(qwidget_step_info_);
        qlabel_step_title_->setObjectName(QStringLiteral("qlabel_step_title_"));
        qlabel_step_title_->setFont(wizard_frame_font("Segoe UI Light", 16));
        horizontalLayout->addWidget(qlabel_step_title_);
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        horizontalWidget = new QWidget(qwidget_step_info_);
        horizontalWidget->setObjectName(QStringLiteral("horizontalWidget"));
        horizontalWidget->setEnabled(false);
        // The step counter is kept in the form but not shown. Hidden here,
        // not by a style sheet: "visible" is no property a sheet may set.
        horizontalWidget->hide();
        horizontalLayout_3 = new QHBoxLayout(horizontalWidget);
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        qlabel_step_current_idx_ = wizard_frame_counter_label(horizontalWidget, "qlabel_step_current_idx_");
        horizontalLayout_3->addWidget(qlabel_step_current_idx_);
        qlabel_step_seperator_ = wizard_frame_counter_label(horizontalWidget, "qlabel_step_seperator_");
        horizontalLayout_3->addWidget(qlabel_step_seperator_);
        qlabel_step_max_ = wizard_frame_counter_label(horizontalWidget, "qlabel_step_max_");
        horizontalLayout_3->addWidget(qlabel_step_max_);
        horizontalLayout->addWidget(horizontalWidget);
        verticalLayout->addWidget(qwidget_step_info_);
    }

    // The outer widget is capped at 40 pixels and the inner row asks for at least 35, so the
    // spacer and the line above the buttons share what little is left.
    void setup_controls(QWidget* wizard) {
        qwidget_wizard_controls_ = new QWidget(wizard);
        qwidget_wizard_controls_->setObjectName(QStringLiteral("qwidget_wizard_controls_"));
        qwidget_wizard_controls_->setMaximumSize(QSize(16777215, 40));
        verticalLayout_4 = new QVBoxLayout(qwidget_wizard_controls_);
        verticalLayout_4->setSpacing(0);
        verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
        verticalLayout_4->setContentsMargins(0, 0, 0, 0);
        verticalLayout_4->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        qline_above_buttons_ = wizard_frame_line(qwidget_wizard_controls_, "qline_above_buttons_");
        verticalLayout_4->addWidget(qline_above_buttons_);

        qwidget_wizard_controls_inner_ = new QWidget(qwidget_wizard_controls_);
        qwidget_wizard_controls_inner_->setObjectName(QStringLiteral("qwidget_wizard_controls_inner_"));
        qwidget_wizard_controls_inner_->setMinimumSize(QSize(0, 35));
        horizontalLayout_4 = new QHBoxLayout(qwidget_wizard_controls_inner_);
        horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
        horizontalLayout_4->setContentsMargins(0, 8, 0, 0);
        qpush_button_cancel_ = wizard_frame_button(qwidget_wizard_controls_inner_, "qpush_button_cancel_");
        horizontalLayout_4->addWidget(qpush_button_cancel_);
        // Cancel and Back stay a fixed 6 pixels apart, while the expanding spacer after Back
        // pushes Next to the right edge.
        horizontalLayout_4->addItem(new QSpacerItem(6, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
        qpush_button_previous_ = wizard_frame_button(qwidget_wizard_controls_inner_, "qpush_button_previous_");
        horizontalLayout_4->addWidget(qpush_button_previous_);
        horizontalLayout_4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        qpush_button_next_ = wizard_frame_button(qwidget_wizard_controls_inner_, "qpush_button_next_");
        horizontalLayout_4->addWidget(qpush_button_next_);
        verticalLayout_4->addWidget(qwidget_wizard_controls_inner_);
        verticalLayout->addWidget(qwidget_wizard_controls_);
    }
};

// The form is set up before a signal is connected, since the handlers below use its widgets. The
// QWidget base is built first and can therefore serve as the parent.
workflow_wizard_qt::workflow_wizard_qt(const std::string& name, QWidget* parent)
    : QWidget(parent), kvoqt::ui::workflow_wizard_base_qt(name), form_(std::make_unique<form>()) {
    form_->setup(this);
    form_->qlabel_wizard_title_->set_text(wizard_frame_text(name.c_str()));
    // The three buttons just forward to the base class, which decides whether and where to move.
    connect(form_->qpush_button_next_, &QPushButton::clicked, this, [this] { go_next(); });
    connect(form_->qpush_button_previous_, &QPushButton::clicked, this, [this] { go_back(); });
    connect(form_->qpush_button_cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connections_.add(step_count_changed_signal().connect([this](std::uint64_t count) {
        // Widgets may be touched on the GUI thread alone, so the update is posted. The count is
        // captured by value, so the label shows the number that was reported even if this runs
        // later.
        post_to_ui_thread([this, count] { form_->qlabel_step_max_->setText(QString::number(count)); });
    }));
    connections_.add(current_step_changed_signal().connect([this] {
        post_to_ui_thread([this] {
            // The base holds the entered step now.
            entering_step_ = nullptr;
            refresh_buttons();
        });
    }));
    // Covers changes that do not switch the step, such as a page enabling its Next button.
    connections_.add(wizard_changed_signal().connect([this] { post_to_ui_thread([this] { refresh_buttons(); }); }));
}

workflow_wizard_qt::~workflow_wizard_qt() {
    // Cut first, because the handlers use form_ and the step buttons, which go next.
    connections_.clear();
    // Deleting a child widget also takes it out of its parent, so Qt does not delete it again. The
    // list still holds the buttons of removed steps, so they go here too. The cantilever wizards
    // own their steps as members, which are gone by the time this base destructor runs, so nothing
    // here may use a step.
    for (widget_wizard_step_button_qt* button : step_buttons_) delete button;
    step_buttons_.clear();
    // Frees the struct of pointers; the widgets themselves go with the QWidget base.
    form_.reset();
}

void workflow_wizard_qt::update_buttons(kvoqt::ui::workflow_wizard_step_qt* step) {
    // A wizard without steps has no current step to pass, so null is an accepted argument.
    if (step == nullptr) return;
    // The step's own place, not the base's current one: during a switch the
    // base still holds the step that is being left.
    const bool first = index_of(step) == 0;
    // The step's wishes are applied even when the bar replaces the navigation row. The whole row
    // is hidden then, so they have no visible effect.
    form_->qpush_button_next_->setEnabled(step->next_button_enabled());
    form_->qpush_button_next_->setVisible(step->next_button_visible());
    form_->qpush_button_previous_->setEnabled(step->back_button_enabled());
    // On the first step Back and Cancel stay hidden whatever the step asks for. On the second,
    // with index 1, the step's own setting counts.
    form_->qpush_button_previous_->setVisible(step->back_button_visible() && !first);
    form_->qpush_button_cancel_->setEnabled(step->cancel_button_enabled());
    form_->qpush_button_cancel_->setVisible(step->cancel_button_visible() && !first);
    // Each step button is handed the shown step, so the mark leaves the old button and reaches the
    // new one in the same pass.
    for (widget_wizard_step_button_qt* button : step_buttons_) button->update_state(step);
}

// The default ignores clicks. A wizard that moves by its bar has to override this, as the expert
// cantilever wizard does.
void workflow_wizard_qt::on_step_button_clicked(kvoqt::ui::workflow_wizard_step_qt* /*step*/) {}

void workflow_wizard_qt::refresh_buttons() {
    // A step that reports a change while it is entered as the first one: no
    // step is current yet, and asking for one would enter the first step
    // again. The refresh that follows its entry shows it.
    if (entering_step_ != nullptr && !has_current_step()) return;
    // current_step() is more than a getter: with no step current it can enter the first one, which
    // leads back into do_show_step.
    update_buttons(current_step());
}

// Buttons appear in the order in which the steps are added. The button is a child of the bar, yet
// the destructor deletes it through step_buttons_.
void workflow_wizard_qt::do_on_step_added(kvoqt::ui::workflow_wizard_step_qt* step, const std::string& icon) {
    auto* button = new widget_wizard_step_button_qt(step, icon, form_->qwidget_step_access_);
    step_buttons_.push_back(button);
    form_->horizontalLayout_2->addWidget(button);
    // The handler keeps the step's plain pointer, so the step has to stay alive as long as its
    // button can be clicked.
    connect(button, &widget_wizard_step_button_qt::clicked, this, [this, step] { on_step_button_clicked(step); });
}

// The button is hidden and taken out of the layout but not deleted. It stays in step_buttons_
// until the destructor.
void workflow_wizard_qt::do_on_step_removed(kvoqt::ui::workflow_wizard_step_qt* step) {
    const auto found =
        std::find_if(step_buttons_.begin(), step_buttons_.end(),
                     [step](const widget_wizard_step_button_qt* button) { return button->step() == step; });
    // A step that has no button here is ignored.
    if (found == step_buttons_.end()) return;
    (*found)->hide();
    form_->horizontalLayout_2->removeWidget(*found);
}

// Swaps the visible page. The base still holds the step being left during this call, so
// current_step() means the old page and the parameter the new one. Entering the same step again
// also works: its page is taken out, added and shown again.
void workflow_wizard_qt::do_show_step(kvoqt::ui::workflow_wizard_step_qt* step) {
    // Set before the page is touched, so that a change the step reports while it is being entered
    // can be recognised in refresh_buttons. The handler of the current step signal clears it.
    entering_step_ = step;
    if (has_current_step()) {
        // Taken out of the layout only, it would still be painted.
        if (QWidget* previous_page = current_step()->widget()) {
            previous_page->hide();
            form_->verticalLayout_3->removeWidget(previous_page);
        }
    }
    // Indices start at 0 and the counter at 1, so the first step reads "1".
    form_->qlabel_step_current_idx_->setText(QString::number(index_of(step) + 1));
    QWidget* page = step->widget();
    // Adding the page to the layout also makes it a child of the content area. A step without a
    // widget is allowed and leaves the area empty.
    if (page != nullptr) form_->verticalLayout_3->addWidget(page);
    form_->qlabel_step_title_->set_text(wizard_frame_text(step->title().c_str()));
    const std::string& description = step->description();
    if (description.empty()) {
        // Hides the whole container and not just the label, so its margins leave no gap above the
        // page.
        form_->qwidget_step_description_->hide();
    } else {
        form_->qwidget_step_description_->show();
        form_->qlabel_step_description_->setText(wizard_frame_text(description.c_str()));
    }
    // Given the new step explicitly; refresh_buttons would ask the base and get the one being
    // left.
    update_buttons(step);
    // A page hidden by an earlier switch stays hidden until it is shown explicitly; putting it
    // back into the layout is not enough.
    if (page != nullptr) page->show();
    show_bar_and_controls_by_step_count();
}

// Chooses between step bar and navigation row. With one step neither is shown. The expert wizard's
// seven steps with the bar allowed give the bar alone, and eight steps with do_hide_step_bar()
// true give the row alone.
void workflow_wizard_qt::show_bar_and_controls_by_step_count() {
    const std::size_t count = step_count();
    // Without steps there is nothing to decide, and both parts stay as they are.
    if (count == 0) return;
    const bool bar_shown = count > 1 && !do_hide_step_bar();
    form_->qwidget_step_access_frame_->setVisible(bar_shown);
    form_->qwidget_step_access_->setVisible(bar_shown);
    // Counters and navigation go with one step, and where the bar moves.
    if (count == 1 || bar_shown) {
        // Nothing in this class shows the row again once it is hidden, so a wizard that moves by
        // Next and Back should add its steps before the first one is shown. With just one step
        // present at that moment, the row would go and stay away.
        form_->qwidget_wizard_controls_->hide();
        form_->qlabel_step_current_idx_->hide();
        form_->qlabel_step_seperator_->hide();
        form_->qlabel_step_max_->hide();
    }
}

}  // namespace kelvora::my_ozu::view
