/*
 * Shows one widget at a time in a stack whose first page is an empty one. The form builds that
 * stack when the area is constructed, and each later request either switches to a page already
 * there or appends the widget first. The stack itself is the record of what has been shown, so no
 * separate list has to be kept in step with it.
 */
#include "view/main_area_qt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* logger = "main_area_qt";
}

// Holds plain pointers to widgets and layouts that belong to Qt's parent tree, so destroying the
// form deletes none of them.
struct main_area_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QStackedWidget* active_widget_container_ = nullptr;
    QWidget* empty_page_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;

    void setup(QWidget* area) {
        if (area->objectName().isEmpty()) area->setObjectName(QStringLiteral("main_area_qt"));
        area->resize(400, 300);
        area->setAutoFillBackground(true);
        verticalLayout = new QVBoxLayout(area);
        verticalLayout->setSpacing(0);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        active_widget_container_ = new QStackedWidget(area);
        active_widget_container_->setObjectName(QStringLiteral("active_widget_container_"));
        active_widget_container_->setMinimumSize(QSize(5, 5));
        active_widget_container_->setAutoFillBackground(true);
        active_widget_container_->setLineWidth(0);
        // Made without a parent; addWidget below gives it to the stack, which then deletes it.
        empty_page_ = new QWidget();
        empty_page_->setObjectName(QStringLiteral("empty_page_"));
        empty_page_->setAutoFillBackground(true);
        verticalLayout_2 = new QVBoxLayout(empty_page_);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);
        active_widget_container_->addWidget(empty_page_);
        verticalLayout->addWidget(active_widget_container_);

        area->setWindowTitle(QCoreApplication::translate("main_area_qt", "Form"));
        active_widget_container_->setCurrentIndex(0);
        QMetaObject::connectSlotsByName(area);
    }
};

main_area_qt::main_area_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    form_->active_widget_container_->show();
    form_->empty_page_->setStyleSheet(QStringLiteral("*{border: 0 transparent black;}"));
    show();
}

// Defined here, where form is complete, as the unique_ptr needs that to delete it.
main_area_qt::~main_area_qt() = default;

void main_area_qt::active_widget(QWidget* widget) {
    kvoqt::ui::log_operation(logger, "active_widget");
    QStackedWidget* stack = form_->active_widget_container_;
    if (widget == nullptr) {
        stack->setCurrentWidget(form_->empty_page_);
        return;
    }
    // Looked up each time: a page taken by another host has left the stack.
    if (stack->indexOf(widget) < 0) {
        widget->show();
        // Re-parents the widget to the stack, so a page still in it when the area is destroyed is
        // deleted along with it.
        stack->addWidget(widget);
    }
    // Needed after an append as well: the empty page keeps the stack from being empty, and adding
    // to a stack that has pages does not change the current one.
    stack->setCurrentWidget(widget);
}

}  // namespace kelvora::my_ozu::view
