/*
 * Puts the pages of the wizard's steps into one vertical layout, hidden at first, and swaps them
 * by hiding the previous step's page before showing the next; a step without a page is skipped.
 */
#include "view/wizard_plain_pages.h"

#include <QVBoxLayout>
#include <QWidget>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::my_ozu::view {

wizard_plain_pages::wizard_plain_pages(QWidget& wizard) : layout_(new QVBoxLayout(&wizard)) {
    layout_->setObjectName(QStringLiteral("verticalLayout"));
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void wizard_plain_pages::add(kvoqt::ui::workflow_wizard_step_qt& step) {
    QWidget* page = step.widget();
    if (page == nullptr) return;
    layout_->addWidget(page);
    page->hide();
}

void wizard_plain_pages::show(kvoqt::ui::workflow_wizard_step_qt* previous, kvoqt::ui::workflow_wizard_step_qt& step) {
    // Showing the current step again must not hide its page first.
    if (previous != nullptr && previous != &step)
        if (QWidget* page = previous->widget()) page->hide();
    if (QWidget* page = step.widget()) page->show();
}

}  // namespace kelvora::my_ozu::view
