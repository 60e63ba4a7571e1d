/*
 * Lays out one list row from code and fills it through small setters. The constructor runs the
 * form's setup once, which creates the child widgets with sample texts; the setters then overwrite
 * those texts in any order. A mouse release goes through the row's own signal to the functions
 * added with connect_clicked, so the row knows nothing of the list that holds it.
 */
#include "kvoqt/ui/widget_spec_list_item_qt.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <utility>

#include "kvoqt/ui/label_wrappable_qt.h"
#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* widget_spec_list_item_logger = "widget_spec_list_item_qt";
// The context under which translations are looked up. It has to match the context in the
// translation files, or the source texts are shown; the logger name above is free of that tie.
constexpr const char* widget_spec_list_item_context = "widget_spec_list_item_qt";
}  // namespace

// Holds plain pointers to the children, which belong to their Qt parents: destroying the form
// deletes no widget, and the row's QWidget base deletes them afterwards.
struct widget_spec_list_item_qt::form {
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* widget_front_ = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label_number_ = nullptr;
    QWidget* widget_back_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    label_wrappable_qt* label_titel_ = nullptr;
    QLabel* label_spec_type_ = nullptr;
    QLabel* label_spec_info_ = nullptr;

    void setup(QWidget* row) {
        if (row->objectName().isEmpty()) row->setObjectName(QStringLiteral("widget_spec_list_item_qt"));
        row->resize(365, 62);
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        horizontalLayout = new QHBoxLayout(row);
        horizontalLayout->setSpacing(0);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 2, 0, 2);

        widget_front_ = new QWidget(row);
        widget_front_->setObjectName(QStringLiteral("widget_front_"));
        verticalLayout = new QVBoxLayout(widget_front_);
        verticalLayout->setSpacing(0);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        label_number_ = new QLabel(widget_front_);
        label_number_->setObjectName(QStringLiteral("label_number_"));
        label_number_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Only the width is limited, to 30 pixels; 16777215 is Qt's largest widget size and so
        // means no limit on the height.
        label_number_->setMaximumSize(QSize(30, 16777215));
        label_number_->setAlignment(Qt::AlignCenter);
        verticalLayout->addWidget(label_number_);
        horizontalLayout->addWidget(widget_front_);

        widget_back_ = new QWidget(row);
        widget_back_->setObjectName(QStringLiteral("widget_back_"));
        widget_back_->setMinimumSize(QSize(100, 1));
        widget_back_->setBaseSize(QSize(0, 0));
        verticalLayout_2 = new QVBoxLayout(widget_back_);
        verticalLayout_2->setSpacing(2);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 2, 0, 2);

        label_titel_ = new label_wrappable_qt(widget_back_);
        label_titel_->setObjectName(QStringLiteral("label_titel_"));
        label_titel_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        label_titel_->setMinimumSize(QSize(25, 14));
        // With the minimum above, this holds the title between 14 and 18 pixels high, however long
        // the text is.
        label_titel_->setMaximumSize(QSize(16777215, 18));
        QFont bold;
        bold.setBold(true);
        bold.setWeight(75);
        label_titel_->setFont(bold);
        label_titel_->setInputMethodHints(Qt::ImhMultiLine);
        label_titel_->setFrameShadow(QFrame::Plain);
        label_titel_->setLineWidth(1);
        label_titel_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        label_titel_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        label_titel_->setReadOnly(true);
        label_titel_->setAcceptRichText(false);
        label_titel_->setCursorWidth(1);
        // Must come after setReadOnly, which sets interaction flags of its own that still let the
        // mouse select text. With none left, the title behaves like a label.
        label_titel_->setTextInteractionFlags(Qt::NoTextInteraction);
        verticalLayout_2->addWidget(label_titel_);

        label_spec_type_ = new QLabel(widget_back_);
        label_spec_type_->setObjectName(QStringLiteral("label_spec_type_"));
        verticalLayout_2->addWidget(label_spec_type_);
        label_spec_info_ = new QLabel(widget_back_);
        label_spec_info_->setObjectName(QStringLiteral("label_spec_info_"));
        verticalLayout_2->addWidget(label_spec_info_);
        // Takes up spare height so that the three labels stay together at the top. Its preferred
        // 40 pixels also count in the row's size hint, from which the list derives the item
        // height.
        verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        horizontalLayout->addWidget(widget_back_);

        horizontalLayout->setStretch(0, 1);
        // The number gets one part in twelve of the width: at the initial 365 pixels that is about
        // 30, the most its label may use.
        horizontalLayout->setStretch(1, 11);

        row->setWindowTitle(QCoreApplication::translate(widget_spec_list_item_context, "Form"));
        // Sample texts, shown until the setters replace them. The title has none and starts empty.
        label_number_->setText(QCoreApplication::translate(widget_spec_list_item_context, "1"));
        label_spec_type_->setText(QCoreApplication::translate(widget_spec_list_item_context, "Map 25 x 25"));
        label_spec_info_->setText(
            QCoreApplication::translate(widget_spec_list_item_context, "Maximumforce: 50 nN   Datapoints: 2048"));
        QMetaObject::connectSlotsByName(row);
    }
};

widget_spec_list_item_qt::widget_spec_list_item_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

// Defined here, where form is complete; in the header the unique_ptr could not delete it.
widget_spec_list_item_qt::~widget_spec_list_item_qt() = default;

void widget_spec_list_item_qt::set_title(const QString& title) {
    log_operation(widget_spec_list_item_logger, "set_title");
    form_->label_titel_->setPlainText(title);
}

void widget_spec_list_item_qt::set_number(unsigned long long number) {
    log_operation(widget_spec_list_item_logger, "set_number");
    form_->label_number_->setText(QString::number(number));
}

// Unlike the title, this label keeps QLabel's automatic text format, so a text that looks like
// markup would be rendered as rich text. The same holds for set_info_text.
void widget_spec_list_item_qt::set_type_text(const QString& text) {
    log_operation(widget_spec_list_item_logger, "set_type_text");
    form_->label_spec_type_->setText(text);
}

void widget_spec_list_item_qt::set_info_text(const QString& text) {
    log_operation(widget_spec_list_item_logger, "set_info_text");
    form_->label_spec_info_->setText(text);
}

// No connection is handed back, so a caller cannot take the function out again; whatever it
// captures must stay valid for as long as the row can be clicked.
void widget_spec_list_item_qt::connect_clicked(std::function<void()> slot) {
    log_operation(widget_spec_list_item_logger, "connect_clicked");
    clicked_.add_slot(std::move(slot));
}

// The base handler ignores the event, so Qt also passes it on to the row's parent once the click
// has been reported. The event's button and position are not looked at.
void widget_spec_list_item_qt::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    clicked_.emit();
}

}  // namespace kelvora::kvoqt::ui
