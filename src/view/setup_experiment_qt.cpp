/*
 * Builds the experiment settings page in code and connects its one button to the loading of a
 * calibration file. The constructor creates the widgets with placeholder texts; init then binds
 * the session, connects the button and fills in the session's name and folder. From there a click
 * runs choose_hed_file, which opens a dialog and returns at once, and the answer arrives later in
 * hed_file_accepted, which passes the path to the session. Both update_ui and hed_file_accepted do
 * nothing while no session is bound.
 */
#include "view/setup_experiment_qt.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

#include "application/my_ozu_session.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/util/unexpected_exception.h"
#include "kvostd/util/utf8.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* setup_experiment_logger = "setup_experiment_qt";
constexpr const char* setup_experiment_context = "setup_experiment_qt";

QString setup_experiment_tr(const char* text) {
    return QCoreApplication::translate(setup_experiment_context, text);
}

// Mouse and keyboard selection are switched on so that the operator can copy the shown name or
// path. Word wrap lets a long text continue on further lines instead of forcing the panel wider.
QLabel* setup_experiment_value_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard |
                                   Qt::TextSelectableByMouse);
    return label;
}

QLabel* setup_experiment_caption(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("*{font: 16pt \"Segoe UI Light\";}"));
    return label;
}

}  // namespace

// Plain pointers to the page's widgets and layouts. Qt's parent chain owns them, not this struct:
// form_ is destroyed as a member first, and the QWidget base deletes the children afterwards, so
// nothing here may be deleted by hand.
struct setup_experiment_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label_title_ = nullptr;
    QFrame* line_ = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label_name_ = nullptr;
    QLabel* label_name_value_ = nullptr;
    QLabel* label_save_folder_ = nullptr;
    QLabel* label_save_folder_value_ = nullptr;
    QLabel* label_title_hed_ = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLineEdit* lineEdit_hed_file_ = nullptr;
    QPushButton* pushButton_hed_file_ = nullptr;

    // Runs once, from the constructor, and creates the widgets from top to bottom, because the
    // order of the addWidget and addLayout calls is the order on screen.
    void setup(QWidget* panel) {
        if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("setup_experiment_qt"));
        panel->resize(300, 328);
        panel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        panel->setMinimumSize(QSize(300, 300));
        // Constructing the layout with the panel installs it as the panel's own layout. The two
        // nested layouts are created without a parent and get their owner only through addLayout.
        verticalLayout = new QVBoxLayout(panel);
        verticalLayout->setSpacing(0);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(4, 4, 4, 0);

        label_title_ = new QLabel(panel);
        label_title_->setObjectName(QStringLiteral("label_title_"));
        QFont title_font;
        title_font.setPointSize(20);
        label_title_->setFont(title_font);
        label_title_->setStyleSheet(QStringLiteral(
            "*{\nfont-size: 20pt;\ncolor: rgb(238, 105, 36);\nmargin: 0;\nmargin-bottom: 10;\n}"));
        label_title_->setLineWidth(0);
        label_title_->setIndent(0);
        verticalLayout->addWidget(label_title_);

        line_ = new QFrame(panel);
        line_->setObjectName(QStringLiteral("line_"));
        line_->setMinimumSize(QSize(0, 1));
        // Equal minimum and maximum heights of 1 pin the rule to one pixel, while 16777215 is Qt's
        // own upper limit for a widget's size and so leaves the width free.
        line_->setMaximumSize(QSize(16777215, 1));
        line_->setStyleSheet(QStringLiteral("* {\n\tbackground-color: rgb(238, 105, 36);\n\tborder-width: 0;\n}"));
        line_->setFrameShape(QFrame::HLine);
        line_->setFrameShadow(QFrame::Sunken);
        verticalLayout->addWidget(line_);

        verticalLayout_2 = new QVBoxLayout();
        verticalLayout_2->setSpacing(8);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        // A margin of -1 counts as not set, which comes out as 0 for a layout nested in another
        // one; only the top and bottom distances are given here.
        verticalLayout_2->setContentsMargins(-1, 8, -1, 4);
        label_name_ = setup_experiment_caption(panel, "label_name_");
        verticalLayout_2->addWidget(label_name_);
        label_name_value_ = setup_experiment_value_label(panel, "label_name_value_");
        verticalLayout_2->addWidget(label_name_value_);
        verticalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        label_save_folder_ = setup_experiment_caption(panel, "label_save_folder_");
        verticalLayout_2->addWidget(label_save_folder_);
        label_save_folder_value_ = setup_experiment_value_label(panel, "label_save_folder_value_");
        verticalLayout_2->addWidget(label_save_folder_value_);
        verticalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        label_title_hed_ = new QLabel(panel);
        label_title_hed_->setObjectName(QStringLiteral("label_title_hed_"));
        verticalLayout_2->addWidget(label_title_hed_);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setSpacing(8);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 4, -1, 4);
        lineEdit_hed_file_ = new QLineEdit(panel);
        lineEdit_hed_file_->setObjectName(QStringLiteral("lineEdit_hed_file_"));
        lineEdit_hed_file_->setEnabled(true);
        horizontalLayout->addWidget(lineEdit_hed_file_);
        pushButton_hed_file_ = new QPushButton(panel);
        pushButton_hed_file_->setObjectName(QStringLiteral("pushButton_hed_file_"));
        pushButton_hed_file_->setMinimumSize(QSize(28, 28));
        pushButton_hed_file_->setMaximumSize(QSize(28, 28));
        pushButton_hed_file_->setIcon(QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/open_file_28_orange.png")));
        pushButton_hed_file_->setIconSize(QSize(28, 28));
        horizontalLayout->addWidget(pushButton_hed_file_);
        verticalLayout_2->addLayout(horizontalLayout);
        verticalLayout->addLayout(verticalLayout_2);
        // This spacer takes up the spare height, so the rows above stay together at the top when
        // the panel grows.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        panel->setWindowTitle(setup_experiment_tr("Form"));
        label_title_->setText(setup_experiment_tr("Experiment"));
        label_name_->setText(setup_experiment_tr("Name"));
        // Placeholder, like the path value below; it stays visible until update_ui runs with a
        // session bound.
        label_name_value_->setText(setup_experiment_tr("NameValue"));
        label_save_folder_->setText(setup_experiment_tr("Experiment Path"));
        label_save_folder_value_->setText(setup_experiment_tr("Experiment  Path Value"));
        label_title_hed_->setText(setup_experiment_tr("Scanhead Calibration"));
        pushButton_hed_file_->setText(QString());
        // Matches slots to children by object name, so it has to come after every setObjectName.
        // The file button does not depend on it: init connects its click explicitly.
        QMetaObject::connectSlotsByName(panel);
    }
};

setup_experiment_qt::setup_experiment_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

// Defined here, where form is complete; the header only declares it, and unique_ptr needs the full
// type to delete it.
setup_experiment_qt::~setup_experiment_qt() = default;

// The session pointer is set before update_ui, which would otherwise return early and leave the
// placeholders. A second call would connect the button again, and one click would then open two
// dialogs.
void setup_experiment_qt::init(application::my_ozu_session& session) {
    kvoqt::ui::log_operation(setup_experiment_logger, "init");
    session_ = &session;
    connect(form_->pushButton_hed_file_, &QPushButton::clicked, this, [this] { choose_hed_file(); });
    update_ui();
}

void setup_experiment_qt::update_ui() {
    kvoqt::ui::log_operation(setup_experiment_logger, "update_ui");
    if (session_ == nullptr) return;
    form_->label_name_value_->setText(QString::fromStdString(session_->experiment_name()));
    // The path goes through UTF-8 because fromStdString reads its input as UTF-8; a narrow string
    // in the system's code page would garble non-ASCII folder names.
    const std::filesystem::path folder = session_->setup_properties_.save_path_.get_value();
    form_->label_save_folder_value_->setText(QString::fromStdString(kvostd::util::path_to_utf8(folder)));
    // Each call puts this prompt back, also in place of a file name that hed_file_accepted has
    // shown.
    form_->lineEdit_hed_file_->setText(setup_experiment_tr("Please choose a *.hed file ..."));
}

void setup_experiment_qt::choose_hed_file() {
    kvoqt::ui::log_operation(setup_experiment_logger, "choose_hed_file");
    auto* dialog = new QFileDialog(this, QString(), QString(), QString());
    // The guarded pointer becomes null by itself once the dialog is deleted, so file_dialog() does
    // not return a dangling pointer after a close.
    file_dialog_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(setup_experiment_tr("Choose Calibration File"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(setup_experiment_tr("hed Calibration (*.hed)"));
    dialog->setOption(QFileDialog::DontUseCustomDirectoryIcons, true);
    // The accepting dialog answers for itself: with two dialogs open, the
    // one remembered last is not necessarily the one accepted.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { hed_file_accepted(dialog); });
    // Unlike exec(), open() returns immediately and starts no nested event loop, so the dialog
    // must live on the heap and its result can only be read in the accepted handler.
    dialog->open();
}

void setup_experiment_qt::hed_file_accepted(QFileDialog* dialog) {
    kvoqt::ui::log_operation(setup_experiment_logger, "hed_file_accepted");
    if (session_ == nullptr) return;
    const QStringList files = dialog->selectedFiles();
    // The dialog's file mode allows a multiple selection, but only a single file is taken: with
    // two selected, the line edit and the session stay as they were.
    if (files.size() != 1 || files.front().isEmpty()) return;
    const QString& name = files.front();
    form_->lineEdit_hed_file_->setText(name);
    const std::filesystem::path path = kvostd::util::utf8_to_path(name.toStdString());
    // The order matters: if loading throws, the path is not stored as the last file and neither
    // default file is reloaded. The line edit already shows the chosen name by then and keeps it.
    try {
        session_->load_hed_calibration(path);
        session_->set_last_hed_file(path);
        session_->load_default_parameter_file();
        session_->load_default_chart_file();
    } catch (...) {
        // Thrown out of the dialog's accepted() it would pass through Qt's
        // signal frames.
        kvoqt::util::report_unexpected_exception(std::current_exception());
    }
}

}  // namespace kelvora::my_ozu::view
