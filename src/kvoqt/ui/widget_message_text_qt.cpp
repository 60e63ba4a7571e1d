/*
 * Shows one message with its number and a column of buttons, and works out how tall it must be for
 * its text. The caller sets the text, places the page in its holder, and only then sets the width,
 * because measuring needs both the text and the fonts that apply there. If the wrapped text needs
 * more than the standard height, the page grows and its holder is fixed to the same size. A click
 * on the seen, confirm or decline button hides the page and emits the matching signal with the
 * stored index; removing the page is left to the receiver.
 */
#include "kvoqt/ui/widget_message_text_qt.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStringView>
#include <QTextDocument>
#include <QVBoxLayout>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* widget_message_text_logger = "widget_message_text_qt";
constexpr const char* context = "widget_message_text_qt";

// Words longer than this may not fit a line of the page.
constexpr int message_long_word = 20;

// A plain text whose long words (a file's path) may break after '/', '\\'
// and '_', where an invisible break opportunity is put: a label breaks lines
// only between words and would cut such a word at the page's edge.
QString with_breaks_in_long_words(const QString& text) {
    // Rich text passes unchanged, since an invisible character put after a slash could land inside
    // a tag or a link target and spoil it.
    if (Qt::mightBeRichText(text)) return text;
    QString broken;
    // The extra quarter is only an estimate; more breaks than that just make the string
    // reallocate.
    broken.reserve(text.size() + text.size() / 4);
    int word_start = 0;
    // Runs one position past the end, so that the end of the text closes the last word as a space
    // would. The size test before each at(i) guards that extra round.
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace()) continue;
        const QStringView word = QStringView(text).mid(word_start, i - word_start);
        for (const QChar c : word) {
            broken.append(c);
            // The length of the whole word decides, not that of the piece since the last break.
            // "/data/measurements/run_7" has 24 characters and gets four breaks, after its three
            // slashes and the underscore; "run_7" alone stays as it is, and so does a word of
            // exactly 20.
            if (word.size() > message_long_word &&
                (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_')))
                broken.append(QChar(0x200B));
        }
        if (i < text.size()) broken.append(text.at(i));
        word_start = i + 1;
    }
    return broken;
}

// The parent owns the button, so callers keep the pointer without deleting it. The minimum size
// equals the icon size, which keeps the layout from squeezing the button below its icon.
QPushButton* make_icon_button(QWidget* parent, const char* name, const char* style, const QIcon& icon) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(QSize(28, 28));
    button->setStyleSheet(QString::fromLatin1(style));
    button->setText(QString());
    button->setIcon(icon);
    button->setIconSize(QSize(28, 28));
    return button;
}
}  // namespace

struct widget_message_text_qt::form {
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* qwidget_info_message_ = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* qlabel_info_message_ = nullptr;
    QGridLayout* gridLayout_properties_ = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* qlabel_number_messages_ = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* qbutton_info_message_confirmed_ = nullptr;
    QPushButton* qbutton_info_message_declined_ = nullptr;
    QPushButton* qbutton_info_message_seen_ = nullptr;

    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("widget_message_text_qt"));
        page->resize(350, 189);
        page->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
        // Holds only until fix_size replaces it with the width the band hands in.
        page->setMinimumSize(QSize(350, 0));

        horizontalLayout = new QHBoxLayout(page);
        horizontalLayout->setSpacing(0);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);

        // This inner widget, not the page itself, carries the coloured background; it fills the
        // page because the outer layout has no margins.
        qwidget_info_message_ = new QWidget(page);
        qwidget_info_message_->setObjectName(QStringLiteral("qwidget_info_message_"));
        qwidget_info_message_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Expanding);
        qwidget_info_message_->setMinimumSize(QSize(1, 1));
        qwidget_info_message_->setStyleSheet(QString());
        horizontalLayout_2 = new QHBoxLayout(qwidget_info_message_);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));

        // Created without a parent: addLayout below hands it to the surrounding layout, which then
        // owns it.
        verticalLayout_2 = new QVBoxLayout();
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSizeConstraint(QLayout::SetMinimumSize);
        qlabel_info_message_ = new QLabel(qwidget_info_message_);
        qlabel_info_message_->setObjectName(QStringLiteral("qlabel_info_message_"));
        qlabel_info_message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        qlabel_info_message_->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
        // Wrapping makes the label's height depend on its width, which is what set_message_width
        // measures.
        qlabel_info_message_->setWordWrap(true);
        qlabel_info_message_->setOpenExternalLinks(true);
        // Selection lets the user copy a message. Links must be named here too, because these
        // flags replace the label's defaults and the automatic opening of links needs them.
        qlabel_info_message_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
        verticalLayout_2->addWidget(qlabel_info_message_);

        gridLayout_properties_ = new QGridLayout();
        gridLayout_properties_->setSpacing(10);
        gridLayout_properties_->setObjectName(QStringLiteral("gridLayout_properties_"));
        gridLayout_properties_->setSizeConstraint(QLayout::SetMinimumSize);
        gridLayout_properties_->setContentsMargins(-1, 10, -1, 10);
        verticalLayout_2->addLayout(gridLayout_properties_);
        horizontalLayout_2->addLayout(verticalLayout_2);

        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));

        verticalLayout = new QVBoxLayout();
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        qlabel_number_messages_ = new QLabel(qwidget_info_message_);
        qlabel_number_messages_->setObjectName(QStringLiteral("qlabel_number_messages_"));
        qlabel_number_messages_->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
        qlabel_number_messages_->setAlignment(Qt::AlignCenter);
        verticalLayout->addWidget(qlabel_number_messages_);
        // This spacer and its twin after the last button share the spare height, which keeps the
        // number at the top and the buttons midway below it.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        const QIcon tick = QIcon::fromTheme(QStringLiteral("check-inside-box-000000"));
        QIcon cross;
        const QString cross_name = QStringLiteral("cross-inside-box-000000");
        if (QIcon::hasThemeIcon(cross_name))
            cross = QIcon::fromTheme(cross_name);
        else
            cross.addFile(QStringLiteral("."), QSize(), QIcon::Normal, QIcon::Off);
        const char* clear_background = "background-color: rgba(255, 255, 255, 0);";

        pushButton = make_icon_button(qwidget_info_message_, "pushButton",
                                      "*{border-width: 0px; background-color: rgba(255, 255, 255, 0);} ",
                                      QIcon::fromTheme(QStringLiteral("tab-info-ea390d")));
        verticalLayout->addWidget(pushButton);
        qbutton_info_message_confirmed_ =
            make_icon_button(qwidget_info_message_, "qbutton_info_message_confirmed_", clear_background, tick);
        verticalLayout->addWidget(qbutton_info_message_confirmed_);
        qbutton_info_message_declined_ =
            make_icon_button(qwidget_info_message_, "qbutton_info_message_declined_", clear_background, cross);
        verticalLayout->addWidget(qbutton_info_message_declined_);
        qbutton_info_message_seen_ =
            make_icon_button(qwidget_info_message_, "qbutton_info_message_seen_",
                             "*{border-width: 0px;background-color: rgba(255, 255, 255, 0);}", tick);
        verticalLayout->addWidget(qbutton_info_message_seen_);
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        horizontalLayout_2->addLayout(verticalLayout);

        horizontalLayout->addWidget(qwidget_info_message_);

        page->setWindowTitle(QCoreApplication::translate(context, "Form"));
        // Sample texts, replaced by set_text and set_number before the band measures the page.
        qlabel_info_message_->setText(QCoreApplication::translate(context, "INFO MESSAGE"));
        qlabel_number_messages_->setText(QCoreApplication::translate(context, "1/1"));
        QMetaObject::connectSlotsByName(page);
    }
};

widget_message_text_qt::widget_message_text_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    // After the button has hidden the page, the band may delete it: nothing
    // here touches the page once the signal is out.
    connect(form_->qbutton_info_message_seen_, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT signal_message_closed(index_);
    });
    connect(form_->qbutton_info_message_confirmed_, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT signal_message_closed_confirmed(index_);
    });
    connect(form_->qbutton_info_message_declined_, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT signal_message_closed_declined(index_);
    });
    // Hidden explicitly, so it stays away when the page is shown and takes no room in the button
    // column.
    form_->pushButton->hide();
}

widget_message_text_qt::~widget_message_text_qt() = default;

// The text is looked up for translation first and given its breaks afterwards, since the added
// characters would keep it from matching a catalogue entry; text without an entry is shown as
// given. The height falls back to the standard one, so a page that grew for an earlier text must
// have its width set again to be measured anew.
void widget_message_text_qt::set_text(const std::string& text) {
    log_operation(widget_message_text_logger, "set_text");
    form_->qlabel_info_message_->setText(with_breaks_in_long_words(QCoreApplication::translate(context, text.c_str())));
    page_height_ = text_page_height;
}

// The index counts from zero and is emitted in that form by the closing signals; only the label
// adds one, so a count of 3 and an index of 2 read "3/3".
void widget_message_text_qt::set_number(int count, int index) {
    log_operation(widget_message_text_logger, "set_number");
    index_ = index;
    form_->qlabel_number_messages_->setText(QString::number(index + 1) + QLatin1Char('/') + QString::number(count));
    show();
}

// This works before the page is on screen: a button hidden explicitly stays hidden when its page
// is shown.
void widget_message_text_qt::set_seen_visible(bool visible) {
    log_operation(widget_message_text_logger, "set_seen_visible");
    form_->qbutton_info_message_seen_->setVisible(visible);
}

void widget_message_text_qt::set_confirm_visible(bool visible) {
    log_operation(widget_message_text_logger, "set_confirm_visible");
    form_->qbutton_info_message_confirmed_->setVisible(visible);
}

void widget_message_text_qt::set_decline_visible(bool visible) {
    log_operation(widget_message_text_logger, "set_decline_visible");
    form_->qbutton_info_message_declined_->setVisible(visible);
}

// A QWidget selector matches the children as well. The labels and buttons carry transparent
// backgrounds of their own, which win over it, so the translucent colour is not painted a second
// time behind them.
void widget_message_text_qt::set_background_style(const QString& style) {
    log_operation(widget_message_text_logger, "set_background_style");
    form_->qwidget_info_message_->setStyleSheet(style);
}

// Works in two passes: the page is fixed at its present height so that the label gets its real
// width, then grown if the text needs more at that width. It must follow set_text and the page's
// move into its holder.
void widget_message_text_qt::set_message_width(int width) {
    log_operation(widget_message_text_logger, "set_message_width");
    fix_size(width);
    // The height comes from set_text; while it is zero there is no text to measure.
    if (page_height_ == 0) return;
    // Laid out at this width in the fonts the page shows in, the text may
    // need more lines than the page has room for.
    // A hidden page lays its children out only when shown: both layouts are
    // run now, the outer one first.
    ensurePolished();
    for (QWidget* laid_out : {static_cast<QWidget*>(this), form_->qwidget_info_message_}) {
        // Invalidating marks the layout as stale; activate returns without doing anything on a
        // layout it considers current. The inner layout can divide its width only once the outer
        // one has sized the widget it belongs to.
        laid_out->layout()->invalidate();
        laid_out->layout()->activate();
    }
    const QLabel* label = form_->qlabel_info_message_;
    // The page's height less the label's is what surrounds the text. With a page of 104 and a
    // label of 80 that is 24, so text needing 130 asks for a page of 154.
    const int needed = label->heightForWidth(label->width()) + height() - label->height();
    // The page only grows here: short text leaves it at the height it had.
    if (needed <= page_height_) return;
    // Stored before the second call because fix_size reads it, and the band takes its own height
    // from it afterwards.
    page_height_ = needed;
    fix_size(width);
}

// Equal minimum and maximum leave the layouts no freedom to resize the page. The holder gets the
// same limits, so those left by another page do not squeeze this one; a page without a parent
// fixes only itself.
void widget_message_text_qt::fix_size(int width) {
    const QSize size(width, page_height_);
    setMinimumSize(size);
    setMaximumSize(size);
    if (QWidget* holder = parentWidget()) {
        holder->setMinimumSize(size);
        holder->setMaximumSize(size);
    }
}

}  // namespace kelvora::kvoqt::ui
