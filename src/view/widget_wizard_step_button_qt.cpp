/*
 * Builds a small icon button that stands for one wizard step and keeps its look in line with the
 * wizard's current step. The constructor creates the child widgets through form::setup(), then
 * sets tool tip and icon and forwards the inner button's click as the widget's own signal. Nothing
 * here watches the steps, so the owner has to call update_state() whenever the current step
 * changes or the answers of can_enter() and can_leave() may have changed.
 */
#include "view/widget_wizard_step_button_qt.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPushButton>
#include <QSizePolicy>
#include <QString>
#include <QVBoxLayout>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* step_button_context = "widget_wizard_step_button_qt";

// Only an underline marks the pressed and the checked button.
constexpr const char* step_button_style =
    "QPushButton {\n\tborder: 2px solid transparent;\n}\nQPushButton:selected {\n\tborder: 2px solid "
    "transparent;\n}\nQPushButton:focus {\n\tborder: 2px solid transparent;\n}\n\nQPushButton:pressed {\n\tborder: "
    "2px solid transparent;\n    border-bottom: 2px solid #ed7225;\n}\n\nQPushButton:checked {\n\t border: 2px solid "
    "transparent;\n\t border-bottom: 2px solid #ed7225;\n}";

}  // namespace

// Holds plain pointers only: the widgets belong to their Qt parent, so destroying a form deletes
// none of them.
struct widget_wizard_step_button_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* qpush_button_ = nullptr;

    void setup(QWidget* button_widget) {
        if (button_widget->objectName().isEmpty())
            button_widget->setObjectName(QStringLiteral("widget_wizard_step_button_qt"));
        button_widget->resize(32, 32);
        verticalLayout = new QVBoxLayout(button_widget);
        verticalLayout->setSpacing(0);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        qpush_button_ = new QPushButton(button_widget);
        qpush_button_->setObjectName(QStringLiteral("qpush_button_"));
        qpush_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Equal minimum and maximum sizes pin the button at 28 x 32, however much room the layout
        // offers.
        qpush_button_->setMinimumSize(QSize(28, 32));
        qpush_button_->setMaximumSize(QSize(28, 32));
        qpush_button_->setStyleSheet(QString::fromLatin1(step_button_style));
        qpush_button_->setIconSize(QSize(28, 28));
        qpush_button_->setCheckable(true);
        qpush_button_->setChecked(false);
        verticalLayout->addWidget(qpush_button_);

        button_widget->setWindowTitle(QCoreApplication::translate(step_button_context, "Form"));
        qpush_button_->setText(QString());
        QMetaObject::connectSlotsByName(button_widget);
    }
};

widget_wizard_step_button_qt::widget_wizard_step_button_qt(kvoqt::ui::workflow_wizard_step_qt* step,
                                                           const std::string& icon, QWidget* parent)
    : QWidget(parent), step_(step), form_(std::make_unique<form>()) {
    form_->setup(this);
    form_->qpush_button_->setToolTip(QString::fromLatin1(step->title().c_str()));
    if (!icon.empty()) form_->qpush_button_->setIcon(QIcon(QString::fromStdString(icon)));
    connect(form_->qpush_button_, &QPushButton::clicked, this, [this] {
        Q_EMIT clicked();
        // A checkable button unchecks itself when clicked while checked.
        form_->qpush_button_->setChecked(true);
    });
}

// Defaulted here, where form is a complete type, because unique_ptr needs that to delete it.
widget_wizard_step_button_qt::~widget_wizard_step_button_qt() = default;

// setChecked() does not emit QPushButton::clicked, so a refresh never runs the click handler. With
// a null current the button ends up unchecked and disabled; for the current step itself
// can_enter() is not asked.
void widget_wizard_step_button_qt::update_state(kvoqt::ui::workflow_wizard_step_qt* current) {
    const bool is_current = step_ == current;
    form_->qpush_button_->setChecked(is_current);
    form_->qpush_button_->setEnabled(is_current || (step_->can_enter() && current != nullptr && current->can_leave()));
}

}  // namespace kelvora::my_ozu::view
