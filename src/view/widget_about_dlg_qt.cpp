/*
 * Builds the About window in code and reports its closing to registered callbacks. The constructor
 * lets form create the logos, the rich text and the version label, then sets the real title, the
 * window flags and the version text. Callbacks handed to connect_closed are held by
 * closed_connections_ and run from closeEvent through the closed_ signal, before the event is
 * accepted.
 */
#include "view/widget_about_dlg_qt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <QVBoxLayout>

#include <utility>

#include "application/build_identification.h"
#include "kvoqt/ui/log_operation.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* about_dialog_logger = "widget_about_dlg_qt";
constexpr const char* about_dialog_context = "widget_about_dlg_qt";

// A tagline, four things the program does, the maker with its slogan, and
// two ways to reach it; links are underlined in the program's link blue.
constexpr const char* about_dialog_html =
    "<html><head/><body>"
    "<p><span style=\" font-size:16pt;\">Force spectroscopy, position after position.</span></p>"
    "<ul style=\"margin-top: 0px; margin-bottom: 0px; margin-left: 0px; margin-right: 0px; -qt-list-indent: 0;\">"
    "<li style=\" margin-top:24px; margin-bottom:12px; margin-left:18px; margin-right:0px; -qt-block-indent:0; "
    "text-indent:0px;\">&nbsp;Analyses many or large samples mechanically, automatically.</li>"
    "<li style=\" margin-top:12px; margin-bottom:12px; margin-left:18px; margin-right:0px; -qt-block-indent:0; "
    "text-indent:0px;\">&nbsp;Elasticity, stiffness, adhesion and indentation by several models.</li>"
    "<li style=\" margin-top:12px; margin-bottom:12px; margin-left:18px; margin-right:0px; -qt-block-indent:0; "
    "text-indent:0px;\">&nbsp;Accommodates large height differences and force-curve ranges.</li>"
    "<li style=\" margin-top:12px; margin-bottom:12px; margin-left:18px; margin-right:0px; -qt-block-indent:0; "
    "text-indent:0px;\">&nbsp;Easy analysis of large data sets.</li>"
    "</ul>"
    "<p><br/>Kelvora AG<br/><span style=\" font-style:italic;\">Measuring what matters, gently.</span><br/>"
    "<a href=\"mailto:support@kelvora.example?subject=OZU\"><span style=\" text-decoration: underline; "
    "color:#007af4;\">support@kelvora.example</span></a><br/>"
    "<a href=\"https://www.kelvora.example\"><span style=\" text-decoration: underline; color:#007af4;\">"
    "https://www.kelvora.example</span></a></p>"
    "</body></html>";

// The label is fixed at the given width and a height of 30, and the picture is stretched to fill
// it without regard to its proportions. The width must therefore suit the picture, such as 184 for
// the first logo and 71 for the second.
QLabel* about_dialog_logo(QWidget* parent, const char* name, int width, const char* picture) {
    auto* logo = new QLabel(parent);
    logo->setObjectName(QString::fromLatin1(name));
    logo->setMinimumSize(QSize(width, 30));
    logo->setMaximumSize(QSize(width, 30));
    logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logo->setPixmap(QPixmap(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(picture)));
    logo->setScaledContents(true);
    return logo;
}

}  // namespace

// Plain pointers to children that the dialog owns through Qt's parent chain; destroying this
// struct deletes none of them.
struct widget_about_dlg_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* kelvora_logo = nullptr;
    QLabel* ozu_logo = nullptr;
    QLabel* label_main_ = nullptr;
    QLabel* label_version_ = nullptr;

    void setup(QWidget* dialog) {
        if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("widget_about_dlg_qt"));
        // Blocks input to the application's other windows while the dialog is visible. Qt applies
        // a change of modality only when a window is next shown, so it is set here, before the
        // first show.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->resize(650, 370);
        dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        dialog->setStyleSheet(QString());
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setSpacing(6);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        kelvora_logo = about_dialog_logo(dialog, "kelvora_logo", 184, "kvo_logo_white.png");
        horizontalLayout->addWidget(kelvora_logo);
        horizontalLayout->addItem(new QSpacerItem(5, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
        ozu_logo = about_dialog_logo(dialog, "ozu_logo", 71, "ozu_logo.png");
        horizontalLayout->addWidget(ozu_logo);
        // The expanding spacer takes the rest of the row and so keeps both logos at the left edge.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout->addLayout(horizontalLayout);
        verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));

        label_main_ = new QLabel(dialog);
        label_main_->setObjectName(QStringLiteral("label_main_"));
        label_main_->setTextFormat(Qt::RichText);
        // Makes the links in the text clickable and reachable by keyboard. The constructor's
        // setOpenExternalLinks then decides what a click does.
        label_main_->setTextInteractionFlags(Qt::TextBrowserInteraction);
        verticalLayout->addWidget(label_main_);

        label_version_ = new QLabel(dialog);
        label_version_->setObjectName(QStringLiteral("label_version_"));
        verticalLayout->addWidget(label_version_);

        dialog->setWindowTitle(QCoreApplication::translate(about_dialog_context, "Form"));
        label_main_->setText(QCoreApplication::translate(about_dialog_context, about_dialog_html));
        QMetaObject::connectSlotsByName(dialog);
    }
};

widget_about_dlg_qt::widget_about_dlg_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    // Replaces the placeholder title from setup, so it has to follow that call.
    setWindowTitle(QStringLiteral("About Kelvora OZU"));
    // Qt::Dialog makes this a window of its own even when it has a parent. The call replaces all
    // earlier flags and hides a widget that is already visible, which is why it belongs in the
    // constructor.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    form_->label_version_->setText(QCoreApplication::translate(about_dialog_context, "Version: ") +
                                   QString::fromStdString(application::version()));
    // Mail and web links are opened by the desktop's own programs; without this the label would
    // merely emit linkActivated.
    form_->label_main_->setOpenExternalLinks(true);
}

widget_about_dlg_qt::~widget_about_dlg_qt() = default;

// A callback cannot be removed singly; each one stays until the dialog is destroyed.
// closed_connections_ is declared after closed_ and is thus destroyed first, while the signal
// still exists.
void widget_about_dlg_qt::connect_closed(std::function<void()> callback) {
    kvoqt::ui::log_operation(about_dialog_logger, "connect_closed");
    closed_connections_.add(closed_.connect(std::move(callback)));
}

// Callbacks run while the window is still open and cannot prevent the close, since the event is
// accepted after them in any case. Merely hiding the dialog sends no close event and so does not
// call them.
void widget_about_dlg_qt::closeEvent(QCloseEvent* event) {
    closed_.emit();
    event->accept();
}

}  // namespace kelvora::my_ozu::view
