/*
 * Builds a panel for moving a stage and a scanner by hand and reports the operator's input through
 * the widget's own move, stop, speed and reference members. The panel has two pages in one column:
 * the motion controls, and a notice with a button for the reference search. Both start hidden, and
 * one of the show functions has to be called before either appears; each of these shows one page
 * and hides the other. Inside the controls page, two stored flags decide whether the z axis group
 * and the scanner group are visible. Nothing here tracks the hardware's state, so the owner has to
 * call in whenever it changes, on the GUI thread as Qt requires for widgets.
 */
#include "view/widget_stage_control_qt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* stage_control_logger = "widget_stage_control_qt";
// Translations are looked up by this context together with the source text. If it no longer
// matches the translation files, the texts below appear untranslated.
constexpr const char* stage_control_context = "widget_stage_control_qt";

// Returns a new item at each call because the layout that receives it takes ownership and deletes
// it; one spacer must not be put into two layouts. It gives way and stretches sideways, so one on
// each side of a button centres it.
QSpacerItem* horizontal_spacer() {
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The parent owns the button; the caller still has to put it into a layout. The name becomes the
// object name, and the icon is a file name below the resource prefix, where a wrong one gives a
// button without a picture instead of an error.
QPushButton* move_button(QWidget* parent, const char* name, const char* icon, int minimum_width = 28) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(QSize(minimum_width, 28));
    // With the default minimum the button is fixed at 28 by 28. A minimum_width of 0 counts in Qt
    // as no minimum, so the layout then goes by the button's own size hint, still capped at 28.
    button->setMaximumSize(QSize(28, 28));
    button->setIcon(QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(icon)));
    button->setIconSize(QSize(28, 28));
    return button;
}

// Makes a framed-off column with one row in it for a pair of buttons. The two layouts come back
// through the reference parameters, straight into the fields of form, and the returned group still
// has to be added to the caller's layout.
QWidget* axis_group(QWidget* parent, const char* name, QVBoxLayout*& outer, const char* outer_name, QHBoxLayout*& inner,
                    const char* inner_name) {
    auto* group = new QWidget(parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setMinimumSize(QSize(120, 0));
    group->setMaximumSize(QSize(150, 120));
    outer = new QVBoxLayout(group);
    outer->setObjectName(QString::fromLatin1(outer_name));
    // Created without a parent because a widget can have only one top layout, here outer;
    // addLayout below then takes this one over.
    inner = new QHBoxLayout();
    inner->setObjectName(QString::fromLatin1(inner_name));
    outer->addLayout(inner);
    return group;
}
}  // namespace

// Raw pointers to the widgets and layouts of the panel. Qt's parent and layout ownership deletes
// them, so form itself frees nothing, and the pointers hold only as long as the panel does. They
// are null until setup has run, which the constructor does before anything else uses them.
struct widget_stage_control_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    // The page of motion controls; show_referenced brings it up and show_reference_notice hides
    // it.
    QWidget* qwidget_referenced_ = nullptr;
    QVBoxLayout* layout_controls_ = nullptr;
    QWidget* stage_control_widget = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QWidget* horizontalWidget = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QWidget* widget_2 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* stage_control_layout = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    // The arrow pointing up on the screen belongs to stage_back and the one pointing down to
    // stage_forth; stage_up and stage_down are the separate pair in the z axis group.
    QPushButton* stage_back = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QPushButton* stage_left = nullptr;
    QPushButton* stage_right = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QPushButton* stage_forth = nullptr;
    QWidget* qwidget_z_axis_ = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* stage_up = nullptr;
    QPushButton* stage_down = nullptr;
    QWidget* qwidget_scanner_actions_ = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QPushButton* scanner_advance_ = nullptr;
    QPushButton* scanner_retract_ = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* qlabel_speed_titel_ = nullptr;
    QSlider* stage_speed_slider = nullptr;
    QLabel* qlabel_speed_titel_1 = nullptr;
    // This is the notice page, and the next field is its layout. The two names differ by a single
    // letter, so take care which one is meant: only the widget can be shown and hidden.
    QWidget* qwidget_not_referenced_ = nullptr;
    QVBoxLayout* qwidget_not_referened_ = nullptr;
    QLabel* label = nullptr;
    QPushButton* qpush_button_search_reference_ = nullptr;

    // Has to run once, on a panel that has no layout yet. Children are created from the outside
    // in, since each one needs its parent widget, and the texts and the tab order come last, when
    // the widgets they refer to exist.
    void setup(QWidget* panel) {
        if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("widget_stage_control_qt"));
        panel->resize(408, 433);
        verticalLayout = new QVBoxLayout(panel);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        // The controls of a referenced stage.
        qwidget_referenced_ = new QWidget(panel);
        qwidget_referenced_->setObjectName(QStringLiteral("qwidget_referenced_"));
        layout_controls_ = new QVBoxLayout(qwidget_referenced_);
        layout_controls_->setObjectName(QStringLiteral("layout_controls_"));
        layout_controls_->setContentsMargins(0, 0, 0, 0);

        stage_control_widget = new QWidget(qwidget_referenced_);
        stage_control_widget->setObjectName(QStringLiteral("stage_control_widget"));
        horizontalLayout_4 = new QHBoxLayout(stage_control_widget);
        horizontalLayout_4->setSpacing(10);
        horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
        horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
        // Pairs with the spacer added at the end of this row. Hidden widgets take no room in a
        // layout, so the groups that remain stay centred when the z axis or the scanner group is
        // switched off.
        horizontalLayout_4->addItem(horizontal_spacer());

        horizontalWidget = new QWidget(stage_control_widget);
        horizontalWidget->setObjectName(QStringLiteral("horizontalWidget"));
        // Holds the cross of arrows and the z axis group side by side without spacing. With the
        // cross at its full 120, the z axis group gets at most 130 of the 150 its own maximum
        // would allow.
        horizontalWidget->setMaximumSize(QSize(250, 125));
        horizontalLayout_3 = new QHBoxLayout(horizontalWidget);
        horizontalLayout_3->setSpacing(0);
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        horizontalLayout_3->setContentsMargins(0, 0, 0, 0);

        widget_2 = new QWidget(horizontalWidget);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        widget_2->setMaximumSize(QSize(120, 120));
        horizontalLayout_2 = new QHBoxLayout(widget_2);
        horizontalLayout_2->setSpacing(0);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        stage_control_layout = new QVBoxLayout();
        stage_control_layout->setObjectName(QStringLiteral("stage_control_layout"));
        stage_control_layout->setSizeConstraint(QLayout::SetFixedSize);

        // Three rows form the cross. The first and the last have a spacer on both sides of their
        // single button, which centres it; the middle row has its spacer between the two buttons,
        // which pushes them to the edges.
        horizontalLayout_7 = new QHBoxLayout();
        horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
        horizontalLayout_7->addItem(horizontal_spacer());
        stage_back = move_button(widget_2, "stage_back", "arrow_up_28_black.png");
        horizontalLayout_7->addWidget(stage_back);
        horizontalLayout_7->addItem(horizontal_spacer());
        stage_control_layout->addLayout(horizontalLayout_7);

        horizontalLayout_6 = new QHBoxLayout();
        horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
        stage_left = move_button(widget_2, "stage_left", "arrow_left_28_black.png");
        horizontalLayout_6->addWidget(stage_left);
        horizontalLayout_6->addItem(horizontal_spacer());
        stage_right = move_button(widget_2, "stage_right", "arrow_right_28_black.png");
        horizontalLayout_6->addWidget(stage_right);
        stage_control_layout->addLayout(horizontalLayout_6);

        horizontalLayout_5 = new QHBoxLayout();
        horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
        horizontalLayout_5->addItem(horizontal_spacer());
        stage_forth = move_button(widget_2, "stage_forth", "arrow_down_28_black.png");
        horizontalLayout_5->addWidget(stage_forth);
        horizontalLayout_5->addItem(horizontal_spacer());
        stage_control_layout->addLayout(horizontalLayout_5);

        horizontalLayout_2->addLayout(stage_control_layout);
        horizontalLayout_3->addWidget(widget_2);

        qwidget_z_axis_ = axis_group(horizontalWidget, "qwidget_z_axis_", verticalLayout_3, "verticalLayout_3",
                                     horizontalLayout, "horizontalLayout");
        stage_up = move_button(qwidget_z_axis_, "stage_up", "arrows_together_28_black.png", 0);
        horizontalLayout->addWidget(stage_up);
        stage_down = move_button(qwidget_z_axis_, "stage_down", "arrows_apart_28_black.png");
        horizontalLayout->addWidget(stage_down);
        horizontalLayout_3->addWidget(qwidget_z_axis_);
        horizontalLayout_4->addWidget(horizontalWidget);

        qwidget_scanner_actions_ = axis_group(stage_control_widget, "qwidget_scanner_actions_", verticalLayout_4,
                                              "verticalLayout_4", horizontalLayout_8, "horizontalLayout_8");
        scanner_advance_ = move_button(qwidget_scanner_actions_, "scanner_advance_", "arrows_together_28_black.png", 0);
        horizontalLayout_8->addWidget(scanner_advance_);
        scanner_retract_ = move_button(qwidget_scanner_actions_, "scanner_retract_", "arrows_apart_28_black.png");
        horizontalLayout_8->addWidget(scanner_retract_);
        horizontalLayout_4->addWidget(qwidget_scanner_actions_);
        horizontalLayout_4->addItem(horizontal_spacer());
        layout_controls_->addWidget(stage_control_widget);

        horizontalLayout_10 = new QHBoxLayout();
        horizontalLayout_10->setObjectName(QStringLiteral("horizontalLayout_10"));
        // A value of -1 leaves that side at Qt's default, so only the top margin is set here.
        horizontalLayout_10->setContentsMargins(-1, 0, -1, -1);
        qlabel_speed_titel_ = new QLabel(qwidget_referenced_);
        qlabel_speed_titel_->setObjectName(QStringLiteral("qlabel_speed_titel_"));
        horizontalLayout_10->addWidget(qlabel_speed_titel_);
        stage_speed_slider = new QSlider(qwidget_referenced_);
        stage_speed_slider->setObjectName(QStringLiteral("stage_speed_slider"));
        stage_speed_slider->setMaximumSize(QSize(16777215, 100));
        // The range is 1 to 100, so the operator cannot ask for a speed of 0; standing still comes
        // from releasing a button, not from the slider.
        stage_speed_slider->setMinimum(1);
        stage_speed_slider->setMaximum(100);
        stage_speed_slider->setOrientation(Qt::Horizontal);
        horizontalLayout_10->addWidget(stage_speed_slider);
        qlabel_speed_titel_1 = new QLabel(qwidget_referenced_);
        qlabel_speed_titel_1->setObjectName(QStringLiteral("qlabel_speed_titel_1"));
        horizontalLayout_10->addWidget(qlabel_speed_titel_1);
        layout_controls_->addLayout(horizontalLayout_10);
        verticalLayout->addWidget(qwidget_referenced_);

        // The notice of a stage without reference.
        qwidget_not_referenced_ = new QWidget(panel);
        qwidget_not_referenced_->setObjectName(QStringLiteral("qwidget_not_referenced_"));
        qwidget_not_referened_ = new QVBoxLayout(qwidget_not_referenced_);
        qwidget_not_referened_->setObjectName(QStringLiteral("qwidget_not_referened_"));
        qwidget_not_referened_->setContentsMargins(0, 10, 0, 10);
        label = new QLabel(qwidget_not_referenced_);
        label->setObjectName(QStringLiteral("label"));
        // Lets the sentence break over several lines, so that it does not force the panel to the
        // width of one long line.
        label->setWordWrap(true);
        qwidget_not_referened_->addWidget(label);
        qpush_button_search_reference_ = new QPushButton(qwidget_not_referenced_);
        qpush_button_search_reference_->setObjectName(QStringLiteral("qpush_button_search_reference_"));
        qwidget_not_referened_->addWidget(qpush_button_search_reference_);
        verticalLayout->addWidget(qwidget_not_referenced_);

        // Takes up the spare height below both pages, so that whichever is visible stays at the
        // top of the panel.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        // Each call places its second widget right after its first, so the calls have to follow
        // the chain in order. Focus goes round the cross from the top to the left, bottom and
        // right, then to the z axis pair, the slider and the reference button.
        QWidget::setTabOrder(stage_back, stage_left);
        QWidget::setTabOrder(stage_left, stage_forth);
        QWidget::setTabOrder(stage_forth, stage_right);
        QWidget::setTabOrder(stage_right, stage_up);
        QWidget::setTabOrder(stage_up, stage_down);
        QWidget::setTabOrder(stage_down, stage_speed_slider);
        QWidget::setTabOrder(stage_speed_slider, qpush_button_search_reference_);

        panel->setWindowTitle(QCoreApplication::translate(stage_control_context, "Form"));
        qlabel_speed_titel_->setText(QCoreApplication::translate(stage_control_context, "Speed: -"));
        qlabel_speed_titel_1->setText(QCoreApplication::translate(stage_control_context, "+"));
        label->setText(QCoreApplication::translate(
            stage_control_context, "The stage is not referenced. A reference search must be performed."));
        qpush_button_search_reference_->setText(QCoreApplication::translate(stage_control_context, "Search Reference"));
        QMetaObject::connectSlotsByName(panel);
    }
};

widget_stage_control_qt::widget_stage_control_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);

    // Ties a button to the member called when it is pressed and the one called when it is
    // released. A new motion button needs one more row in the table below, which makes it hard to
    // connect a start without its stop.
    struct held_button {
        QPushButton* button;
        void (widget_stage_control_qt::*start)();
        void (widget_stage_control_qt::*stop)();
    };
    // The six stage buttons share stage_stop and the two scanner buttons share scanner_stop.
    // Holding stage_left, for instance, gives stage_move_left at the press and stage_stop at the
    // release; no timer here ends a move.
    const held_button held[] = {
        {form_->stage_left, &widget_stage_control_qt::stage_move_left, &widget_stage_control_qt::stage_stop},
        {form_->stage_right, &widget_stage_control_qt::stage_move_right, &widget_stage_control_qt::stage_stop},
        {form_->stage_forth, &widget_stage_control_qt::stage_move_forth, &widget_stage_control_qt::stage_stop},
        {form_->stage_back, &widget_stage_control_qt::stage_move_back, &widget_stage_control_qt::stage_stop},
        {form_->stage_up, &widget_stage_control_qt::stage_move_up, &widget_stage_control_qt::stage_stop},
        {form_->stage_down, &widget_stage_control_qt::stage_move_down, &widget_stage_control_qt::stage_stop},
        {form_->scanner_advance_, &widget_stage_control_qt::scanner_advance, &widget_stage_control_qt::scanner_stop},
        {form_->scanner_retract_, &widget_stage_control_qt::scanner_retract, &widget_stage_control_qt::scanner_stop},
    };
    for (const auto& h : held) {
        // The connection keeps its own copy of the member pointer, so the table may go away when
        // the constructor returns.
        connect(h.button, &QPushButton::pressed, this, h.start);
        connect(h.button, &QPushButton::released, this, h.stop);
    }
    // Slider tracking is left at Qt's default, so a drag reports the values it passes through and
    // not just the last one; a receiver has to cope with a quick series of calls.
    connect(form_->stage_speed_slider, &QSlider::valueChanged, this, &widget_stage_control_qt::stage_speed_changed);
    connect(form_->qpush_button_search_reference_, &QPushButton::clicked, this,
            &widget_stage_control_qt::stage_do_reference);

    // Which page is right is not known yet. Hiding both explicitly keeps them hidden when the
    // panel itself is shown, until a show function chooses one.
    form_->qwidget_referenced_->hide();
    form_->qwidget_not_referenced_->hide();
    // Brings the two groups in line with the initial values of the flags, which otherwise would
    // count only after the first call of a setter.
    apply_group_visibility();
}

// Defined here because destroying form_ needs the complete type, and form is defined only in this
// source file.
widget_stage_control_qt::~widget_stage_control_qt() = default;

// Covers the motion controls but not the reference button, whose state belongs to
// show_reference_notice. Enabling is independent of visibility: a state set while the controls
// page is hidden still holds when it comes up.
void widget_stage_control_qt::set_controls_enabled(bool enabled) {
    kvoqt::ui::log_operation(stage_control_logger, "set_controls_enabled");
    // The casts give the list one element type; without them it would mix QPushButton and QSlider
    // pointers, and the loop would not compile.
    for (QWidget* control :
         {static_cast<QWidget*>(form_->stage_left), static_cast<QWidget*>(form_->stage_right),
          static_cast<QWidget*>(form_->stage_forth), static_cast<QWidget*>(form_->stage_back),
          static_cast<QWidget*>(form_->stage_up), static_cast<QWidget*>(form_->stage_down),
          static_cast<QWidget*>(form_->stage_speed_slider), static_cast<QWidget*>(form_->scanner_advance_),
          static_cast<QWidget*>(form_->scanner_retract_)})
        control->setEnabled(enabled);
}

// May be called whichever page is showing, as the wish is kept in the flag and applied to the
// group at once.
void widget_stage_control_qt::set_z_axis_visible(bool visible) {
    kvoqt::ui::log_operation(stage_control_logger, "set_z_axis_visible");
    z_axis_visible_ = visible;
    apply_group_visibility();
}

// Independent of the z axis flag, so the cross of arrows can stand with both groups, with one or
// with neither.
void widget_stage_control_qt::set_scanner_actions_visible(bool visible) {
    kvoqt::ui::log_operation(stage_control_logger, "set_scanner_actions_visible");
    scanner_visible_ = visible;
    apply_group_visibility();
}

// Setting a group visible while its page is hidden does not show it yet; Qt remembers the setting,
// and the group appears with the page in show_referenced. The flags hold what is wanted, which
// isVisible could not tell, as it is false for a child of a hidden page.
void widget_stage_control_qt::apply_group_visibility() {
    form_->qwidget_z_axis_->setVisible(z_axis_visible_);
    form_->qwidget_scanner_actions_->setVisible(scanner_visible_);
}

// Offers the search: the notice appears with its button enabled. Also the way back when a search
// has ended without a reference.
void widget_stage_control_qt::show_not_referenced() {
    kvoqt::ui::log_operation(stage_control_logger, "show_not_referenced");
    show_reference_notice(true);
}

// Keeps the notice up but disables its button, so that no second search can be asked for
// meanwhile. The panel does not notice the end of a search; the owner has to call show_referenced
// or show_not_referenced then.
void widget_stage_control_qt::show_reference_search_running() {
    kvoqt::ui::log_operation(stage_control_logger, "show_reference_search_running");
    show_reference_notice(false);
}

// Sets both pages and the button at each call, so the result does not depend on what was shown
// before, and repeating a call changes nothing.
void widget_stage_control_qt::show_reference_notice(bool search_enabled) {
    form_->qwidget_not_referenced_->show();
    form_->qwidget_referenced_->hide();
    form_->qpush_button_search_reference_->setEnabled(search_enabled);
}

// Leaves the search button as it was, since the next notice sets it anyway.
void widget_stage_control_qt::show_referenced() {
    kvoqt::ui::log_operation(stage_control_logger, "show_referenced");
    form_->qwidget_not_referenced_->hide();
    form_->qwidget_referenced_->show();
}

// Moves the slider to a speed that comes from the program and not from the operator. QSlider
// clamps to its range: 0 ends up as 1 and 250 as 100, and the caller is not told of the
// difference.
void widget_stage_control_qt::set_speed(int speed) {
    kvoqt::ui::log_operation(stage_control_logger, "set_speed");
    // Without the block, setValue would raise valueChanged and the speed would come back through
    // stage_speed_changed as if the operator had chosen it. The blocker needs a name to live to
    // the end of the function; an unnamed one would lift the block before setValue.
    const QSignalBlocker quiet(form_->stage_speed_slider);
    form_->stage_speed_slider->setValue(speed);
}

}  // namespace kelvora::my_ozu::view
