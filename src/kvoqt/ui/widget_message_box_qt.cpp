/*
 * Stacks notices and questions as pages and sizes the band by hand around the page on show. The
 * three public calls meet in add_message, which builds a page, puts it on the stack, numbers it,
 * lets it measure its text at the band's width and then fits the band to it. A page's buttons come
 * back as signals to close_message, which deletes the page and refits the band to the one now
 * current, or hides the band after the last. A question's callback runs after its page has closed.
 */
#include "kvoqt/ui/widget_message_box_qt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/widget_message_text_qt.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* widget_message_box_logger = "widget_message_box_qt";
constexpr int band_inset = 4;
// The band's layout margin around the stack. Pages are sized to the space
// inside it: a page as wide as the band, or as high, would make the layout
// grow the band past its parent's edge.
constexpr int band_margin = 5;
}  // namespace

// Holds plain pointers; the widgets belong to the band through Qt's parent chain, so destroying
// the form frees none of them.
struct widget_message_box_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QStackedWidget* qstacked_widget_messages_ = nullptr;
    widget_message_text_qt* page_3 = nullptr;
    widget_message_text_qt* page_4 = nullptr;

    void setup(QWidget* band) {
        if (band->objectName().isEmpty()) band->setObjectName(QStringLiteral("widget_message_box_qt"));
        band->resize(350, 114);
        band->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        band->setMinimumSize(QSize(1, 1));
        band->setMaximumSize(QSize(16777215, 16777215));
        // The selector reaches child widgets as well. The colours therefore come from the style
        // each page sets on its own inner widget, which takes precedence over an ancestor's.
        band->setStyleSheet(QStringLiteral("*{background-color: rgba(255, 255, 255, 0);}"));
        verticalLayout = new QVBoxLayout(band);
        verticalLayout->setSpacing(5);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
        verticalLayout->setContentsMargins(band_margin, band_margin, band_margin, band_margin);
        qstacked_widget_messages_ = new QStackedWidget(band);
        qstacked_widget_messages_->setObjectName(QStringLiteral("qstacked_widget_messages_"));
        qstacked_widget_messages_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        page_3 = new widget_message_text_qt();
        page_3->setObjectName(QStringLiteral("page_3"));
        qstacked_widget_messages_->addWidget(page_3);
        page_4 = new widget_message_text_qt();
        page_4->setObjectName(QStringLiteral("page_4"));
        qstacked_widget_messages_->addWidget(page_4);
        verticalLayout->addWidget(qstacked_widget_messages_);
        band->setWindowTitle(QCoreApplication::translate("widget_message_box_qt", "Form"));
        QMetaObject::connectSlotsByName(band);
    }
};

widget_message_box_qt::widget_message_box_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    // The designer's sample pages never show.
    QStackedWidget* stack = form_->qstacked_widget_messages_;
    // Taking a page off the stack does not delete it, hence the explicit delete. The remaining
    // pages move down, so index 0 is read until it yields null.
    while (QWidget* page = stack->widget(0)) {
        stack->removeWidget(page);
        delete page;
    }
    form_->page_3 = nullptr;
    form_->page_4 = nullptr;
    // An explicit hide keeps the band from appearing together with its parent; add_message shows
    // it.
    hide();
}

widget_message_box_qt::~widget_message_box_qt() = default;

void widget_message_box_qt::show_error(const std::string& text) {
    log_operation(widget_message_box_logger, "show_error");
    add_message(message_kind::error, text, {});
}

void widget_message_box_qt::show_success(const std::string& text) {
    log_operation(widget_message_box_logger, "show_success");
    add_message(message_kind::success, text, {});
}

void widget_message_box_qt::show_confirmation(const std::string& text, std::function<void(bool)> answer) {
    log_operation(widget_message_box_logger, "show_confirmation");
    add_message(message_kind::question, text, std::move(answer));
}

void widget_message_box_qt::add_message(message_kind kind, const std::string& text, std::function<void(bool)> answer) {
    show();

    auto* page = new widget_message_text_qt();
    switch (kind) {
        case message_kind::error:
            page->set_background_style(QStringLiteral("QWidget{ background: rgba(170, 0, 0, 90%); }"));
            break;
        case message_kind::success:
            page->set_background_style(QStringLiteral("QWidget{ background: rgba(0, 170, 0, 90%); }"));
            break;
        case message_kind::question:
            page->set_background_style(QStringLiteral("QWidget{ background: rgba(238, 105, 36, 90%); }"));
            break;
    }
    const bool question = kind == message_kind::question;
    // A question offers only the tick and the cross, so it cannot be dismissed unanswered.
    page->set_seen_visible(!question);
    page->set_confirm_visible(question);
    page->set_decline_visible(question);
    page->set_text(text);

    // In a parent 400 wide the band takes 392, leaving 4 on either side, and the page inside its
    // margins gets 382.
    const int band_width = parent_width() - 2 * band_inset;
    QStackedWidget* stack = form_->qstacked_widget_messages_;
    stack->addWidget(page);
    stack->setCurrentWidget(page);
    // Numbered after joining the stack, so the count includes the new page: the third message
    // reads "3/3".
    page->set_number(stack->count(), stack->indexOf(page));
    // In the band, so that the page measures its text in the band's fonts.
    page->set_message_width(band_width - 2 * band_margin);
    const int band_height = page->page_height() + 2 * band_margin;
    // The height limits go first because setGeometry is bound by them: with a former page's
    // maximum still in force, the band for a taller page would be cut short.
    setMinimumHeight(band_height);
    setMaximumHeight(band_height);
    setGeometry(band_inset, band_inset, band_width, band_height);
    updateGeometry();
    repaint();
    connect(page, &widget_message_text_qt::signal_message_closed, this, [this, page](int) { close_message(page); });

    if (question) {
        // The answer lives in the page's connections and ends with the page.
        auto answer_with = [this, page, answer = std::move(answer)](bool accepted) {
            // close_message deletes the page and with it this function.
            const auto keep = answer;
            // The callback runs last, when the page is gone and the band refitted, so it can add
            // another message straight away.
            close_message(page);
            if (keep) keep(accepted);
        };
        // Both connections hold a copy of the function. Whichever fires deletes the page and so
        // ends the other, which leaves room for one answer only.
        connect(page, &widget_message_text_qt::signal_message_closed_confirmed, this,
                [answer_with](int) { answer_with(true); });
        connect(page, &widget_message_text_qt::signal_message_closed_declined, this,
                [answer_with](int) { answer_with(false); });
    }

    repaint();
}

void widget_message_box_qt::close_message(widget_message_text_qt* page) {
    QStackedWidget* stack = form_->qstacked_widget_messages_;
    // By identity: the indices pages were numbered with are never updated.
    if (stack->indexOf(page) < 0) return;
    // Counted before the removal, so 1 means that the page being closed is the last.
    const int pages_before = stack->count();
    stack->removeWidget(page);
    delete page;
    repaint();
    if (pages_before < 2) {
        hide();
        return;
    }
    // The page now current keeps the size fixed when it was added, and the stack and band follow
    // it: a page 150 high gives a band 160 high.
    QWidget* current = stack->currentWidget();
    const QSize page_size(current->width(), current->height());
    stack->setMinimumSize(page_size);
    stack->setMaximumSize(page_size);
    setMinimumSize(width(), page_size.height() + 2 * band_margin);
    setMaximumSize(width(), page_size.height() + 2 * band_margin);
    show();
}

int widget_message_box_qt::parent_width() const {
    // Without a parent the band keeps its own width.
    const QWidget* parent = parentWidget();
    // The added insets cancel those add_message takes off: a band 350 wide reports 358 and is set
    // to 350 again. Without them it would shrink by 8 with each message.
    return parent != nullptr ? parent->width() : width() + 2 * band_inset;
}

}  // namespace kelvora::kvoqt::ui
