/*
 * Switches a fixed-width side panel between a widget handed in by the caller and a built-in
 * welcome page. The constructor builds both places once, one above the other in the same column,
 * and hides the welcome page, so a new panel is empty. From then on active_widget and show_welcome
 * each clear away what the other put up before showing their own. Both rely on
 * remove_active_widget, and active_widget_ records which widget currently sits in the content
 * layout, null meaning none.
 */
#include "view/panel_setup_qt.h"

#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::my_ozu::view {
namespace {
// Same text as the translation context below, but used only for log entries; changing it leaves
// translations alone.
constexpr const char* panel_setup_logger = "panel_setup_qt";
constexpr const char* panel_setup_context = "panel_setup_qt";

// The welcome text: a tagline, four things the program does, and who makes
// it. Links are underlined in the program's link blue.
constexpr const char* welcome_html =
    "<html><head/><body>"
    "<p><span style=\" font-size:16pt;\">Force spectroscopy that runs by itself, position after position, "
    "and curves that are evaluated as they arrive.</span></p>"
    "<ul style=\"margin-top: 0px; margin-bottom: 0px; margin-left: 0px; margin-right: 0px; -qt-list-indent: 0;\">"
    "<li style=\" margin-top:24px; margin-bottom:12px; margin-left:18px; margin-right:0px;\">"
    "Measures the mechanical properties of many samples, or of large ones, automatically over points and "
    "grids.</li>"
    "<li style=\" margin-top:12px; margin-bottom:12px; margin-left:18px; margin-right:0px;\">"
    "Determines elasticity, stiffness, adhesion and indentation, with a choice of contact models.</li>"
    "<li style=\" margin-top:12px; margin-bottom:12px; margin-left:18px; margin-right:0px;\">"
    "Follows the height differences and force-curve ranges that the instrument accommodates.</li>"
    "<li style=\" margin-top:12px; margin-bottom:12px; margin-left:18px; margin-right:0px;\">"
    "Keeps large and complex data sets easy to analyse: curves, histograms and maps side by side.</li>"
    "</ul>"
    "<p><br/>Kelvora AG &ndash; <span style=\" font-style:italic;\">measuring what matters, gently.</span><br/>"
    "<a href=\"mailto:support@kelvora.example\"><span style=\" text-decoration: underline; color:#007af4;\">"
    "support@kelvora.example</span></a><br/>"
    "<a href=\"https://www.kelvora.example\"><span style=\" text-decoration: underline; color:#007af4;\">"
    "www.kelvora.example</span></a></p>"
    "</body></html>";
}  // namespace

// Holds plain pointers only. The widgets and layouts belong to the panel through Qt's parent
// chain, so destroying the form deletes none of them.
struct panel_setup_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* qwidget_content_ = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QWidget* qwidget_welcome_page_ = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QLabel* label_title = nullptr;
    QFrame* line = nullptr;
    QLabel* label_text = nullptr;

    // Runs once per panel, since a widget accepts only one top-level layout. Equal minimum and
    // maximum widths pin the panel at 300 pixels, while its height may vary from 300 to 700. With
    // margins of 4 on the left and right, 300 - 4 - 4 = 292 pixels remain for a page.
    void setup(QWidget* panel) {
        if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("panel_setup_qt"));
        panel->resize(300, 500);
        panel->setMinimumSize(QSize(300, 300));
        panel->setMaximumSize(QSize(300, 700));
        verticalLayout = new QVBoxLayout(panel);
        verticalLayout->setSpacing(0);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(4, 0, 4, 0);

        qwidget_content_ = new QWidget(panel);
        qwidget_content_->setObjectName(QStringLiteral("qwidget_content_"));
        verticalLayout_5 = new QVBoxLayout(qwidget_content_);
        verticalLayout_5->setSpacing(0);
        verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
        verticalLayout_5->setContentsMargins(0, 0, 0, 0);
        verticalLayout->addWidget(qwidget_content_);

        qwidget_welcome_page_ = new QWidget(panel);
        qwidget_welcome_page_->setObjectName(QStringLiteral("qwidget_welcome_page_"));
        verticalLayout_4 = new QVBoxLayout(qwidget_welcome_page_);
        verticalLayout_4->setSpacing(0);
        verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
        verticalLayout_4->setContentsMargins(0, 0, 0, 0);

        label_title = new QLabel(qwidget_welcome_page_);
        label_title->setObjectName(QStringLiteral("label_title"));
        QFont title_font;
        title_font.setFamily(QStringLiteral("Segoe UI Light"));
        title_font.setPointSize(20);
        title_font.setBold(false);
        title_font.setItalic(false);
        title_font.setWeight(QFont::Normal);
        label_title->setFont(title_font);
        // A style sheet font takes precedence over setFont, so a change of typeface or size has to
        // be made here as well as in title_font.
        label_title->setStyleSheet(QStringLiteral(
            "font: 20pt \"Segoe UI Light\";\ncolor: rgb(238, 105, 36);\nmargin: 0;\nmargin-bottom: 10px;"));
        verticalLayout_4->addWidget(label_title);

        line = new QFrame(qwidget_welcome_page_);
        line->setObjectName(QStringLiteral("line"));
        line->setMinimumSize(QSize(0, 1));
        line->setMaximumSize(QSize(16777215, 1));
        line->setStyleSheet(QStringLiteral("* {\n\tbackground-color: rgb(238, 105, 36);\n\tborder-width: 0;\n}"));
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        verticalLayout_4->addWidget(line);

        label_text = new QLabel(qwidget_welcome_page_);
        label_text->setObjectName(QStringLiteral("label_text"));
        label_text->setTextFormat(Qt::RichText);
        label_text->setWordWrap(true);
        label_text->setOpenExternalLinks(true);
        verticalLayout_4->addWidget(label_text);

        // Takes up the spare height below the text, which keeps title, line and text together at
        // the top of the page.
        verticalLayout_4->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        verticalLayout->addWidget(qwidget_welcome_page_);

        panel->setWindowTitle(QCoreApplication::translate(panel_setup_context, "Form"));
        label_title->setText(QCoreApplication::translate(panel_setup_context, "Welcome to OZU"));
        // Qt looks a translation up by its source text, so any edit to the welcome text, markup
        // included, makes existing translations of it miss and the English appear.
        label_text->setText(QCoreApplication::translate(panel_setup_context, welcome_html));
        // Matches slots to children by object name, hence last, once every child has its name.
        QMetaObject::connectSlotsByName(panel);
    }
};

panel_setup_qt::panel_setup_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    // The main window shows the welcome page when its workflow says so.
    form_->qwidget_welcome_page_->hide();
}

// Defined here because destroying form_ needs the complete form type, which only this file has.
panel_setup_qt::~panel_setup_qt() = default;

// Null empties the panel: the welcome page is hidden as well and nothing replaces it.
void panel_setup_qt::active_widget(QWidget* widget) {
    kvoqt::ui::log_operation(panel_setup_logger, "active_widget");
    // isHidden reports the page's own flag, even while the window is not yet on screen; isVisible
    // would be false then and the page would stay due to appear.
    if (!form_->qwidget_welcome_page_->isHidden()) form_->qwidget_welcome_page_->hide();
    // The same widget again stays in place without a hide and show. After show_welcome the record
    // is null, so the sequence A, welcome, A does add A anew.
    if (widget == active_widget_) return;
    remove_active_widget();
    if (widget == nullptr) return;
    // Makes the widget a child of qwidget_content_, and it remains one after being replaced.
    // Whoever owns it must therefore delete it or give it another parent before the panel is
    // destroyed, or Qt deletes it too.
    form_->verticalLayout_5->addWidget(widget);
    widget->show();
    active_widget_ = widget;
}

void panel_setup_qt::show_welcome() {
    kvoqt::ui::log_operation(panel_setup_logger, "show_welcome");
    remove_active_widget();
    form_->qwidget_welcome_page_->show();
}

void panel_setup_qt::remove_active_widget() {
    kvoqt::ui::log_operation(panel_setup_logger, "remove_active_widget");
    if (!active_widget_) {
        active_widget_ = nullptr;
        return;
    }
    try {
        // Leaving the layout changes neither parent nor visibility, so without hide the old widget
        // would still be drawn at its last position.
        active_widget_->hide();
        form_->verticalLayout_5->removeWidget(active_widget_);
    } catch (...) {
        // Whatever the widget's hide handler throws, the panel forgets it.
    }
    active_widget_ = nullptr;
}

}  // namespace kelvora::my_ozu::view
