// The launcher over a session that has not started: its form, the two-way
// bindings to the session's setup properties (on the GUI thread and from a
// worker), the modes and the single-instance rule, the two file choices,
// the busy and status states, closing, and pictures of two modes.

#include "view/my_ozu_launcher_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/scripted_app.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::application::my_ozu_session;
using kelvora::my_ozu::application::session_properties;
using kelvora::my_ozu::view::my_ozu_launcher_qt;

// Handed to records_logged_while in the log tests below, whose exact comparisons would fail if the
// launcher wrote one message more or less under this name.
constexpr const char* launcher_test_logger = "my_ozu_launcher_qt";

// QCoreApplication::quit() leaves a flag behind that makes every later
// QEventLoop::exec() of this thread return at once; a short exec() of the
// application clears it again.
void launcher_test_clear_quit() {
    // The timer is queued before exec() is entered and fires inside it, so exec() returns at once
    // with 0. Without the timer the exec() below would have nothing to end it.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Builds a launcher over a real session and a scripted application. The launcher's three static
// hooks (copy counter and two file choosers) answer from the members here, so a test sets a
// member, calls open() where the value matters at opening, and then reads the widgets or the
// session's properties.
class LauncherTest : public ozu_test::widget_test {
protected:
    // The members are initialised before this body runs, so root_ and last_session_ already have
    // their values. The folder is made here because open() passes it to the scripted application
    // as an existing home.
    LauncherTest() { fs::create_directories(last_session_); }

    void SetUp() override {
        widget_test::SetUp();
        // The hooks belong to the class, not to one launcher, so they are set before any launcher
        // exists. The lambdas capture the fixture and read its members when called: changing
        // running_copies_ takes effect at the next call.
        my_ozu_launcher_qt::set_instance_counter([this] { return running_copies_; });
        my_ozu_launcher_qt::set_import_files_chooser([this](QWidget* parent, const auto& request) {
            // Recorded before the answer is given, so a cancelled choice counts as a request too.
            // No value in the answer means cancelled, an empty list means accepted without an
            // entry.
            import_requests_.push_back(request);
            // The chooser has to be given the launcher itself as its parent, not the button that
            // was clicked.
            EXPECT_EQ(parent, launcher_.get());
            return import_answer_;
        });
        my_ozu_launcher_qt::set_experiment_home_chooser([this](QWidget* parent, const auto& request) {
            home_requests_.push_back(request);
            EXPECT_EQ(parent, launcher_.get());
            return home_answer_;
        });
    }

    void TearDown() override {
        // The launcher holds a pointer to the session, and the session was made over *app_, so
        // they go in this order; app_ itself goes later with the fixture's members.
        launcher_.reset();
        session_.reset();
        // The lambdas set in SetUp capture this fixture, which ends after the test. Empty
        // functions replace them so that nothing can call into it afterwards.
        my_ozu_launcher_qt::set_instance_counter({});
        my_ozu_launcher_qt::set_import_files_chooser({});
        my_ozu_launcher_qt::set_experiment_home_chooser({});
        widget_test::TearDown();
    }

    void open(std::int32_t user_mode = 1, std::int32_t hardware_setup = 1) {
        // A second open() in the same test has to take down the old launcher and session first.
        // Assigning app_ destroys the old application, and the old session was built over it.
        launcher_.reset();
        session_.reset();
        app_ = std::make_unique<ozu_test::scripted_app>(last_session_, user_mode, hardware_setup);
        session_ = std::make_unique<my_ozu_session>(*app_, [](const fs::path&) { return false; });
        launcher_ = std::make_unique<my_ozu_launcher_qt>(session_.get());
    }

    // Looks through the whole tree of children, not just the direct ones, and returns null for a
    // wrong name or type. EXPECT_NE is used because the ASSERT macros cannot stand in a function
    // that returns a value; the name is printed to tell which widget is missing.
    template <class W>
    W* find(const char* name) const {
        auto* found = launcher_->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* edit(const char* name) const { return find<QLineEdit>(name); }
    QComboBox* combo(const char* name) const { return find<QComboBox>(name); }
    QRadioButton* radio(const char* name) const { return find<QRadioButton>(name); }
    QWidget* widget(const char* name) const { return find<QWidget>(name); }
    QLabel* status() const { return find<QLabel>("label_status_text_"); }
    QLabel* warning_icon() const { return find<QLabel>("label_warning_icon"); }
    QPushButton* start() const { return find<QPushButton>("pushButton_start_ozu_"); }
    // Refers into the current session, so the reference ends with the next open() or with
    // TearDown; the tests call this anew instead of keeping it.
    my_ozu_session::setup_properties& properties() const { return session_->setup_properties_; }

    // The enabled state of the inputs a mode decides on, in a fixed order.
    std::vector<bool> mode_inputs_enabled() const {
        std::vector<bool> enabled;
        // The order has to match the vectors the tests compare with: entries 0 and 1 are the name,
        // 2 to 4 the import files, 5 to 7 the experiment's folder, 8 the user mode and 9 the
        // hardware set-up. A new name here means a new entry in each of those vectors.
        for (const char* name : {"label_name_", "lineEdit_name_", "label_import_folder_", "lineEdit_import_folder_",
                                 "pushButton_import_folder_", "label_save_folder_", "lineEdit_save_folder_",
                                 "pushButton_save_folder_", "ComboBox_ui_mode_", "ComboBox_ui_hw_setup_"})
            enabled.push_back(widget(name)->isEnabled());
        return enabled;
    }

    // Declared first because data_home_ and last_session_ are initialised from it, and so that it
    // is destroyed after them and after the session and launcher that use its folders.
    ozu_test::temp_dir root_;
    // XDG_DATA_HOME is where Linux programs keep a user's data. Pointing it below root_ for the
    // fixture's lifetime keeps the test away from the real user's folder.
    ozu_test::scoped_env data_home_{"XDG_DATA_HOME", (root_ / "data").string()};
    // An existing folder without a session file: a valid home for a new
    // experiment.
    const fs::path last_session_ = root_ / "last experiment";
    std::uint64_t running_copies_ = 1;
    std::vector<my_ozu_launcher_qt::file_request> import_requests_;
    // Without a value at first, so a test that sets nothing gets a cancelled choice.
    std::optional<QStringList> import_answer_;
    std::vector<my_ozu_launcher_qt::file_request> home_requests_;
    std::optional<QStringList> home_answer_;
    // Members are destroyed in reverse order: the launcher, then the session, then the
    // application, the same order that open() and TearDown keep by hand.
    std::unique_ptr<ozu_test::scripted_app> app_;
    std::unique_ptr<my_ozu_session> session_;
    std::unique_ptr<my_ozu_launcher_qt> launcher_;
};

// Reads the form straight after construction, without showing it and without a click, so what is
// checked comes from the constructor and the first run of the bindings.
TEST_F(LauncherTest, OpensOnTheSessionsChoicesWithTheFormsWidgets) {
    open();
    EXPECT_EQ(launcher_->objectName(), QStringLiteral("my_ozu_launcher_qt"));
    EXPECT_EQ(launcher_->size(), QSize(604, 550));
    EXPECT_EQ(launcher_->windowTitle(), QString());
    // Qt::Dialog consists of more than one bit and shares one with Qt::Window. Comparing the
    // masked value with Qt::Dialog asks for all of its bits, where a plain test for non-zero would
    // also pass for an ordinary window.
    EXPECT_EQ(launcher_->windowFlags() & Qt::Dialog, Qt::Dialog);
    EXPECT_EQ(launcher_->sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));

    // The loop has no expectation of its own: widget() goes through find(), which reports a name
    // that is not there. Renaming a widget of the form therefore fails here with that name.
    for (const char* name : {"qwidget_header_",
                             "kelvora_logo",
                             "ozu_logo",
                             "widget_setup_experiment_",
                             "label_title_",
                             "line_",
                             "radioButton_create_new_",
                             "radioButton_load_existing_",
                             "radioButton_import_measurements_",
                             "widget_2",
                             "label_name_",
                             "lineEdit_name_",
                             "label_import_folder_",
                             "lineEdit_import_folder_",
                             "pushButton_import_folder_",
                             "label_save_folder_",
                             "lineEdit_save_folder_",
                             "pushButton_save_folder_",
                             "label_ui_mode_",
                             "ComboBox_ui_mode_",
                             "label_ui_mode_hw_setup_",
                             "ComboBox_ui_hw_setup_",
                             "widget",
                             "label_warning_icon",
                             "scrollArea",
                             "scrollAreaWidget",
                             "label_status_text_",
                             "qwidge_footer_",
                             "qlabel_progress_message_",
                             "pushButton_start_ozu_",
                             "pushButton_retry_start_ozu_",
                             "pushButton_start_anyway_",
                             "progressBar_"})
        widget(name);
    EXPECT_EQ(find<QLabel>("label_title_")->text(), QStringLiteral("Open"));

    EXPECT_TRUE(radio("radioButton_create_new_")->isChecked());
    EXPECT_EQ(edit("lineEdit_name_")->text(), QStringLiteral("New Experiment"));
    EXPECT_EQ(edit("lineEdit_save_folder_")->text(),
              QString::fromStdString(kelvora::kvostd::util::path_to_utf8(last_session_)));
    EXPECT_EQ(edit("lineEdit_import_folder_")->text(), QString());
    for (const auto& [name, texts] : std::vector<std::pair<const char*, QStringList>>{
             {"ComboBox_ui_mode_", {"Basic", "Expert"}},
             {"ComboBox_ui_hw_setup_", {"QPX 530 Stage", "Inverted Microscope"}}}) {
        SCOPED_TRACE(name);
        // Ends the test on a wrong count, since the loop below reads entries 0 and 1 of both the
        // box and the expected texts.
        ASSERT_EQ(combo(name)->count(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(combo(name)->itemText(i), texts[i]);
            // The item's data repeats its index, so "Basic" and "QPX 530 Stage" carry 0, "Expert"
            // and "Inverted Microscope" carry 1.
            EXPECT_EQ(combo(name)->itemData(i).toInt(), i);
        }
        // The application's last choices are expert and the microscope.
        EXPECT_EQ(combo(name)->currentIndex(), 1);
    }
    // The launcher is not shown here, so isVisible() would be false for every child. isHidden()
    // tells which children were hidden on purpose.
    EXPECT_TRUE(status()->isHidden());
    EXPECT_TRUE(warning_icon()->isHidden());
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_TRUE(widget("pushButton_retry_start_ozu_")->isHidden());
    EXPECT_TRUE(widget("pushButton_start_anyway_")->isHidden());
    EXPECT_TRUE(widget("progressBar_")->isHidden());
}

// Each row opens a fresh launcher with a number of running copies and perhaps clicks a mode. With
// a second copy the launcher opens on Load Existing and Create New stays disabled, also after
// Import was clicked.
TEST_F(LauncherTest, ModesEnableTheirInputsWhileAnotherCopyOnlyOpensOrImports) {
    struct mode_case {
        const char* what;
        // What the counter hook returns, this copy included: 1 means that no other one runs.
        std::uint64_t copies;
        const char* click;  // nothing: as opened
        my_ozu_session::instantiation_type type;
        QString name;
        // name label, name, import label, import, import button, path label,
        // path, path button, user mode, set-up
        std::vector<bool> enabled;
        // Kept apart from the ten inputs because it follows the number of copies and not the mode:
        // in the two import rows the inputs are the same, while this is true with one copy and
        // false with two.
        bool create_new_enabled;
    };
    const std::vector<mode_case> cases = {
        {"one copy",
         1,
         nullptr,
         my_ozu_session::create_new,
         "New Experiment",
         {true, true, false, false, false, true, true, true, true, true},
         true},
        {"two copies",
         2,
         nullptr,
         my_ozu_session::load_existing,
         "",
         {false, false, false, false, false, true, true, true, true, false},
         false},
        {"three copies",
         3,
         nullptr,
         my_ozu_session::load_existing,
         "",
         {false, false, false, false, false, true, true, true, true, false},
         false},
        {"import",
         1,
         "radioButton_import_measurements_",
         my_ozu_session::import_measurements,
         "New Import",
         {true, true, true, true, true, true, true, true, true, false},
         true},
        {"load",
         1,
         "radioButton_load_existing_",
         my_ozu_session::load_existing,
         "",
         {false, false, false, false, false, true, true, true, true, false},
         true},
        {"import with another copy",
         2,
         "radioButton_import_measurements_",
         my_ozu_session::import_measurements,
         "New Import",
         {true, true, true, true, true, true, true, true, true, false},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before open(), because the mode the launcher opens in already depends on it: the
        // rows with two and three copies expect Load Existing without a click.
        running_copies_ = c.copies;
        open();
        if (c.click) QTest::mouseClick(radio(c.click), Qt::LeftButton);
        EXPECT_EQ(properties().instantiation_type_.get_value(), c.type);
        // The type serves as an index, so the list follows the values of the enumeration:
        // create_new is 0, load_existing 1 and import_measurements 2. Reordering either one makes
        // this look at the wrong button.
        EXPECT_TRUE(radio(std::vector<const char*>{"radioButton_create_new_", "radioButton_load_existing_",
                                                   "radioButton_import_measurements_"}[c.type])
                        ->isChecked());
        EXPECT_EQ(edit("lineEdit_name_")->text(), c.name);
        // For "import" this leaves just the last entry, the hardware set-up, disabled; for "load"
        // the five entries of the name and the import files are off as well.
        EXPECT_EQ(mode_inputs_enabled(), c.enabled);
        EXPECT_EQ(radio("radioButton_create_new_")->isEnabled(), c.create_new_enabled);
        // Enabling never hides.
        for (const char* name : {"lineEdit_name_", "lineEdit_import_folder_", "lineEdit_save_folder_"})
            EXPECT_FALSE(widget(name)->isHidden()) << name;
    }
}

// Covers both directions of the mode binding: a click that writes the session's type, and a type
// set on the session that moves the buttons.
TEST_F(LauncherTest, ModeHandlersLogAndTheSessionsTypeChecksTheButton) {
    open();
    // The buttons exclude one another, so one click toggles two of them. The one that loses its
    // check logs first, with 0, then the clicked one with 1.
    const auto logged = ozu_test::messages(ozu_test::records_logged_while(launcher_test_logger, log_level::info, [&] {
        QTest::mouseClick(radio("radioButton_import_measurements_"), Qt::LeftButton);
    }));
    EXPECT_EQ(logged, (std::vector<std::string>{"radioButton_create_new_ toggled to 0",
                                                "radioButton_import_measurements_ toggled to 1"}));

    // The session changes the type itself: the button follows, the handler
    // writes the same type again without a second change.
    int type_changes = 0;
    // Connected after the click above, so type_changes counts from the session's own change
    // onwards.
    auto counted = properties().instantiation_type_.value_changed().connect(
        [&](my_ozu_session::instantiation_type) { ++type_changes; });
    const auto logged_back =
        ozu_test::messages(ozu_test::records_logged_while(launcher_test_logger, log_level::info, [&] {
            properties().instantiation_type_.set_value(my_ozu_session::load_existing, true);
        }));
    // A count of 2 would mean that the handler's write of the same type was announced again, which
    // would send the change round between button and property.
    EXPECT_EQ(type_changes, 1);
    EXPECT_TRUE(radio("radioButton_load_existing_")->isChecked());
    EXPECT_EQ(logged_back, (std::vector<std::string>{"radioButton_import_measurements_ toggled to 0",
                                                     "radioButton_load_existing_ toggled to 1"}));
    EXPECT_EQ(mode_inputs_enabled(),
              (std::vector<bool>{false, false, false, false, false, true, true, true, true, false}));
}

TEST_F(LauncherTest, ImportAsksForKvdFilesAndShowsTheSessionsVerdict) {
    // An existing, empty folder for the experiment, so that the import paths are what the session
    // objects to below.
    const fs::path home = root_ / "empty home";
    fs::create_directories(home);
    open();
    properties().save_path_.set_value(home, true);

    QTest::mouseClick(radio("radioButton_import_measurements_"), Qt::LeftButton);
    EXPECT_EQ(edit("lineEdit_name_")->text(), QStringLiteral("New Import"));
    EXPECT_EQ(edit("lineEdit_import_folder_")->text(), QString());
    EXPECT_EQ(status()->text(), QStringLiteral("Invalid Import Path(s)"));
    EXPECT_FALSE(status()->isHidden());
    EXPECT_FALSE(warning_icon()->isHidden());
    EXPECT_FALSE(start()->isEnabled());

    // Cancelled: the paths stay as they are.
    QTest::mouseClick(find<QPushButton>("pushButton_import_folder_"), Qt::LeftButton);
    EXPECT_TRUE(properties().import_paths_.get_value().empty());
    EXPECT_FALSE(start()->isEnabled());

    // Neither file is created, and yet the status clears and Start is enabled below: at this point
    // the check does not depend on what the files contain.
    const QString a = QString::fromStdString((root_ / "a.kvd").string());
    const QString b = QString::fromStdString((root_ / "b.kvd").string());
    import_answer_ = QStringList{a, b};
    QTest::mouseClick(find<QPushButton>("pushButton_import_folder_"), Qt::LeftButton);
    // Two requests, the cancelled one and the accepted one; both must have asked for the same
    // thing.
    ASSERT_EQ(import_requests_.size(), 2u);
    for (const auto& request : import_requests_) {
        EXPECT_EQ(request.caption, QStringLiteral("Choose KVD File(s)"));
        EXPECT_EQ(request.mode, QFileDialog::ExistingFiles);
        EXPECT_EQ(request.name_filter, QStringLiteral("KVD Spec Files (*.kvd)"));
        // No starting folder is passed for import files, unlike the choice of the experiment's
        // home, which starts from the current path.
        EXPECT_FALSE(request.directory.has_value());
    }
    EXPECT_EQ(properties().import_paths_.get_value(), (std::vector<fs::path>{root_ / "a.kvd", root_ / "b.kvd"}));
    // The field ends each path with "; ", the last one too. Two files give "<root>/a.kvd;
    // <root>/b.kvd; ", so the text is not a plain join with separators between.
    EXPECT_EQ(edit("lineEdit_import_folder_")->text(), a + QStringLiteral("; ") + b + QStringLiteral("; "));
    EXPECT_EQ(status()->text(), QString());
    EXPECT_TRUE(status()->isHidden());
    EXPECT_TRUE(warning_icon()->isHidden());
    EXPECT_TRUE(start()->isEnabled());
}

TEST_F(LauncherTest, ExperimentHomeIsChosenFromTheCurrentPath) {
    struct home_case {
        const char* what;
        std::optional<QStringList> answer;
        fs::path expected;
    };
    // A space and a letter outside ASCII, so the path must survive the way from QString to
    // fs::path and back into the field unchanged.
    const fs::path chosen = root_ / "chosen \u00fcber";
    // No answer and an empty answer are different values from the chooser, and both must leave the
    // path as it was.
    const std::vector<home_case> cases = {
        {"cancelled", std::nullopt, last_session_},
        {"accepted without an entry", QStringList{}, last_session_},
        {"accepted", QStringList{QString::fromStdString(chosen.string())}, chosen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The vector belongs to the fixture and outlives open(); without clearing it the second
        // row would count two requests.
        home_requests_.clear();
        open();
        // May be set after open() because the hook reads it when the button is clicked.
        home_answer_ = c.answer;
        QTest::mouseClick(find<QPushButton>("pushButton_save_folder_"), Qt::LeftButton);
        ASSERT_EQ(home_requests_.size(), 1u);
        EXPECT_EQ(home_requests_[0].caption, QStringLiteral("Choose Experiment Home"));
        EXPECT_EQ(home_requests_[0].mode, QFileDialog::Directory);
        // The chooser starts at the path in force at the click, here still the application's last
        // folder, and not at the one about to be chosen.
        EXPECT_EQ(home_requests_[0].directory, QString::fromStdString(last_session_.string()));
        EXPECT_EQ(properties().save_path_.get_value(), c.expected);
        EXPECT_EQ(edit("lineEdit_save_folder_")->text(), QString::fromStdString(c.expected.string()));
    }
}

TEST_F(LauncherTest, TypingWritesTheNameOncePerKeyAndTheEchoKeepsTheCursor) {
    struct typing_case {
        const char* what;
        int cursor;
        QString text;
    };
    // "New Experiment" has 14 characters, so 14 is its end. Position 3 lies right behind "New",
    // where an X gives "NewX Experiment" and the cursor should end at 4.
    const std::vector<typing_case> cases = {
        {"at the end", 14, "New ExperimentX"},
        {"in the middle", 3, "NewX Experiment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        std::vector<std::string> written;
        // Connected after open(), so the first filling of the field is not recorded and one key
        // has to give exactly one entry.
        auto counted = properties().experiment_name_.value_changed().connect(
            [&](std::string name) { written.push_back(std::move(name)); });
        QLineEdit* name = edit("lineEdit_name_");
        name->setCursorPosition(c.cursor);
        QTest::keyClick(name, 'X');
        EXPECT_EQ(written, std::vector<std::string>{c.text.toStdString()});
        EXPECT_EQ(name->text(), c.text);
        // QLineEdit::setText moves the cursor to the end. If the property's echo set the text
        // again, the second row would end at 15 instead of 4; the first row alone would not show
        // it.
        EXPECT_EQ(name->cursorPosition(), c.cursor + 1);
    }
}

TEST_F(LauncherTest, ChangesFromAWorkerReachTheWidgetsOnceEventsRun) {
    // Opened on the first entry of both boxes, so that the worker's change to expert is seen as a
    // move from 0 to 1.
    open(0, 0);
    // The thread is joined before anything is checked. Its writes are then complete, and what has
    // not reached the widgets is waiting in the GUI thread's event queue.
    std::thread([&] {
        properties().user_mode_type_.set_value(session_properties::user_mode::expert, true);
        properties().save_path_.set_value(root_ / "from the job", true);
        properties().validation_message_.set_value("from the job", true);
    }).join();
    // Nothing is touched off the GUI thread.
    EXPECT_EQ(combo("ComboBox_ui_mode_")->currentIndex(), 0);
    EXPECT_TRUE(status()->isHidden());
    // Runs the queued updates on this thread; the combo box, the path and the status must all have
    // followed after this one call.
    ozu_test::process_pending_events();
    EXPECT_EQ(combo("ComboBox_ui_mode_")->currentIndex(), 1);
    EXPECT_EQ(edit("lineEdit_save_folder_")->text(), QString::fromStdString((root_ / "from the job").string()));
    EXPECT_EQ(status()->text(), QStringLiteral("from the job"));

    // Tasks still queued when the launcher goes do nothing.
    std::thread([&] {
        properties().user_mode_type_.set_value(session_properties::user_mode::basic, true);
        properties().experiment_name_.set_value("late", true);
        // Inverts the value, whatever it is, so the write is a real change and not one that
        // repeats the old value.
        properties().inputs_valid_.set_value(!properties().inputs_valid_.get_value(), true);
    }).join();
    // Destroys the launcher with the updates still waiting, while the session lives on. The events
    // run next must not reach the deleted widgets; the test passes by getting through.
    launcher_.reset();
    ozu_test::process_pending_events();
}

TEST_F(LauncherTest, AnIndexOutsideTheComboBoxIsLoggedAndLeavesItAsItIs) {
    struct index_case {
        const char* what;
        std::int32_t stored;  // the application's last hardware set-up
        std::int32_t later;
        int expected_index;
        std::size_t errors;
    };
    // Two items make 0 and 1 the valid indices. "stored 5" logs one error while opening and then
    // takes 1; "later 7" opens at 1 and keeps it; "both bad" logs for 9 and again for 2 and stays
    // on 0, the box's first entry.
    const std::vector<index_case> cases = {
        {"stored 5", 5, 1, 1, 1},  {"stored -1", -1, 0, 0, 1}, {"later 7", 1, 7, 1, 1},
        {"later -3", 0, -3, 0, 1}, {"both bad", 9, 2, 0, 2},   {"valid", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // open() runs inside the recorded part because a bad stored value is already reported
        // while the launcher binds its boxes.
        const auto errors = ozu_test::records_logged_while(launcher_test_logger, log_level::error, [&] {
            open(0, c.stored);
            properties().hardware_setup_type_.set_value(static_cast<session_properties::hardware_setup::type>(c.later),
                                                        true);
        });
        ASSERT_EQ(errors.size(), c.errors);
        for (const auto& e : errors) EXPECT_EQ(e.message, "connect_qcombo_box: Invalid index for combo box");
        EXPECT_EQ(combo("ComboBox_ui_hw_setup_")->currentIndex(), c.expected_index);
        // A refused index must not add an entry to the box either.
        EXPECT_EQ(combo("ComboBox_ui_hw_setup_")->count(), 2);
    }
}

TEST_F(LauncherTest, BusyAndStatusStates) {
    open();
    // Import mode disables the hardware set-up box. The loop below expects set_busy(false) to
    // enable that box too, so leaving the busy state enables these inputs without regard to the
    // mode.
    QTest::mouseClick(radio("radioButton_import_measurements_"), Qt::LeftButton);
    const char* const mode_buttons[] = {"radioButton_create_new_", "radioButton_load_existing_",
                                        "radioButton_import_measurements_"};
    const char* const inputs[] = {"lineEdit_name_",          "lineEdit_save_folder_",     "pushButton_save_folder_",
                                  "lineEdit_import_folder_", "pushButton_import_folder_", "ComboBox_ui_mode_",
                                  "ComboBox_ui_hw_setup_"};
    // Busy comes first, then not busy, so both calls change something; a launcher that had just
    // opened would already pass for false.
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy);
        launcher_->set_busy(busy);
        for (const char* name : mode_buttons) EXPECT_EQ(widget(name)->isHidden(), busy) << name;
        for (const char* name : inputs) EXPECT_EQ(widget(name)->isEnabled(), !busy) << name;
        // Labels are left alone.
        EXPECT_TRUE(widget("label_name_")->isEnabled());
    }

    struct resize_seen {
        QSize size, old_size;
    };
    std::vector<resize_seen> resizes;
    // Sees the launcher's events before the launcher does and copies the sizes out, because an
    // event does not outlive its delivery. Returning false lets the event go on to the launcher as
    // usual.
    struct resize_spy : QObject {
        std::vector<resize_seen>* seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Resize) {
                auto* resize = static_cast<QResizeEvent*>(event);
                seen->push_back({resize->size(), resize->oldSize()});
            }
            return false;
        }
    } spy;
    spy.seen = &resizes;
    // Delivers what the click and set_busy left in the queue before the filter is installed, so
    // that older resize events are not counted for the first text.
    ozu_test::process_pending_events();
    launcher_->installEventFilter(&spy);
    // The order takes the status from hidden to shown, to hidden and to shown again, and the first
    // text carries tags that a label guessing its format would render.
    for (const std::string text : {"<b>a.kvd</b> could not be read", "", "Invalid Import Path(s)"}) {
        SCOPED_TRACE(text);
        resizes.clear();
        launcher_->set_status_text(text);
        // Shown as written, never as markup.
        EXPECT_EQ(status()->text(), QString::fromStdString(text));
        EXPECT_EQ(status()->textFormat(), Qt::PlainText);
        EXPECT_EQ(status()->isHidden(), text.empty());
        EXPECT_EQ(warning_icon()->isHidden(), text.empty());
        // Posted, not sent: the layout follows once events run.
        EXPECT_TRUE(resizes.empty());
        ozu_test::process_pending_events();
        ASSERT_EQ(resizes.size(), 1u);
        // An event of size 0 by 0 with the current size as the old one is not a real change of
        // size: the launcher posts it to itself to have its layout done again, once per text.
        EXPECT_EQ(resizes[0].size, QSize(0, 0));
        EXPECT_EQ(resizes[0].old_size, launcher_->size());
    }
    // The spy and the vector it writes to are locals, while the launcher lives until TearDown.
    launcher_->removeEventFilter(&spy);
}

TEST_F(LauncherTest, ClosingEndsTheRunningEventLoop) {
    open();
    launcher_->show();
    QEventLoop loop;
    bool closed_in_time = false;
    // Closing is queued and happens inside loop.exec(), as it would when a user closes the window
    // of a running program.
    QTimer::singleShot(0, launcher_.get(), [&] { launcher_->close(); });
    // Ends the loop after five seconds if closing does not, with 1 instead of 0, so the result
    // tells the two ends apart and the test cannot hang. The timer hangs on the loop and goes with
    // it.
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    closed_in_time = loop.exec() == 0;
    // Has to come before the test ends, passed or not, or the quit left behind would end the event
    // loops of later tests at once.
    launcher_test_clear_quit();
    EXPECT_TRUE(closed_in_time);
    EXPECT_TRUE(launcher_->isHidden());
}

#ifdef OZU_TEST_PICTURES_DIR
// The program's dark theme for the picture tests, so that the white
// pictures show; the application's palette comes back afterwards.
class launcher_test_dark_theme {
public:
    // Starts from a copy of the present palette, so roles that are not set here keep their
    // colours, and keeps the original for the destructor.
    launcher_test_dark_theme() : previous_(QApplication::palette()) {
        QPalette dark = previous_;
        dark.setColor(QPalette::Window, QColor(25, 35, 45));
        dark.setColor(QPalette::WindowText, QColor(224, 225, 227));
        dark.setColor(QPalette::Base, QColor(69, 83, 100));
        dark.setColor(QPalette::Text, QColor(224, 225, 227));
        QApplication::setPalette(dark);
    }
    ~launcher_test_dark_theme() { QApplication::setPalette(previous_); }

private:
    QPalette previous_;
};

// Pixels of the picture inside `area` that are near `colour`.
int launcher_test_pixels_near(const QImage& picture, const QRect& area, const QColor& colour, double tolerance = 24.0) {
    int near = 0;
    // QRect's bottom() and right() are the last row and column inside the area, hence <=. Points
    // outside the picture are skipped, so an area that reaches past the edge simply counts fewer
    // pixels.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (picture.rect().contains(x, y) && ozu_test::colors_near(picture.pixelColor(x, y), colour, tolerance))
                ++near;
    return near;
}

int launcher_test_distinct_colours(const QImage& picture, const QRect& area) {
    std::vector<QRgb> seen;
    // Looks at every second pixel of every second row, a quarter of the area, which is enough to
    // tell a drawn picture from a blank one.
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QRgb pixel = picture.pixel(x, y);
            if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
            // Stops at the ninth colour, so the result is never above 9. Callers can ask for more
            // than 8 at most; a higher bound would always fail.
            if (seen.size() > 8) return static_cast<int>(seen.size());
        }
    return static_cast<int>(seen.size());
}

QRect launcher_test_area_of(QWidget* launcher, QWidget* child) {
    // Translates the child's corner through the parents between it and the launcher, since pos()
    // would be relative to the direct parent alone. The child must lie somewhere below the
    // launcher.
    return QRect(child->mapTo(launcher, QPoint(0, 0)), child->size());
}

TEST_F(LauncherTest, PicturesOfCreateNewAndOfImportWithItsStatus) {
    // Made before open(), so the launcher is built under the dark palette, and destroyed on
    // leaving the test, also when an ASSERT returns early.
    launcher_test_dark_theme dark;
    open();
    ASSERT_TRUE(ozu_test::show_and_activate(*launcher_));
    ozu_test::process_pending_events();
    const QImage create_new = ozu_test::save_picture(*launcher_, "launcher_create_new");
    EXPECT_GT(launcher_test_distinct_colours(create_new, create_new.rect()), 8);
    const QRect rule = launcher_test_area_of(launcher_.get(), widget("line_"));
    // A sunken line draws the light shade of its background colour.
    EXPECT_GT(launcher_test_pixels_near(create_new, rule, QColor(238, 105, 36), 40.0), rule.width() / 2);
    // The logos are white on the dark window.
    EXPECT_GT(launcher_test_pixels_near(create_new, launcher_test_area_of(launcher_.get(), widget("kelvora_logo")),
                                        Qt::white),
              50);

    QTest::mouseClick(radio("radioButton_import_measurements_"), Qt::LeftButton);
    ozu_test::process_pending_events();
    const QImage import = ozu_test::save_picture(*launcher_, "launcher_import_with_status");
    EXPECT_GT(launcher_test_distinct_colours(import, launcher_test_area_of(launcher_.get(), widget("scrollArea"))), 2);
    const QRect icon = launcher_test_area_of(launcher_.get(), warning_icon());
    // An icon without an area would give a count of 0 below and hide the real cause, a layout that
    // gave it no room.
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_GT(launcher_test_pixels_near(import, icon, QColor(239, 240, 241)), 100);
    launcher_->hide();
}
#endif

}  // namespace
