/*
 * Shows the start window, where the operator chooses how to open an experiment, and runs the
 * session's start job from it. Input goes from the widgets into the session's setup properties,
 * and changes of those properties come back to the widgets through the GUI thread. A start goes
 * through start_up, which locks the form, and wait_for_session_start, which runs events until the
 * job ends and then picks one outcome: main window, error, import report or hardware report. The
 * file dialogs and the instance count sit behind function objects shared by the whole process,
 * which static setters can replace.
 */
#include "view/my_ozu_launcher_qt.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QEventLoop>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <utility>

#include "application/unreadable_experiment.h"
#include "kvoqt/ui/dyeable_progress_bar_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/util/unexpected_exception.h"
#include "kvostd/app_framework/process_control.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "view/launcher_property_bindings.h"
#include "view/my_ozu_main_window_qt.h"

namespace kelvora::my_ozu::view {
namespace {

namespace util = kvostd::util;
using session_type = application::my_ozu_session;
using application::session_properties;

constexpr const char* launcher_logger = "my_ozu_launcher_qt";
// The translation context. A catalogue entry is found only under this exact string, so changing it
// makes the form fall back to the source texts without any error.
constexpr const char* launcher_context = "my_ozu_launcher_qt";
// The program's executable; process counting matches it with or without
// the ".exe".
constexpr const char* launcher_executable_name = "OZU.exe";

QString launcher_text(const char* text) {
    return QCoreApplication::translate(launcher_context, text);
}

// For texts that are put together as std::string before they reach set_status_text. toStdString
// gives UTF-8 and set_status_text reads UTF-8 back, so translated letters outside ASCII survive
// the round trip.
std::string launcher_text_utf8(const char* text) {
    return launcher_text(text).toStdString();
}

// Opens every line of the readiness report and of the failed files.
const std::string& launcher_bullet() {
    // These bytes must be UTF-8 as well, because they end up in the same string that
    // set_status_text decodes with fromStdString.
    static const std::string bullet = "\u25cf ";
    return bullet;
}

// Ends with a line break, so that lines can simply be appended: "No stage connected." becomes the
// bullet, a space, the text and a newline.
std::string launcher_report_line(const std::string& text) {
    return launcher_bullet() + text + "\n";
}

// How often the wait for the start job looks at the job when no event
// arrives.
constexpr int launcher_start_poll_ms = 10;

// The map is built on the first call and kept. Its ordering by enum value, not the order written
// here, decides the order of the combo box items.
const std::map<session_properties::user_mode::type, const char*>& launcher_user_mode_texts() {
    static const std::map<session_properties::user_mode::type, const char*> texts = {
        {session_properties::user_mode::basic, "Basic"},
        {session_properties::user_mode::expert, "Expert"},
    };
    return texts;
}

const std::map<session_properties::hardware_setup::type, const char*>& launcher_hardware_setup_texts() {
    static const std::map<session_properties::hardware_setup::type, const char*> texts = {
        {session_properties::hardware_setup::motor_stage, "QPX 530 Stage"},
        {session_properties::hardware_setup::inverted_microscope, "Inverted Microscope"},
    };
    return texts;
}

// Items in the order of the values, each with its value as item data: the
// item index is the value.
template <class Enum>
void launcher_fill_combo_box(QComboBox* combo_box, const std::map<Enum, const char*>& texts) {
    // Iteration runs in ascending key order. Index and value agree only while the enum values
    // start at 0 and leave no gap; with values 0 and 2 the second item would sit at index 1. Code
    // that needs the value whatever the index can read the item data.
    for (const auto& entry : texts) combo_box->addItem(launcher_text(entry.second), static_cast<int>(entry.first));
}

// The default behind both choosers. exec() runs its own event loop until the dialog closes, so
// other events of the program are handled before this returns. A cancelled dialog gives nullopt,
// which callers must tell apart from an accepted but empty list.
std::optional<QStringList> launcher_run_file_dialog(QWidget* parent, const my_ozu_launcher_qt::file_request& request) {
    QFileDialog dialog(parent, request.caption, QString(), QString());
    dialog.setFileMode(request.mode);
    if (!request.name_filter.isEmpty()) dialog.setNameFilter(request.name_filter);
    if (request.directory) dialog.setDirectory(*request.directory);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selectedFiles();
}

// Returns a reference to one function object for the whole process, and the setter writes through
// that reference. The launcher fetches it at the moment of use, so a replacement counts from the
// next click, also for a launcher that is already open.
my_ozu_launcher_qt::file_chooser& launcher_import_files_chooser() {
    static my_ozu_launcher_qt::file_chooser current = launcher_run_file_dialog;
    return current;
}

// Kept apart from the import chooser, so that one dialog can be replaced while the other stays as
// it is.
my_ozu_launcher_qt::file_chooser& launcher_experiment_home_chooser() {
    static my_ozu_launcher_qt::file_chooser current = launcher_run_file_dialog;
    return current;
}

std::uint64_t launcher_count_running_copies() {
    return kvostd::app_framework::process_control::count_processes(launcher_executable_name);
}

my_ozu_launcher_qt::instance_counter& launcher_instance_counter() {
    static my_ozu_launcher_qt::instance_counter current = launcher_count_running_copies;
    return current;
}

// Equal minimum and maximum pin the size; a layout then cannot stretch or squeeze the widget,
// whatever its size policy says.
void launcher_set_fixed_size(QWidget* widget, int width, int height) {
    widget->setMinimumSize(QSize(width, height));
    widget->setMaximumSize(QSize(width, height));
}

// The policy decides the effect: Fixed keeps a gap of the given width, as the 16 pixels between
// the mode buttons, while Expanding takes up the spare width and pushes the neighbours apart.
QSpacerItem* launcher_horizontal_spacer(int width, QSizePolicy::Policy policy) {
    return new QSpacerItem(width, 20, policy, QSizePolicy::Minimum);
}

QLabel* launcher_logo(QWidget* parent, const char* name, int width, const char* picture) {
    auto* logo = new QLabel(parent);
    logo->setObjectName(QString::fromLatin1(name));
    launcher_set_fixed_size(logo, width, 30);
    logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logo->setPixmap(QPixmap(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(picture)));
    // Stretches the picture to the full label without keeping its proportions, so the width passed
    // in has to suit the picture at a height of 30.
    logo->setScaledContents(true);
    return logo;
}

QPushButton* launcher_folder_button(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    launcher_set_fixed_size(button, 28, 28);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    button->setIcon(QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/open_file_28_orange.png")));
    button->setIconSize(QSize(28, 28));
    return button;
}

QPushButton* launcher_footer_button(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

}  // namespace

// Holds plain pointers to the widgets and layouts of the launcher. Qt's parent tree owns the
// objects, so destroying the form frees none of them, and nothing here may be deleted by hand
// while the launcher uses it. The object names repeat the member names, which lets style sheets
// and lookups by name address a widget.
struct my_ozu_launcher_qt::form {
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* qwidget_header_ = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* kelvora_logo = nullptr;
    QLabel* ozu_logo = nullptr;
    QWidget* widget_setup_experiment_ = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* label_title_ = nullptr;
    QFrame* line_ = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QRadioButton* radioButton_create_new_ = nullptr;
    QRadioButton* radioButton_load_existing_ = nullptr;
    QRadioButton* radioButton_import_measurements_ = nullptr;
    QWidget* widget_2 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label_name_ = nullptr;
    QLineEdit* lineEdit_name_ = nullptr;
    QLabel* label_import_folder_ = nullptr;
    QLineEdit* lineEdit_import_folder_ = nullptr;
    QPushButton* pushButton_import_folder_ = nullptr;
    QLabel* label_save_folder_ = nullptr;
    QLineEdit* lineEdit_save_folder_ = nullptr;
    QPushButton* pushButton_save_folder_ = nullptr;
    QLabel* label_ui_mode_ = nullptr;
    QComboBox* ComboBox_ui_mode_ = nullptr;
    QLabel* label_ui_mode_hw_setup_ = nullptr;
    QComboBox* ComboBox_ui_hw_setup_ = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    // Shown and hidden together with label_status_text_ by set_status_text.
    QLabel* label_warning_icon = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidget = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QLabel* label_status_text_ = nullptr;
    QWidget* qwidge_footer_ = nullptr;
    QHBoxLayout* qwidget_buttons_ = nullptr;
    QLabel* qlabel_progress_message_ = nullptr;
    // Which of the three start buttons is offered depends on the last outcome: Start at first and
    // after an error, Retry after a hardware report, Start Anyway after an import in which some
    // files failed but data arrived.
    QPushButton* pushButton_start_ozu_ = nullptr;
    QPushButton* pushButton_retry_start_ozu_ = nullptr;
    QPushButton* pushButton_start_anyway_ = nullptr;
    kvoqt::ui::dyeable_progress_bar_qt* progressBar_ = nullptr;

    // Builds the window from top to bottom. The order of the calls is the order on screen, because
    // each part appends itself to verticalLayout_2, which therefore has to exist first. Tab order,
    // texts and name matching follow at the end, since they need the finished widgets.
    void setup(QWidget* launcher) {
        if (launcher->objectName().isEmpty()) launcher->setObjectName(QStringLiteral("my_ozu_launcher_qt"));
        launcher->resize(604, 550);
        verticalLayout_2 = new QVBoxLayout(launcher);
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(2, 8, 2, 2);

        setup_header(launcher);
        setup_experiment(launcher);
        // Takes up spare height between the inputs and the status area.
        verticalLayout_2->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
        setup_status(launcher);
        setup_footer(launcher);

        progressBar_ = new kvoqt::ui::dyeable_progress_bar_qt(launcher);
        progressBar_->setObjectName(QStringLiteral("progressBar_"));
        progressBar_->setMinimumHeight(1);
        progressBar_->setMaximumHeight(2);
        // This value is not seen: the constructor hides the bar, and show_busy_bar replaces the
        // range before the bar is shown.
        progressBar_->setValue(24);
        verticalLayout_2->addWidget(progressBar_);

        // Each call places its second widget directly after its first, so the chain has to be laid
        // from front to back. A new input belongs at its place in the chain, with the call after
        // it adjusted.
        QWidget::setTabOrder(radioButton_create_new_, radioButton_load_existing_);
        QWidget::setTabOrder(radioButton_load_existing_, radioButton_import_measurements_);
        QWidget::setTabOrder(radioButton_import_measurements_, lineEdit_name_);
        QWidget::setTabOrder(lineEdit_name_, lineEdit_import_folder_);
        QWidget::setTabOrder(lineEdit_import_folder_, pushButton_import_folder_);
        QWidget::setTabOrder(pushButton_import_folder_, lineEdit_save_folder_);
        QWidget::setTabOrder(lineEdit_save_folder_, pushButton_save_folder_);
        QWidget::setTabOrder(pushButton_save_folder_, ComboBox_ui_mode_);
        QWidget::setTabOrder(ComboBox_ui_mode_, pushButton_start_ozu_);
        QWidget::setTabOrder(pushButton_start_ozu_, pushButton_retry_start_ozu_);
        QWidget::setTabOrder(pushButton_retry_start_ozu_, pushButton_start_anyway_);

        retranslate(launcher);
        // Finds only slots named on_, object name, signal name. The toggle handlers do not follow
        // that pattern, since no widget is called create_new, for example; connect_session joins
        // them explicitly instead.
        QMetaObject::connectSlotsByName(launcher);
    }

    void setup_header(QWidget* launcher) {
        qwidget_header_ = new QWidget(launcher);
        qwidget_header_->setObjectName(QStringLiteral("qwidget_header_"));
        qwidget_header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
        qwidget_header_->setMinimumHeight(45);
        qwidget_header_->setMaximumHeight(45);
        horizontalLayout_3 = new QHBoxLayout(qwidget_header_);
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        horizontalLayout_3->setContentsMargins(8, 0, 8, 8);
        kelvora_logo = launcher_logo(qwidget_header_, "kelvora_logo", 184, "kvo_logo_white.png");
        horizontalLayout_3->addWidget(kelvora_logo);
        horizontalLayout_3->addItem(launcher_horizontal_spacer(5, QSizePolicy::Fixed));
        ozu_logo = launcher_logo(qwidget_header_, "ozu_logo", 71, "ozu_logo.png");
        horizontalLayout_3->addWidget(ozu_logo);
        horizontalLayout_3->addItem(launcher_horizontal_spacer(40, QSizePolicy::Expanding));
        verticalLayout_2->addWidget(qwidget_header_);
    }

    void setup_experiment(QWidget* launcher) {
        widget_setup_experiment_ = new QWidget(launcher);
        widget_setup_experiment_->setObjectName(QStringLiteral("widget_setup_experiment_"));
        widget_setup_experiment_->setMinimumWidth(600);
        widget_setup_experiment_->setMaximumWidth(600);
        verticalLayout_3 = new QVBoxLayout(widget_setup_experiment_);
        verticalLayout_3->setSpacing(0);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        // A margin of -1 leaves that side to the default of the style; only top and bottom are set
        // to zero here.
        verticalLayout_3->setContentsMargins(-1, 0, -1, 0);
        verticalLayout_3->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

        label_title_ = new QLabel(widget_setup_experiment_);
        label_title_->setObjectName(QStringLiteral("label_title_"));
        QFont title_font;
        title_font.setPointSize(20);
        label_title_->setFont(title_font);
        // The font size in the style sheet takes precedence over the font set just above, so a new
        // title size has to be entered here too.
        label_title_->setStyleSheet(
            QStringLiteral("*{\nfont-size: 20pt;\ncolor: rgb(238, 105, 36);\nmargin: 0;\nmargin-bottom: 10;\n}"));
        label_title_->setLineWidth(0);
        label_title_->setIndent(0);
        verticalLayout_3->addWidget(label_title_);

        line_ = new QFrame(widget_setup_experiment_);
        line_->setObjectName(QStringLiteral("line_"));
        line_->setMinimumHeight(1);
        line_->setMaximumHeight(1);
        line_->setStyleSheet(QStringLiteral("* {\n\tbackground-color: rgb(238, 105, 36);\n\tborder-width: 0;\n}"));
        line_->setFrameShape(QFrame::HLine);
        line_->setFrameShadow(QFrame::Sunken);
        verticalLayout_3->addWidget(line_);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(-1, 8, -1, -1);
        // The three mode buttons share one parent, which makes them exclude each other without a
        // button group. Moving one to another parent would break that.
        radioButton_create_new_ = new QRadioButton(widget_setup_experiment_);
        radioButton_create_new_->setObjectName(QStringLiteral("radioButton_create_new_"));
        horizontalLayout->addWidget(radioButton_create_new_);
        horizontalLayout->addItem(launcher_horizontal_spacer(16, QSizePolicy::Fixed));
        radioButton_load_existing_ = new QRadioButton(widget_setup_experiment_);
        radioButton_load_existing_->setObjectName(QStringLiteral("radioButton_load_existing_"));
        horizontalLayout->addWidget(radioButton_load_existing_);
        horizontalLayout->addItem(launcher_horizontal_spacer(16, QSizePolicy::Fixed));
        radioButton_import_measurements_ = new QRadioButton(widget_setup_experiment_);
        radioButton_import_measurements_->setObjectName(QStringLiteral("radioButton_import_measurements_"));
        horizontalLayout->addWidget(radioButton_import_measurements_);
        horizontalLayout->addItem(launcher_horizontal_spacer(40, QSizePolicy::Expanding));
        verticalLayout_3->addLayout(horizontalLayout);

        setup_inputs();
        verticalLayout_3->addWidget(widget_2);
        verticalLayout_2->addWidget(widget_setup_experiment_);
    }

    // Creates widget_2 and its grid before the rows, because the grid_ helpers use both members.
    // Column 0 holds the label, column 1 the input and column 2 the folder button where a row has
    // one. The caller puts the finished widget_2 into the outer layout.
    void setup_inputs() {
        widget_2 = new QWidget(widget_setup_experiment_);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        widget_2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        widget_2->setMinimumHeight(250);
        gridLayout = new QGridLayout(widget_2);
        gridLayout->setSpacing(4);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setContentsMargins(4, 4, 1, 0);

        label_name_ = grid_label("label_name_", 0);
        lineEdit_name_ = grid_line_edit("lineEdit_name_", 0, false);

        label_import_folder_ = grid_label("label_import_folder_", 1);
        // Read-only for typing: paths come from the file dialog, and show_import_paths writes them
        // here for display.
        lineEdit_import_folder_ = grid_line_edit("lineEdit_import_folder_", 1, true);
        pushButton_import_folder_ = launcher_folder_button(widget_2, "pushButton_import_folder_");
        gridLayout->addWidget(pushButton_import_folder_, 1, 2);

        label_save_folder_ = grid_label("label_save_folder_", 2);
        lineEdit_save_folder_ = grid_line_edit("lineEdit_save_folder_", 2, true);
        pushButton_save_folder_ = launcher_folder_button(widget_2, "pushButton_save_folder_");
        gridLayout->addWidget(pushButton_save_folder_, 2, 2);

        label_ui_mode_ = grid_label("label_ui_mode_", 3);
        ComboBox_ui_mode_ = grid_combo_box("ComboBox_ui_mode_", 3);
        label_ui_mode_hw_setup_ = grid_label("label_ui_mode_hw_setup_", 4);
        ComboBox_ui_hw_setup_ = grid_combo_box("ComboBox_ui_hw_setup_", 4);
    }

    QLabel* grid_label(const char* name, int row) {
        auto* label = new QLabel(widget_2);
        label->setObjectName(QString::fromLatin1(name));
        gridLayout->addWidget(label, row, 0);
        return label;
    }

    QLineEdit* grid_line_edit(const char* name, int row, bool read_only) {
        auto* line_edit = new QLineEdit(widget_2);
        line_edit->setObjectName(QString::fromLatin1(name));
        line_edit->setReadOnly(read_only);
        gridLayout->addWidget(line_edit, row, 1);
        return line_edit;
    }

    QComboBox* grid_combo_box(const char* name, int row) {
        auto* combo_box = new QComboBox(widget_2);
        combo_box->setObjectName(QString::fromLatin1(name));
        combo_box->setMinimumHeight(34);
        gridLayout->addWidget(combo_box, row, 1);
        return combo_box;
    }

    void setup_status(QWidget* launcher) {
        widget = new QWidget(launcher);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        widget->setMinimumSize(QSize(600, 10));
        widget->setMaximumWidth(600);
        horizontalLayout_4 = new QHBoxLayout(widget);
        horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
        horizontalLayout_4->setContentsMargins(8, 0, 8, 0);

        label_warning_icon = new QLabel(widget);
        label_warning_icon->setObjectName(QStringLiteral("label_warning_icon"));
        label_warning_icon->setPixmap(QPixmap(QStringLiteral(":/my_ozu/rc/my_ozu/box_important_28_tainted_white.png")));
        label_warning_icon->setMargin(4);
        horizontalLayout_4->addWidget(label_warning_icon);

        scrollArea = new QScrollArea(widget);
        scrollArea->setObjectName(QStringLiteral("scrollArea"));
        // Lets the inner widget follow the width of the scroll area. The status label can then
        // wrap its lines to that width, and a long list of failed files scrolls downwards.
        scrollArea->setWidgetResizable(true);
        // Created without a parent, because setWidget further down hands it to the scroll area,
        // which owns it from then on.
        scrollAreaWidget = new QWidget();
        scrollAreaWidget->setObjectName(QStringLiteral("scrollAreaWidget"));
        scrollAreaWidget->setGeometry(QRect(0, 0, 540, 68));
        scrollAreaWidget->setMinimumSize(QSize(0, 0));
        verticalLayout_5 = new QVBoxLayout(scrollAreaWidget);
        verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
        verticalLayout_5->setContentsMargins(0, 0, 0, 0);
        label_status_text_ = new QLabel(scrollAreaWidget);
        label_status_text_->setObjectName(QStringLiteral("label_status_text_"));
        label_status_text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        label_status_text_->setStyleSheet(QStringLiteral("font-weight: bold;\n"));
        label_status_text_->setLineWidth(0);
        // Failed import paths are outside input: a file name that looks like
        // markup must show as written.
        label_status_text_->setTextFormat(Qt::PlainText);
        label_status_text_->setWordWrap(true);
        label_status_text_->setIndent(-1);
        verticalLayout_5->addWidget(label_status_text_);
        // Comes after the inner layout and its label are in place: a scroll area has to be given a
        // widget whose layout already exists, or the content may not show.
        scrollArea->setWidget(scrollAreaWidget);
        horizontalLayout_4->addWidget(scrollArea);
        verticalLayout_2->addWidget(widget);
    }

    void setup_footer(QWidget* launcher) {
        qwidge_footer_ = new QWidget(launcher);
        qwidge_footer_->setObjectName(QStringLiteral("qwidge_footer_"));
        qwidge_footer_->setMaximumWidth(600);
        qwidget_buttons_ = new QHBoxLayout(qwidge_footer_);
        qwidget_buttons_->setObjectName(QStringLiteral("qwidget_buttons_"));
        qwidget_buttons_->setContentsMargins(8, 8, 8, 6);
        qlabel_progress_message_ = new QLabel(qwidge_footer_);
        qlabel_progress_message_->setObjectName(QStringLiteral("qlabel_progress_message_"));
        qwidget_buttons_->addWidget(qlabel_progress_message_);
        qwidget_buttons_->addItem(launcher_horizontal_spacer(40, QSizePolicy::Expanding));
        pushButton_start_ozu_ = launcher_footer_button(qwidge_footer_, "pushButton_start_ozu_");
        pushButton_start_ozu_->setMinimumWidth(80);
        pushButton_start_ozu_->setMaximumWidth(80);
        qwidget_buttons_->addWidget(pushButton_start_ozu_);
        pushButton_retry_start_ozu_ = launcher_footer_button(qwidge_footer_, "pushButton_retry_start_ozu_");
        pushButton_retry_start_ozu_->setMinimumWidth(80);
        pushButton_retry_start_ozu_->setMaximumWidth(80);
        qwidget_buttons_->addWidget(pushButton_retry_start_ozu_);
        pushButton_start_anyway_ = launcher_footer_button(qwidge_footer_, "pushButton_start_anyway_");
        // Has no upper limit, unlike the two buttons before it, so that a longer translation still
        // fits.
        pushButton_start_anyway_->setMinimumWidth(120);
        qwidget_buttons_->addWidget(pushButton_start_anyway_);
        verticalLayout_2->addWidget(qwidge_footer_);
    }

    // Needs all widgets and runs at the end of setup, before the session is connected. Texts set
    // here therefore reach no property.
    void retranslate(QWidget* launcher) {
        launcher->setWindowTitle(launcher_text("Form"));
        label_title_->setText(launcher_text("Open"));
        radioButton_create_new_->setText(launcher_text("Create New"));
        radioButton_load_existing_->setText(launcher_text("Load Existing"));
        radioButton_import_measurements_->setText(launcher_text("Import Measurements"));
        label_name_->setText(launcher_text("Name"));
        label_import_folder_->setText(launcher_text("Import Data"));
        label_save_folder_->setText(launcher_text("Experiment Path"));
        // This is real text in the field, not a placeholder text of the line edit, so it goes as
        // soon as anything writes a path there.
        lineEdit_save_folder_->setText(launcher_text("Please choose location ..."));
        label_ui_mode_->setText(launcher_text("Workflow"));
        label_ui_mode_hw_setup_->setText(launcher_text("Setup"));
        pushButton_start_ozu_->setText(launcher_text("Start"));
        pushButton_retry_start_ozu_->setText(launcher_text("Retry"));
        pushButton_start_anyway_->setText(launcher_text("Start Anyway"));
    }
};

// The session is used at once and kept as a plain pointer, so it must not be null and has to
// outlive the launcher and the main window, which gets a reference to it. The steps depend on
// their order: widgets first, then combo box items, then connections, then the first choice of
// mode.
my_ozu_launcher_qt::my_ozu_launcher_qt(application::my_ozu_session* session, QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()), session_(session) {
    form_->setup(this);

    set_status_text("");
    form_->progressBar_->hide();
    form_->pushButton_retry_start_ozu_->hide();
    form_->pushButton_start_anyway_->hide();
    // Replaces the title that setup gave the window, so it has to come after it.
    setWindowTitle(QString::fromStdString(session_->experiment_name()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Qt::Dialog makes this a window of its own even when a parent was passed. Setting flags hides
    // a visible widget, which does no harm here because the launcher has not been shown yet.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The boxes are filled before connect_session binds them. Adding the first item moves the
    // current index from -1 to 0, and a box that was already bound could report that as a choice
    // of the operator.
    launcher_fill_combo_box(form_->ComboBox_ui_mode_, launcher_user_mode_texts());
    launcher_fill_combo_box(form_->ComboBox_ui_hw_setup_, launcher_hardware_setup_texts());
    setObjectName(QStringLiteral("my_ozu_launcher_qt"));
    setStyleSheet(QStringLiteral(
        "QWidget#my_ozu_launcher_qt {   border-width: 1px;   border-style: solid;   border-color: #eff0f1;}"));
    // Makes the style look at the widget afresh, now that it has both the object name and the
    // style sheet whose selector asks for that name.
    style()->unpolish(this);
    style()->polish(this);

    connect_session();
    // Has to follow connect_session: it checks a mode button, and the toggled signal of that
    // button is what writes the mode into the session.
    check_other_instances();
}

my_ozu_launcher_qt::~my_ozu_launcher_qt() {
    // First: a start job emitting right now finishes its slot before the
    // widgets it may be looking at go.
    connections_.clear();
}

// Passing this as context ends the connections with the launcher, so the lambdas cannot run on a
// destroyed object. The button handlers differ in their preparation; all of them end in start_up.
void my_ozu_launcher_qt::connect_buttons() {
    connect(form_->pushButton_start_ozu_, &QPushButton::clicked, this, [this] { start_up(false); });
    connect(form_->pushButton_retry_start_ozu_, &QPushButton::clicked, this, [this] { retry_start_up(); });
    connect(form_->pushButton_start_anyway_, &QPushButton::clicked, this, [this] { start_up_anyway(); });
}

// Ties form and session together in both directions. The session's signals may come from the
// thread of the start job, and widgets may be touched only on the GUI thread, so those slots pass
// their work to show_on_gui_thread. They capture the value itself, because the signal's argument
// may be gone when the work runs. The connections go into connections_, which the destructor
// clears.
void my_ozu_launcher_qt::connect_session() {
    connect_buttons();
    auto& properties = session_->setup_properties_;
    connections_.add(properties.inputs_valid_.value_changed().connect(
        [this](bool valid) { show_on_gui_thread(this, [this, valid] { set_start_enabled(valid); }); }));
    connections_.add(
        properties.instantiation_type_.value_changed().connect([this](session_type::instantiation_type type) {
            show_on_gui_thread(this, [this, type] { select_instantiation_type(type); });
        }));
    connections_.add(properties.validation_message_.value_changed().connect([this](std::string message) {
        show_on_gui_thread(this, [this, message = std::move(message)] { set_status_text(message); });
    }));
    connect(form_->radioButton_create_new_, &QRadioButton::toggled, this,
            [this](bool checked) { on_create_new_toggled(checked); });
    connect(form_->radioButton_load_existing_, &QRadioButton::toggled, this,
            [this](bool checked) { on_load_existing_toggled(checked); });
    connect(form_->radioButton_import_measurements_, &QRadioButton::toggled, this,
            [this](bool checked) { on_import_measurements_toggled(checked); });
    connect(form_->pushButton_import_folder_, &QPushButton::clicked, this, [this] { choose_import_files(); });
    connect(form_->pushButton_save_folder_, &QPushButton::clicked, this, [this] { choose_experiment_home(); });

    connect_qline_edit(connections_, form_->lineEdit_name_, properties.experiment_name_);
    connect_qline_edit(connections_, form_->lineEdit_save_folder_, properties.save_path_);
    connect_qcombo_box(connections_, form_->ComboBox_ui_mode_, properties.user_mode_type_);
    connect_qcombo_box(connections_, form_->ComboBox_ui_hw_setup_, properties.hardware_setup_type_);
    // One direction only: the import field shows the paths, and choose_import_files is what sets
    // them.
    connections_.add(properties.import_paths_.value_changed().connect([this](std::vector<std::filesystem::path> paths) {
        show_on_gui_thread(this, [this, paths = std::move(paths)] { show_import_paths(paths); });
    }));
}

void my_ozu_launcher_qt::set_start_enabled(bool enabled) {
    form_->pushButton_start_ozu_->setEnabled(enabled);
}

// Follows a mode set in the session. The toggled signal then calls the handler, which writes the
// same mode back, but checking a button that is already checked emits nothing, so the exchange
// ends there.
void my_ozu_launcher_qt::select_instantiation_type(session_type::instantiation_type type) {
    switch (type) {
        case session_type::create_new:
            form_->radioButton_create_new_->setChecked(true);
            break;
        case session_type::load_existing:
            form_->radioButton_load_existing_->setChecked(true);
            break;
        case session_type::import_measurements:
            form_->radioButton_import_measurements_->setChecked(true);
            break;
    }
}

// Text and icon appear together, and an empty text hides both, which is how callers clear the
// area. The resize event is allocated with new because postEvent takes ownership and deletes it
// after delivery; it must not live on the stack.
void my_ozu_launcher_qt::set_status_text(const std::string& text) {
    kvoqt::ui::log_operation(launcher_logger, "set_status_text");
    form_->label_status_text_->setText(QString::fromStdString(text));
    const bool shown = !text.empty();
    form_->label_status_text_->setVisible(shown);
    form_->label_warning_icon->setVisible(shown);
    // The layout is recomputed for the new text once the event arrives.
    QCoreApplication::postEvent(this, new QResizeEvent(QSize(0, 0), size()), Qt::NormalEventPriority);
}

// Locks the form during a start and unlocks it afterwards. Unlocking enables all of the listed
// inputs without regard to the mode, so a caller that returns to a mode has to narrow them
// afterwards through one of the show_..._inputs methods, as show_unreadable_experiment does.
void my_ozu_launcher_qt::set_busy(bool busy) {
    kvoqt::ui::log_operation(launcher_logger, "set_busy");
    for (QWidget* mode_button : {static_cast<QWidget*>(form_->radioButton_create_new_),
                                 static_cast<QWidget*>(form_->radioButton_load_existing_),
                                 static_cast<QWidget*>(form_->radioButton_import_measurements_)})
        mode_button->setVisible(!busy);
    for (QWidget* input :
         {static_cast<QWidget*>(form_->lineEdit_name_), static_cast<QWidget*>(form_->lineEdit_save_folder_),
          static_cast<QWidget*>(form_->pushButton_save_folder_), static_cast<QWidget*>(form_->lineEdit_import_folder_),
          static_cast<QWidget*>(form_->pushButton_import_folder_), static_cast<QWidget*>(form_->ComboBox_ui_mode_),
          static_cast<QWidget*>(form_->ComboBox_ui_hw_setup_)})
        input->setEnabled(!busy);
}

// Sets just the inputs in which the modes differ: create new takes name and hardware setup, load
// existing takes none of the three, import takes name and files. Folder and workflow are left as
// they are.
void my_ozu_launcher_qt::enable_mode_inputs(bool name, bool import_files, bool hardware_setup) {
    form_->label_name_->setEnabled(name);
    form_->lineEdit_name_->setEnabled(name);
    form_->label_import_folder_->setEnabled(import_files);
    form_->lineEdit_import_folder_->setEnabled(import_files);
    form_->pushButton_import_folder_->setEnabled(import_files);
    form_->ComboBox_ui_hw_setup_->setEnabled(hardware_setup);
}

void my_ozu_launcher_qt::show_create_new_inputs() {
    kvoqt::ui::log_operation(launcher_logger, "show_create_new_inputs");
    enable_mode_inputs(true, false, true);
}

void my_ozu_launcher_qt::show_load_existing_inputs() {
    kvoqt::ui::log_operation(launcher_logger, "show_load_existing_inputs");
    enable_mode_inputs(false, false, false);
    // The folder is what this mode works from, so its controls are enabled outright, even if
    // something disabled them before.
    form_->label_save_folder_->setEnabled(true);
    form_->lineEdit_save_folder_->setEnabled(true);
    form_->pushButton_save_folder_->setEnabled(true);
}

void my_ozu_launcher_qt::show_import_inputs() {
    kvoqt::ui::log_operation(launcher_logger, "show_import_inputs");
    enable_mode_inputs(true, true, false);
}

// A change of mode toggles two buttons, the one left and the one entered, so two handlers run.
// Both log, but only the one with checked set goes on; otherwise the mode being left would write
// itself into the session again.
void my_ozu_launcher_qt::on_create_new_toggled(bool checked) {
    util::log(util::log_level::info, launcher_logger,
              std::string("radioButton_create_new_ toggled to ") + (checked ? "1" : "0"));
    if (!checked) return;
    session_->setup_properties_.instantiation_type_.set_value(session_type::create_new, true);
    show_create_new_inputs();
}

void my_ozu_launcher_qt::on_load_existing_toggled(bool checked) {
    util::log(util::log_level::info, launcher_logger,
              std::string("radioButton_load_existing_ toggled to ") + (checked ? "1" : "0"));
    if (!checked) return;
    session_->setup_properties_.instantiation_type_.set_value(session_type::load_existing, true);
    show_load_existing_inputs();
}

void my_ozu_launcher_qt::on_import_measurements_toggled(bool checked) {
    util::log(util::log_level::info, launcher_logger,
              std::string("radioButton_import_measurements_ toggled to ") + (checked ? "1" : "0"));
    if (!checked) return;
    session_->setup_properties_.instantiation_type_.set_value(session_type::import_measurements, true);
    show_import_inputs();
}

// Chooses the mode offered first. The count includes this process, so 1 means it is alone and the
// operator may create an experiment. With 2 or more, creating is barred and loading is
// preselected. It runs at construction and again after a failed start, where it resets the mode.
void my_ozu_launcher_qt::check_other_instances() {
    kvoqt::ui::log_operation(launcher_logger, "check_other_instances");
    const std::uint64_t running_copies = launcher_instance_counter()();
    form_->radioButton_create_new_->setChecked(true);
    if (running_copies < 2) {
        // Called directly because setChecked emits nothing when the button was checked already,
        // and then no handler would set the inputs.
        show_create_new_inputs();
        return;
    }
    form_->radioButton_create_new_->setEnabled(false);
    // The create button was checked above, so this is a real change and its handler puts
    // load_existing into the session.
    form_->radioButton_load_existing_->setChecked(true);
    show_load_existing_inputs();
}

void my_ozu_launcher_qt::choose_import_files() {
    kvoqt::ui::log_operation(launcher_logger, "choose_import_files");
    // What an earlier import reported concerns the old choice, so message and Start Anyway go
    // before the dialog opens. They stay gone if the operator cancels; the old files are then
    // tried again through Start.
    set_status_text("");
    form_->pushButton_start_anyway_->hide();
    form_->pushButton_start_ozu_->show();
    file_request request;
    request.caption = launcher_text("Choose KVD File(s)");
    request.mode = QFileDialog::ExistingFiles;
    request.name_filter = launcher_text("KVD Spec Files (*.kvd)");
    const std::optional<QStringList> files = launcher_import_files_chooser()(this, request);
    // Cancelling keeps the paths chosen before. An accepted list replaces them as a whole and does
    // not add to them.
    if (!files) return;
    std::vector<std::filesystem::path> paths;
    // Goes through UTF-8 explicitly, because on Windows a path built from a plain narrow string is
    // read in the system code page and would garble other letters.
    for (const QString& file : *files) paths.push_back(util::utf8_to_path(file.toStdString()));
    session_->setup_properties_.import_paths_.set_value(std::move(paths), true);
}

// Opens at the current save path and stores the new one in the session, not in the field; the
// binding made in connect_session joins the two.
void my_ozu_launcher_qt::choose_experiment_home() {
    kvoqt::ui::log_operation(launcher_logger, "choose_experiment_home");
    file_request request;
    request.caption = launcher_text("Choose Experiment Home");
    request.mode = QFileDialog::Directory;
    request.directory = QString::fromStdString(util::path_to_utf8(session_->setup_properties_.save_path_.get_value()));
    const std::optional<QStringList> entries = launcher_experiment_home_chooser()(this, request);
    // An accepted dialog without an entry changes nothing either.
    if (!entries || entries->isEmpty()) return;
    session_->setup_properties_.save_path_.set_value(util::utf8_to_path(entries->first().toStdString()), true);
}

// Every path is followed by the separator, the last one too: a.kvd and b.kvd give "a.kvd; b.kvd;
// ". An empty list clears the field. The text is for display and is not read back into paths.
void my_ozu_launcher_qt::show_import_paths(const std::vector<std::filesystem::path>& paths) {
    QString text;
    for (const auto& path : paths) text += QString::fromStdString(util::path_to_utf8(path)) + QStringLiteral("; ");
    form_->lineEdit_import_folder_->setText(text);
}

// Returns the former chooser, so that a caller can put it back later. An empty function restores
// the real dialog, which keeps the stored object callable without a check. There is no lock, so
// this belongs on the thread that runs the launcher.
my_ozu_launcher_qt::file_chooser my_ozu_launcher_qt::set_import_files_chooser(file_chooser chooser) {
    file_chooser previous = std::move(launcher_import_files_chooser());
    launcher_import_files_chooser() = chooser ? std::move(chooser) : file_chooser(launcher_run_file_dialog);
    return previous;
}

my_ozu_launcher_qt::file_chooser my_ozu_launcher_qt::set_experiment_home_chooser(file_chooser chooser) {
    file_chooser previous = std::move(launcher_experiment_home_chooser());
    launcher_experiment_home_chooser() = chooser ? std::move(chooser) : file_chooser(launcher_run_file_dialog);
    return previous;
}

// The constructor already asks for the count, so a counter meant to affect the first choice of
// mode has to be set before the launcher is created.
my_ozu_launcher_qt::instance_counter my_ozu_launcher_qt::set_instance_counter(instance_counter counter) {
    instance_counter previous = std::move(launcher_instance_counter());
    launcher_instance_counter() = counter ? std::move(counter) : instance_counter(launcher_count_running_copies);
    return previous;
}

// Does the same as a click on Start, for callers that have no button to press; it does not look at
// whether Start is enabled.
void my_ozu_launcher_qt::begin_start_up() {
    kvoqt::ui::log_operation(launcher_logger, "begin_start_up");
    start_up(false);
}

// Returns only when the start job has ended and its outcome is on screen. Events run during the
// wait, so the inputs are locked and Start is hidden beforehand; a second click could otherwise
// begin another start inside this one.
void my_ozu_launcher_qt::start_up(bool start_anyway) {
    kvoqt::ui::log_operation(launcher_logger, "start_up");
    set_busy(true);
    form_->pushButton_start_ozu_->hide();
    set_status_text("");
    form_->qlabel_progress_message_->setText(launcher_text("Starting..."));
    form_->qlabel_progress_message_->show();
    show_busy_bar();
    // Becomes null when the launcher is destroyed. It has to be taken before the wait, since
    // afterwards this may no longer be valid to ask.
    const QPointer<my_ozu_launcher_qt> alive(this);
    wait_for_session_start(start_anyway);
    // Events ran meanwhile: the application may have replaced this launcher.
    if (alive) form_->progressBar_->hide();
}

// Starts the job, waits for its end and shows exactly one outcome. The checks go from the most
// specific cause to the most general: an exception of the start, an exception of the import, a
// session that did not start for lack of hardware, and last success.
void my_ozu_launcher_qt::wait_for_session_start(bool start_anyway) {
    kvoqt::ui::log_operation(launcher_logger, "wait_for_session_start");
    session_->start_my_ozu(start_anyway);
    const QPointer<my_ozu_launcher_qt> alive(this);
    {
        // Waits for events instead of spinning, so that the start job keeps
        // its core; the timer wakes the wait to look at the job again.
        QTimer wake_up;
        // The end of the job need not cause an event here, and a wait without the timer could then
        // sleep on. With it the end is noticed after about 10 ms, unless an event handler takes
        // longer.
        wake_up.start(launcher_start_poll_ms);
        while (session_->is_starting())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // Property changes the job made just before it ended may still be on
    // their way to the form; they land now, not over the outcome shown below.
    QCoreApplication::processEvents();
    // Nothing below may touch a member once the launcher is gone.
    if (!alive) return;

    if (const std::exception_ptr error = session_->start_exception()) {
        // An experiment whose files cannot be read is the operator's to
        // mend, not an unexpected error.
        if (const std::string message = application::unreadable_experiment_message(error); !message.empty()) {
            show_unreadable_experiment(message);
            return;
        }
        // The form is usable again before the error is reported.
        handle_start_failure();
        kvoqt::util::report_unexpected_exception(error);
        return;
    }
    if (session_->import_exception()) {
        show_import_errors();
        return;
    }
    // No exception, yet not started: the job found the instrument not ready, so the operator gets
    // a list of what is missing.
    if (!session_->is_started()) {
        show_hardware_status();
        return;
    }
    // This can run inside a click handler, and Qt does not support exceptions passing through its
    // event loop, so they have to end here.
    try {
        open_main_window();
    } catch (...) {
        // A window that failed on its way up is of no use: it goes with its
        // subscriptions, and the operator can start again.
        main_window_.reset();
        handle_start_failure();
        kvoqt::util::report_unexpected_exception(std::current_exception());
    }
}

// The window has no Qt parent; main_window_ owns it. The launcher therefore has to stay alive,
// though hidden, for as long as the main window is in use.
void my_ozu_launcher_qt::open_main_window() {
    // One kept from an earlier start goes once the new one exists.
    main_window_ = std::make_unique<my_ozu_main_window_qt>(*session_, nullptr);
    main_window_->init();
    main_window_->showMaximized();
    // Comes last, so that the launcher is still on screen to show the failure if a step above
    // throws. Hiding also avoids closeEvent, which would end the program.
    hide();
}

// Returns the form to its state after opening. Start is enabled whatever the last validation said,
// so that another try is possible. The check for other instances comes after set_busy, because
// set_busy enables all inputs and the check narrows them to the mode it chooses.
void my_ozu_launcher_qt::handle_start_failure() {
    kvoqt::ui::log_operation(launcher_logger, "handle_start_failure");
    form_->progressBar_->hide();
    set_busy(false);
    form_->pushButton_start_ozu_->setEnabled(true);
    form_->pushButton_start_ozu_->show();
    set_status_text("");
    hide_progress_message();
    check_other_instances();
}

// Differs from handle_start_failure in that it leaves the session's mode alone. set_busy(false)
// has just enabled all inputs, so the switch below cuts them back to those of the current mode.
void my_ozu_launcher_qt::show_unreadable_experiment(const std::string& message) {
    kvoqt::ui::log_operation(launcher_logger, "show_unreadable_experiment");
    form_->progressBar_->hide();
    set_busy(false);
    // The mode and the folder stay chosen: once the file is mended, Start
    // opens the experiment.
    switch (session_->setup_properties_.instantiation_type_.get_value()) {
        case session_type::create_new:
            show_create_new_inputs();
            break;
        case session_type::load_existing:
            show_load_existing_inputs();
            break;
        case session_type::import_measurements:
            show_import_inputs();
            break;
    }
    form_->pushButton_start_ozu_->show();
    set_status_text(message);
    hide_progress_message();
    repaint();
}

// Shows what became of an import that raised an error. set_busy(false) is not called, so the mode
// buttons stay hidden and the folder stays locked. The progress bar is left to start_up, which
// hides it after the wait.
void my_ozu_launcher_qt::show_import_errors() {
    kvoqt::ui::log_operation(launcher_logger, "show_import_errors");
    const bool some_imported = session_->current_measurement_has_data();
    std::string text;
    if (some_imported) {
        text = launcher_text_utf8("Couldn't load following files: ") + "\n";
        // One bulleted line per file below the heading, so two failed files give three lines.
        for (const auto& file : session_->failed_import_files()) text += launcher_report_line(util::path_to_utf8(file));
    } else {
        text = launcher_text_utf8("No compliant spectroscopy kvd files found");
    }
    set_status_text(text);
    hide_progress_message();
    // Only renaming the import or choosing other files is offered.
    enable_mode_inputs(true, true, false);
    // Going on despite the errors makes sense only when some data arrived; without any, the plain
    // Start is offered for another choice of files.
    if (some_imported)
        form_->pushButton_start_anyway_->show();
    else
        form_->pushButton_start_ozu_->show();
    repaint();
}

// Asks the session anew for each device. Which camera counts depends on the setup: a motor stage
// needs the overview camera, an inverted microscope the microscope camera. With the motor stage
// and just controller and stage missing, the text has two lines, controller first.
void my_ozu_launcher_qt::show_hardware_status() {
    kvoqt::ui::log_operation(launcher_logger, "show_hardware_status");
    const auto setup = session_->setup_properties_.hardware_setup_type_.get_value();
    std::string text;
    if (!session_->is_controller_connected()) text += launcher_report_line(launcher_text_utf8("No controller connected."));
    if (setup == session_properties::hardware_setup::motor_stage && !session_->is_overview_camera_connected())
        text += launcher_report_line(launcher_text_utf8("No overview camera connected."));
    if (setup == session_properties::hardware_setup::inverted_microscope && !session_->is_microscope_camera_connected())
        text += launcher_report_line(launcher_text_utf8("No microscope camera connected."));
    if (!session_->is_stage_connected()) text += launcher_report_line(launcher_text_utf8("No stage connected."));
    set_status_text(text);
    hide_progress_message();
    // Also when no check failed (the instrument became ready after the job
    // looked): the operator is never left without a way on.
    set_busy(false);
    // Takes the place of Start, which start_up hid, because a retry may have to connect the
    // controller first.
    form_->pushButton_retry_start_ozu_->show();
    repaint();
}

// Connects the controller only if it is missing, then makes a normal start whether or not that
// worked. If the session still does not start, the wait leads back to show_hardware_status with a
// fresh list.
void my_ozu_launcher_qt::retry_start_up() {
    kvoqt::ui::log_operation(launcher_logger, "retry_start_up");
    form_->pushButton_retry_start_ozu_->hide();
    if (!session_->is_controller_connected()) {
        show_busy_bar();
        session_->connect_controller();
    }
    start_up(false);
}

// Passes true on to start_my_ozu. It hides its own button first, since start_up hides only Start.
void my_ozu_launcher_qt::start_up_anyway() {
    kvoqt::ui::log_operation(launcher_logger, "start_up_anyway");
    form_->pushButton_start_anyway_->hide();
    start_up(true);
}

// An empty range from 0 to 0 makes a Qt progress bar show activity without a percentage, which
// suits a job whose length is unknown.
void my_ozu_launcher_qt::show_busy_bar() {
    form_->progressBar_->setRange(0, 0);
    form_->progressBar_->show();
}

void my_ozu_launcher_qt::hide_progress_message() {
    form_->qlabel_progress_message_->clear();
    form_->qlabel_progress_message_->hide();
}

// Closing the launcher ends the whole program, not just this window. Code that merely wants it out
// of sight has to call hide().
void my_ozu_launcher_qt::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

// A subclass of QWidget does not draw the border and background of its style sheet by itself.
// Without this the border set in the constructor would not appear.
void my_ozu_launcher_qt::paintEvent(QPaintEvent* /*event*/) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

}  // namespace kelvora::my_ozu::view
