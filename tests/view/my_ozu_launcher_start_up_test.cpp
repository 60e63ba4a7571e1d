// The launcher's start from its buttons over a real session on the
// simulated instrument (or without one): how the form shows each outcome of
// the start job, the form while the job runs, Retry and Start Anyway, and
// pictures of the two reports.

#include "view/my_ozu_launcher_qt.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "application/my_ozu_measurement.h"
#include "application/my_ozu_session.h"
#include "application/session_properties.h"
#include "application/session_start_bench.h"
#include "kvoqt/util/unexpected_exception.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "simulator/cameras.h"
#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/raw_picture_codec.h"
#include "support/read_file.h"
#include "view/my_ozu_main_window_qt.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::application::my_ozu_session;
using kelvora::my_ozu::view::my_ozu_launcher_qt;

// The position is the mode's number throughout this test: 0 Create New, 1 Load Existing, 2 Import.
// checked_mode() returns it, and the tables use it for the mode to click and the one expected
// afterwards.
const char* const start_up_test_modes[] = {"radioButton_create_new_", "radioButton_load_existing_",
                                           "radioButton_import_measurements_"};
// Each entry owns one character of start_up_form::inputs, in this order. "---xxx-" thus means that
// the folder, its button and the user mode are enabled; "xxx----" means the name and the two
// import inputs.
const char* const start_up_test_inputs[] = {"lineEdit_name_",         "lineEdit_import_folder_",
                                            "pushButton_import_folder_", "lineEdit_save_folder_",
                                            "pushButton_save_folder_", "ComboBox_ui_mode_",
                                            "ComboBox_ui_hw_setup_"};
// form() lists the shown buttons in this order, so the expected strings have to keep to it.
const char* const start_up_test_buttons[] = {"pushButton_start_ozu_", "pushButton_retry_start_ozu_",
                                             "pushButton_start_anyway_"};

// What the operator sees of the launcher's start.
struct start_up_form {
    // The order of the fields matters, since the tables fill them by position. The later ones have
    // defaults for a form at rest, so a row may stop after inputs: {"", "Start;", true, "x--xxxx"}
    // also means no progress message, no busy bar and Start enabled.
    std::string status;
    // The shown ones of Start, Retry and Start Anyway, each followed by ";".
    std::string buttons;
    bool modes_shown = true;
    // One mark per input of start_up_test_inputs: 'x' enabled, '-' disabled.
    std::string inputs;
    // The progress message, or "-" while hidden.
    std::string progress = "-";
    // Shown, with the busy animation.
    bool busy_bar = false;
    // Start follows the session's checks, also while hidden.
    bool start_enabled = true;

    // Compares every field, so one EXPECT_EQ checks the whole form and a field added later is
    // included by itself.
    bool operator==(const start_up_form&) const = default;
};

// GoogleTest finds this by the type's namespace and prints a failed comparison with named fields
// instead of raw bytes.
void PrintTo(const start_up_form& form, std::ostream* out) {
    *out << "{status \"" << form.status << "\", buttons \"" << form.buttons << "\", modes "
         << (form.modes_shown ? "shown" : "hidden") << ", inputs " << form.inputs << ", progress \"" << form.progress
         << "\", busy bar " << form.busy_bar << ", start enabled " << form.start_enabled << "}";
}

std::string start_up_test_what(std::exception_ptr error) {
    // An exception_ptr gives no access to its text, so the exception is thrown again and caught by
    // type. The pointer must not be null, which rethrow_exception does not allow.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(not a std::exception)";
    }
}

int start_up_test_count(const std::vector<std::string>& lines, const std::string& part) {
    // Counts lines, not occurrences: a line holding the part twice still counts once.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

void start_up_test_replace(std::string& text, const std::string& marker, const fs::path& path) {
    // Searches from the beginning after each replacement and ends when no marker is left. The
    // inserted path must therefore not contain the marker itself, or the loop would not end.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
        text.replace(at, marker.size(), path.string());
}

// A measurement file describing a grid: imported.
void start_up_test_write_usable(const fs::path& file) {
    ozu_test::kvd_fixture fixture;
    fixture.meta = {
        ozu_test::kvd_meta_group("Cantilever", {ozu_test::kvd_meta_item("Prop0", "[0.2]*[N/m]")}),
        ozu_test::kvd_meta_group("Inputs", {ozu_test::kvd_meta_item("In5", "Deflection,V,4e-08,m/V")}),
        ozu_test::kvd_meta_group("Spectroscopy", {ozu_test::kvd_meta_item("Map0", "2e-5;-1e-5;3e-5;-4e-5;8;4;0;0")})};
    // The callers name files in folders that may not exist yet, such as "sources" below the
    // bench's folder.
    fs::create_directories(file.parent_path());
    ozu_test::write_kvd_fixture(file, fixture);
}

// A file with the measurement suffix that holds no measurement at all.
void start_up_test_write_broken(const fs::path& file) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the session looks at the file.
    std::ofstream(file) << "notes, not a measurement\n";
}

// Runs the launcher's real start over a bench that owns the session and its instrument. A test
// calls open(), prepares the bench, starts through click_and_watch() or watch_start(), and then
// compares form(), reports_ and logged_.
class LauncherStartUpTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        // Exceptions that nobody handles go to this sink, which keeps their texts in reports_
        // instead. The sink that was set before is returned and put back in TearDown.
        previous_sink_ = kelvora::kvoqt::util::set_unexpected_exception_sink(
            [this](std::exception_ptr error) { reports_.push_back(start_up_test_what(error)); });
        my_ozu_launcher_qt::set_instance_counter([this] { return running_copies_; });
    }

    void TearDown() override {
        // The launcher points to the session that the bench owns, so it goes first. The hook and
        // the sink capture this fixture and are replaced before it ends.
        launcher_.reset();
        bench_.reset();
        my_ozu_launcher_qt::set_instance_counter({});
        kelvora::kvoqt::util::set_unexpected_exception_sink(previous_sink_);
        widget_test::TearDown();
    }

    // A shown launcher over a new session with the bench's choices.
    void open(ozu_test::instrument which, std::int32_t hardware_setup) {
        launcher_.reset();
        bench_.reset();
        // Cleared after the old launcher and bench are gone, so that anything reported while they
        // were taken down does not count for the new ones.
        reports_.clear();
        bench_ = std::make_unique<ozu_test::session_start_bench>(which, hardware_setup);
        // The session has to exist before the next line takes its address. It starts as Create
        // New; with another running copy the launcher changes that to Load Existing when it opens.
        bench_->make_session(my_ozu_session::create_new);
        launcher_ = std::make_unique<my_ozu_launcher_qt>(bench_->session.get());
        // Shown, unlike a launcher that is only constructed, because the tests check isVisible()
        // to see whether it gave way to the main window.
        launcher_->show();
    }

    my_ozu_session& session() { return *bench_->session; }
    const fs::path sources() const { return bench_->dir / "sources"; }

    template <class W>
    W* find(const char* name) const {
        auto* found = launcher_->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    start_up_form form() const {
        start_up_form seen;
        // Takes the label's text whether it is shown or not, so an expected empty status means
        // that the text was cleared and not merely hidden.
        seen.status = find<QLabel>("label_status_text_")->text().toStdString();
        for (const char* name : start_up_test_buttons) {
            auto* button = find<QPushButton>(name);
            // Asks for isHidden() and not isVisible(), so a button counts by its own state even
            // after the whole launcher was hidden.
            if (!button->isHidden()) seen.buttons += button->text().toStdString() + ";";
        }
        // One hidden mode button is enough to make this false, so a mode row that is only partly
        // shown is not told apart from a hidden one.
        seen.modes_shown = std::all_of(std::begin(start_up_test_modes), std::end(start_up_test_modes),
                                       [&](const char* name) { return !find<QRadioButton>(name)->isHidden(); });
        for (const char* name : start_up_test_inputs) seen.inputs += find<QWidget>(name)->isEnabled() ? 'x' : '-';
        auto* progress = find<QLabel>("qlabel_progress_message_");
        seen.progress = progress->isHidden() ? "-" : progress->text().toStdString();
        auto* bar = find<QProgressBar>("progressBar_");
        // A QProgressBar whose minimum and maximum are both 0 shows the endless busy animation;
        // with any other range it would be an ordinary bar and not count.
        seen.busy_bar = !bar->isHidden() && bar->minimum() == 0 && bar->maximum() == 0;
        seen.start_enabled = find<QPushButton>("pushButton_start_ozu_")->isEnabled();
        return seen;
    }

    int checked_mode() const {
        for (int i = 0; i < 3; ++i)
            if (find<QRadioButton>(start_up_test_modes[i])->isChecked()) return i;
        // No mode checked; no table expects -1 here, so it shows up as a failure.
        return -1;
    }

    // Clicks the button, or begins the start as a restart does without one;
    // the form is looked at once while the launcher waits for the job (the
    // click returns only after the wait, so the timer fires inside it).
    // Returns the number of starts of the session.
    int click_and_watch(const char* button) {
        // Emptied for each start, so that expect_watched_while_starting() sees the form of this
        // start and not that of an earlier click.
        watched_.clear();
        // With a delay of 0 the timer fires as soon as an event loop runs, which first happens
        // inside the launcher's wait. Were the start to block without running events, the form
        // would be taken late or not at all.
        QTimer::singleShot(0, launcher_.get(), [this] { watched_.push_back(form()); });
        return watch_start([&] {
            if (button)
                QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
            else
                launcher_->begin_start_up();
        });
    }

    int watch_start(const std::function<void()>& body) {
        // The records stay in logged_ after the call, where expect_opened() looks for the main
        // window's set-up. The next start replaces them.
        logged_ = ozu_test::everything_logged_while(body);
        // The session logs this line when it is started, so the count is the number of starts: 0
        // shows a button that did nothing, 2 a start that ran twice.
        return start_up_test_count(ozu_test::messages(logged_, "my_ozu_session", log_level::info),
                                   "my_ozu_session::start_my_ozu(bool)");
    }

    // The form while any start job runs.
    void expect_watched_while_starting() {
        // Ends the check when the form was never seen, because the next line reads the first
        // entry.
        ASSERT_EQ(watched_.size(), 1u);
        // While starting, the modes are hidden, no button is shown, all seven inputs are off and
        // the busy bar runs. Whether Start is enabled depends on the session's checks, so the seen
        // value is put in on the expected side and that field always agrees.
        EXPECT_EQ(watched_[0], (start_up_form{"", "", false, "-------", "Starting...", true, watched_[0].start_enabled}));
    }

    std::uint64_t running_copies_ = 1;
    std::vector<std::string> reports_;
    std::vector<start_up_form> watched_;
    std::vector<ozu_test::log_record> logged_;
    kelvora::kvoqt::util::unexpected_exception_sink previous_sink_;
    // Declared before launcher_ and so destroyed after it, which keeps the session alive as long
    // as the launcher that points to it.
    std::unique_ptr<ozu_test::session_start_bench> bench_;
    std::unique_ptr<my_ozu_launcher_qt> launcher_;
};

// One row is one start that does not lead to the main window, with the form and the reports it has
// to leave behind.
struct outcome_case {
    const char* what;
    ozu_test::instrument instrument;
    std::int32_t hardware_setup;
    std::uint64_t running_copies;
    // The mode chosen before Start; -1 keeps the one the launcher opened in.
    int mode;
    // Runs after the launcher has opened and the mode was clicked, just before the start. It may
    // be empty, for rows that need nothing more than an untouched folder.
    std::function<void(LauncherStartUpTest&, ozu_test::session_start_bench&)> prepare;
    // Start, or nothing for begin_start_up: the session's checks disable
    // Start for a folder without a session file, a restart starts anyway.
    const char* button;
    // "<experiment>" and "<sources>" stand for the bench's folders.
    start_up_form expected;
    // Differs from mode where the launcher itself changes the choice: the row with a second copy
    // clicks nothing (-1) and expects 1, because it opens on Load Existing.
    int checked_mode;
    std::vector<std::string> reports;
};

// Neither stage nor cameras: the controller alone answers.
void start_up_test_bare_controller(LauncherStartUpTest&, ozu_test::session_start_bench& bench) {
    // The instrument's server then reports no stage, while the controller itself still answers.
    bench.server->store(QStringLiteral("Stage"), QStringLiteral("HasInstanceSet"), false);
    // The bench's own cameras are released first, then whatever the shared device table still
    // lists. The table is one for the whole process, so emptying the bench alone might leave
    // devices in it.
    bench.cameras.clear();
    kelvora::simulator::cameras::device_table::instance().detach_all();
}

void start_up_test_import(ozu_test::session_start_bench& bench, const std::vector<std::string>& usable,
                          const std::vector<std::string>& broken) {
    std::vector<fs::path> paths;
    const fs::path folder = bench.dir / "sources";
    // emplace_back returns the new entry, so the path is stored and its file written in one step,
    // and the list cannot differ from what is on disk.
    for (const auto& name : usable) start_up_test_write_usable(paths.emplace_back(folder / name));
    for (const auto& name : broken) start_up_test_write_broken(paths.emplace_back(folder / name));
    // Sorted by name so that good and bad files mix: a_usable, b_broken, c_usable puts the broken
    // one in the middle, and the import has to go on after it.
    std::sort(paths.begin(), paths.end());
    // Sets the paths on the session directly and passes over the file chooser. The session must
    // exist, so this comes after open().
    bench.session->setup_properties_.import_paths_.set_value(paths, true);
}

class LauncherOutcomeTest : public LauncherStartUpTest, public ::testing::WithParamInterface<outcome_case> {};

TEST_P(LauncherOutcomeTest, StartShowsTheJobsOutcomeAndIsBusyMeanwhile) {
    const outcome_case& c = GetParam();
    // Before open(), since the launcher chooses the mode it opens in by the number of copies.
    running_copies_ = c.running_copies;
    open(c.instrument, c.hardware_setup);
    if (c.mode >= 0) QTest::mouseClick(find<QRadioButton>(start_up_test_modes[c.mode]), Qt::LeftButton);
    if (c.prepare) c.prepare(*this, *bench_);

    // One click, or one call of begin_start_up(), starts the session exactly once.
    EXPECT_EQ(click_and_watch(c.button), 1);
    expect_watched_while_starting();

    // The row is shared and constant, so the markers are replaced in copies.
    start_up_form expected = c.expected;
    std::vector<std::string> reports = c.reports;
    // Collects the addresses of the status and of each report so that one loop fills the markers
    // in all of them. The pointers stay valid because neither copy is resized before the loop
    // ends.
    for (std::string* text : [&] {
             std::vector<std::string*> texts{&expected.status};
             for (auto& r : reports) texts.push_back(&r);
             return texts;
         }()) {
        start_up_test_replace(*text, "<experiment>", bench_->experiment_folder);
        start_up_test_replace(*text, "<sources>", sources());
        start_up_test_replace(*text, "<cwd>", bench_->working_directory);
    }
    EXPECT_EQ(form(), expected);
    EXPECT_EQ(checked_mode(), c.checked_mode);
    EXPECT_EQ(reports_, reports);
    // None of these outcomes opens the main window, so the launcher has to remain on screen for
    // the next try.
    EXPECT_TRUE(launcher_->isVisible());
    // Each report shows beside the warning icon; an empty one hides it.
    EXPECT_EQ(find<QLabel>("label_warning_icon")->isHidden(), expected.status.empty());
}

// The inputs show what each outcome lets the operator change: after a failed load the folder and
// the user mode, after an import report the name and the import files with the modes hidden, after
// a readiness report everything.
const std::vector<outcome_case> outcome_cases = {
    // Load Existing stays chosen, and the launcher says what is missing; the
    // session's checks keep Start disabled until a folder holds an
    // experiment.
    {"FolderWithoutSessionFile", ozu_test::instrument::absent, 0, 1, 1, {}, nullptr,
     {"Cannot read the session file \"<experiment>/my_ozu_session\": does not exist\n"
      "The experiment was not opened; its files are left as they are.",
      "Start;", true, "---xxx-", "-", false, false},
     1, {}},
    {"FolderWithoutSessionFileWithAnotherCopy", ozu_test::instrument::absent, 0, 2, -1, {}, nullptr,
     {"Cannot read the session file \"<experiment>/my_ozu_session\": does not exist\n"
      "The experiment was not opened; its files are left as they are.",
      "Start;", true, "---xxx-", "-", false, false},
     1, {}},
    // Any other start error goes to the application's handler, and Create
    // New is chosen again.
    {"ParameterFileRefused", ozu_test::instrument::present, 0, 1, -1,
     [](LauncherStartUpTest&, ozu_test::session_start_bench& bench) {
         // The default files are written first, so the start gets as far as loading the parameter
         // file and fails there on the scripted false, not earlier on a file that is not there.
         bench.write_default_files();
         bench.server->faults().script_answers(QStringLiteral("Application"), QStringLiteral("LoadParameter"),
                                               {QVariant(false)});
     },
     "pushButton_start_ozu_", {"", "Start;", true, "x--xxxx"}, 0,
     {"Could not load parameter file <cwd>/my_ozu_default_ovo.par"}},
    {"ImportOfAFileThatIsNoMeasurement", ozu_test::instrument::absent, 0, 1, 2,
     [](LauncherStartUpTest&, ozu_test::session_start_bench& bench) { start_up_test_import(bench, {}, {"notes.kvd"}); },
     "pushButton_start_ozu_",
     {"No compliant spectroscopy kvd files found", "Start;", false, "xxx----"}, 2, {}},
    {"ImportWithOneBrokenFileOfThree", ozu_test::instrument::absent, 0, 1, 2,
     [](LauncherStartUpTest&, ozu_test::session_start_bench& bench) {
         // Two usable files remain beside the broken one, so the launcher offers Start Anyway. In
         // the row before, with no usable file at all, there is nothing to go on with and Start is
         // offered again.
         start_up_test_import(bench, {"a_usable.kvd", "c_usable.kvd"}, {"b_broken.kvd"});
     },
     "pushButton_start_ozu_",
     {"Couldn't load following files: \n\u25cf <sources>/b_broken.kvd\n", "Start Anyway;", false, "xxx----"}, 2, {}},
    {"NewExperimentOnTheStageSetupWithoutStageAndCameras", ozu_test::instrument::present, 0, 1, -1,
     start_up_test_bare_controller, "pushButton_start_ozu_",
     {"\u25cf No overview camera connected.\n\u25cf No stage connected.\n", "Retry;", true, "xxxxxxx"}, 0, {}},
    {"NewExperimentOnTheMicroscopeWithoutStageAndCameras", ozu_test::instrument::present, 1, 1, -1,
     start_up_test_bare_controller, "pushButton_start_ozu_",
     {"\u25cf No microscope camera connected.\n\u25cf No stage connected.\n", "Retry;", true, "xxxxxxx"}, 0, {}},
};

// The row's name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores and asks for a different name for each row.
INSTANTIATE_TEST_SUITE_P(Cases, LauncherOutcomeTest, ::testing::ValuesIn(outcome_cases),
                         [](const auto& info) { return std::string(info.param.what); });

// One row is a chain of clicks that ends in the main window, the counterpart to the outcomes that
// stay in the launcher.
struct opening_case {
    const char* what;
    ozu_test::instrument instrument;
    int mode;
    std::function<void(ozu_test::session_start_bench&)> prepare;
    // Clicked in turn; the main window opens after the last one.
    std::vector<const char*> buttons;
    // A second launcher over the same session then begins a start at once.
    bool second_launcher;
};

class LauncherOpeningTest : public LauncherStartUpTest, public ::testing::WithParamInterface<opening_case> {
protected:
    void TearDown() override {
        // The second launcher points to the same session, which the base class destroys together
        // with the bench, so it has to go before that.
        second_.reset();
        LauncherStartUpTest::TearDown();
    }

    // Shown maximised and initialised, its launcher hidden.
    void expect_opened(my_ozu_launcher_qt& launcher) {
        // Stops here without a main window, since the lines below use it.
        ASSERT_NE(launcher.main_window(), nullptr);
        EXPECT_TRUE(launcher.main_window()->isVisible());
        EXPECT_TRUE(launcher.main_window()->windowState() & Qt::WindowMaximized);
        // Looks at the records of the latest start, so this has to be called before another start
        // replaces them. One line means that the window was set up once and not again for the same
        // start.
        EXPECT_EQ(start_up_test_count(ozu_test::messages(logged_, "my_ozu_main_window_qt", log_level::info),
                                      "my_ozu_main_window_qt::setup_experiment_setup()"),
                  1);
        EXPECT_FALSE(launcher.isVisible());
    }

    std::unique_ptr<my_ozu_launcher_qt> second_;
};

TEST_P(LauncherOpeningTest, AStartedSessionOpensTheMainWindowAndHidesTheLauncher) {
    const opening_case& c = GetParam();
    open(c.instrument, 0);
    if (c.mode >= 0) QTest::mouseClick(find<QRadioButton>(start_up_test_modes[c.mode]), Qt::LeftButton);
    // Called without a check for an empty function, which would throw, so each row has to bring
    // one.
    c.prepare(*bench_);
    for (std::size_t i = 0; i < c.buttons.size(); ++i) {
        SCOPED_TRACE(c.buttons[i]);
        // From the second click on this also checks the step before: Start Anyway can be clicked
        // only because the first start offered it.
        ASSERT_TRUE(find<QPushButton>(c.buttons[i])->isVisible());
        EXPECT_EQ(click_and_watch(c.buttons[i]), 1);
        expect_watched_while_starting();
        // Before the last click the report is on screen and no main window may exist yet.
        if (i + 1 < c.buttons.size()) {
            EXPECT_EQ(launcher_->main_window(), nullptr);
        }
    }
    expect_opened(*launcher_);
    EXPECT_TRUE(reports_.empty());

    if (!c.second_launcher) return;
    // The session is already started here. A new launcher over it must run the start again and
    // open a main window of its own.
    second_ = std::make_unique<my_ozu_launcher_qt>(&session());
    second_->show();
    // No timer is set here, so the form during this start is not looked at; only the number of
    // starts and the result count.
    EXPECT_EQ(watch_start([&] { second_->begin_start_up(); }), 1);
    expect_opened(*second_);
    EXPECT_TRUE(reports_.empty());
}

const std::vector<opening_case> opening_cases = {
    {"CompleteInstrument", ozu_test::instrument::present, -1,
     [](ozu_test::session_start_bench& bench) { bench.write_default_files(); }, {"pushButton_start_ozu_"}, true},
    // Start Anyway keeps what could be imported.
    {"ImportWithOneBrokenFileAnyway", ozu_test::instrument::absent, 2,
     [](ozu_test::session_start_bench& bench) {
         // The same three files as in the outcome table. Start reports the broken one, and Start
         // Anyway then opens with the two that could be read.
         start_up_test_import(bench, {"a_usable.kvd", "c_usable.kvd"}, {"b_broken.kvd"});
     },
     {"pushButton_start_ozu_", "pushButton_start_anyway_"}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LauncherOpeningTest, ::testing::ValuesIn(opening_cases),
                         [](const auto& info) { return std::string(info.param.what); });

// An experiment as the program leaves it: each measurement with its picture
// and one measured grid with its kvd file; "default" is current.
void start_up_test_write_experiment(const fs::path& folder, const std::vector<std::string>& names) {
    namespace app = kelvora::my_ozu::application;
    app::session_properties file;
    file.session_name_ = "E";
    // Fixed, so the names passed in have to include "default", or the session file would point to
    // a measurement it does not list.
    file.current_measurement_ = "default";
    for (const auto& name : names) {
        file.measurement_names_.insert(name);
        app::my_ozu_measurement measurement(name);
        auto grid = std::make_shared<kelvora::kvostd::spectroscopy::spectroscopy_measurement_info>();
        grid->status = 2;
        // Must be the name of the file written a few lines below in the measurement's own folder.
        grid->kvd_file = "grid.kvd";
        // The same numbers as in the kvd file that start_up_test_write_usable() writes: 0.2 in its
        // Prop0 and 4e-08 in its In5.
        grid->spring_constant = 0.2;
        grid->deflection_sensitivity = 4e-8;
        measurement.measurement_info_list()->push_back(grid);
        measurement.to_xml(folder);
        start_up_test_write_usable(folder / name / "grid.kvd");
        // The measurement's folder exists by now, as writing grid.kvd created it if nothing did
        // before. The picture is 4 rows by 6 columns, so 6 pixels wide and 4 high.
        kelvora::kvostd::util::experiment_image::save(
            kelvora::kvostd::util::experiment_image::create(cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)), {},
                                                            {0.0, 0.0}, {1e-3, 1e-3}),
            folder / name);
    }
    // Written after the loop, since the loop collects the measurement names that go into it.
    app::session_properties::to_xml(folder, file);
}

// Every entry below the folder: files with their bytes, folders as "/".
std::map<std::string, std::string> start_up_test_entries(const fs::path& folder) {
    // A map sorts by name, so two snapshots compare equal whatever order the directory iterator
    // returns the entries in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Names are taken relative to the folder, which also lets the test look up the intact
        // bytes of a single file later.
        const std::string name = fs::relative(entry.path(), folder).string();
        entries[name] = entry.is_directory() ? "/" : ozu_test::read_file(entry.path());
    }
    return entries;
}

enum class bad_form { truncated, garbage, missing };

struct unreadable_case {
    // Also the test's name in the suite, so it has to be unique and without spaces.
    const char* what;
    // The session file, or a file of the measurement "default".
    const char* file;
    bad_form form;
    // "default" alone, or with "second".
    int measurements;
    // With what is left, without "default"; else the launcher tells why not.
    bool opens;
};

// Prints the row's name in GoogleTest's output in place of the struct's bytes.
void PrintTo(const unreadable_case& c, std::ostream* out) {
    *out << c.what;
}

void start_up_test_spoil(const fs::path& file, bad_form form) {
    // Read before the switch, because opening the file with trunc empties it and the truncated
    // form still needs the first half.
    const std::string bytes = ozu_test::read_file(file);
    switch (form) {
        case bad_form::truncated:
            // Half the length, rounded down: of 101 bytes the first 50 remain, so the file begins
            // well and breaks off.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
            break;
        case bad_form::garbage:
            // The length is given because the bytes include zeros; a string made from the pointer
            // alone would end at the first of them. The literal has to keep 18 bytes if it is
            // changed.
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
            break;
        case bad_form::missing:
            fs::remove(file);
            break;
    }
}

class LauncherUnreadableExperimentTest : public LauncherStartUpTest,
                                         public ::testing::WithParamInterface<unreadable_case> {
protected:
    // A member, so it is in place before the test writes the experiment's pictures and stays until
    // the launcher and session are gone.
    ozu_test::scoped_raw_picture_codec picture_codec_;
};

// Load Existing on an experiment with one file spoilt: the launcher names the
// file and the reason where it shows its other messages, and stays as it was
// for another Start once the file is mended; or, where a measurement is left
// out, the experiment opens without it and the main window names it once.
// Nothing on disk changes either way.
TEST_P(LauncherUnreadableExperimentTest, NamesTheFileAndWhyAndChangesNothing) {
    const unreadable_case& c = GetParam();
    open(ozu_test::instrument::absent, 0);
    const fs::path folder = bench_->experiment_folder;
    std::vector<std::string> names{"default"};
    if (c.measurements == 2) names.push_back("second");
    // Written after open(), which makes the bench and its folder, and before the click on Load
    // Existing, so that the session's check finds a complete experiment.
    start_up_test_write_experiment(folder, names);
    QTest::mouseClick(find<QRadioButton>("radioButton_load_existing_"), Qt::LeftButton);
    ozu_test::process_pending_events();
    // The start has to be possible with the intact experiment; otherwise the click further down
    // would do nothing.
    ASSERT_TRUE(find<QPushButton>("pushButton_start_ozu_")->isEnabled());

    const bool session_file = std::string(c.file) == "my_ozu_session";
    // The session file lies directly in the experiment's folder, the other two in the folder of
    // the measurement "default".
    const fs::path spoilt = session_file ? folder / c.file : folder / "default" / c.file;
    const auto intact = start_up_test_entries(folder);
    // Spoilt only after Start was seen enabled. A session file missing from the beginning would
    // keep Start disabled, and the click could not reach the job that has to report it.
    start_up_test_spoil(spoilt, c.form);
    // A second snapshot with the damage in it: the start must leave even the spoilt file as it
    // found it, neither repaired nor replaced.
    const auto spoilt_entries = start_up_test_entries(folder);

    std::mutex sent_mutex;
    std::vector<std::string> sent;
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&](const kelvora::kvostd::app_framework::message_base<0>& message) {
            // The job may send from another thread, so the list is changed under the lock.
            std::lock_guard lock(sent_mutex);
            sent.push_back(message.text_);
        });

    EXPECT_EQ(click_and_watch("pushButton_start_ozu_"), 1);
    // Delivers what the start left in the queue before the messages, the reports and the files are
    // looked at.
    ozu_test::process_pending_events();
    EXPECT_TRUE(reports_.empty()) << (reports_.empty() ? "" : reports_.front());
    EXPECT_EQ(start_up_test_entries(folder), spoilt_entries);

    // Cut off and overwritten files give the same reason, since both fail in the xml parser; a
    // missing file is told apart.
    const std::string reason = c.form == bad_form::missing ? "does not exist" : "failed to parse xml";
    // The session file is named with its full path, a measurement's file by the measurement and
    // the plain file name, for example: Cannot read measurement "default": spec_maps: does not
    // exist.
    const std::string line = session_file
                                 ? "Cannot read the session file \"" + spoilt.string() + "\": " + reason
                                 : "Cannot read measurement \"default\": " + std::string(c.file) + ": " + reason;
    std::lock_guard lock(sent_mutex);
    if (c.opens) {
        ASSERT_NE(launcher_->main_window(), nullptr);
        EXPECT_TRUE(launcher_->main_window()->isVisible());
        EXPECT_FALSE(launcher_->isVisible());
        // "default" is the first name and the one left out. With one measurement nothing remains,
        // and the experiment opens empty with an empty current name; with two, "second" remains
        // and becomes current.
        const std::vector<std::string> left(names.begin() + 1, names.end());
        EXPECT_EQ(session().measurement_names(), left);
        EXPECT_EQ(session().current_measurement_name(), left.empty() ? "" : left.front());
        // Compares the whole list, so the message has to arrive exactly once and alone.
        EXPECT_EQ(sent, std::vector<std::string>{
                            line + "\nThe experiment was opened without it; its files are left as they are."});
        return;
    }
    EXPECT_EQ(launcher_->main_window(), nullptr);
    // Start stays enabled, as the fields not given take their defaults, so the operator can mend
    // the file and click again.
    EXPECT_EQ(form(), (start_up_form{line + "\nThe experiment was not opened; its files are left as they are.",
                                     "Start;", true, "---xxx-"}));
    EXPECT_EQ(checked_mode(), 1);
    // The reason is shown in the launcher's status and must not also go out on the error channel.
    EXPECT_TRUE(sent.empty());

    // Mended, the experiment opens whole from the same form.
    std::ofstream(spoilt, std::ios::binary | std::ios::trunc) << intact.at(fs::relative(spoilt, folder).string());
    // The spoilt file has its old bytes again, and the same launcher and session are used without
    // a new click on the mode. That shows that the failed start left nothing behind that blocks
    // the next one.
    EXPECT_EQ(click_and_watch("pushButton_start_ozu_"), 1);
    ASSERT_NE(launcher_->main_window(), nullptr);
    EXPECT_FALSE(launcher_->isVisible());
    EXPECT_EQ(session().measurement_names(), names);
    EXPECT_EQ(session().current_measurement_name(), "default");
    EXPECT_TRUE(reports_.empty());
    // Compared with the first snapshot: the failed start and the good one together changed nothing
    // in the folder.
    EXPECT_EQ(start_up_test_entries(folder), intact);
}

// The last column follows a pattern. A bad session file never opens. A missing file of the only
// measurement opens an empty experiment, while a damaged one does not. Beside a good measurement,
// all three forms open without "default".
const std::vector<unreadable_case> unreadable_cases = {
    {"TruncatedSessionFile", "my_ozu_session", bad_form::truncated, 1, false},
    {"GarbageSessionFile", "my_ozu_session", bad_form::garbage, 1, false},
    {"MissingSessionFile", "my_ozu_session", bad_form::missing, 1, false},
    {"TruncatedSpecMapsOfTheOnlyMeasurement", "spec_maps", bad_form::truncated, 1, false},
    {"GarbageSpecMapsOfTheOnlyMeasurement", "spec_maps", bad_form::garbage, 1, false},
    {"MissingSpecMapsOfTheOnlyMeasurement", "spec_maps", bad_form::missing, 1, true},
    {"TruncatedMeasurementFileOfTheOnlyMeasurement", "measurement", bad_form::truncated, 1, false},
    {"GarbageMeasurementFileOfTheOnlyMeasurement", "measurement", bad_form::garbage, 1, false},
    {"MissingMeasurementFileOfTheOnlyMeasurement", "measurement", bad_form::missing, 1, true},
    {"TruncatedSpecMapsBesideAGoodMeasurement", "spec_maps", bad_form::truncated, 2, true},
    {"GarbageSpecMapsBesideAGoodMeasurement", "spec_maps", bad_form::garbage, 2, true},
    {"MissingSpecMapsBesideAGoodMeasurement", "spec_maps", bad_form::missing, 2, true},
    {"TruncatedMeasurementFileBesideAGoodMeasurement", "measurement", bad_form::truncated, 2, true},
    {"GarbageMeasurementFileBesideAGoodMeasurement", "measurement", bad_form::garbage, 2, true},
    {"MissingMeasurementFileBesideAGoodMeasurement", "measurement", bad_form::missing, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, LauncherUnreadableExperimentTest, ::testing::ValuesIn(unreadable_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(LauncherStartUpTest, RetryHidesItselfAndStartsAgain) {
    open(ozu_test::instrument::present, 0);
    start_up_test_bare_controller(*this, *bench_);
    // Brings the launcher to the readiness report first; without Retry on offer the rest would
    // test nothing.
    ASSERT_EQ(click_and_watch("pushButton_start_ozu_"), 1);
    const start_up_form not_ready = form();
    ASSERT_EQ(not_ready.buttons, "Retry;");

    // The controller answers, so the start runs again without reconnecting.
    EXPECT_EQ(click_and_watch("pushButton_retry_start_ozu_"), 1);
    expect_watched_while_starting();
    // Nothing was connected between the two starts, so the same report must come back, with Retry
    // shown again after it was hidden for the job.
    EXPECT_EQ(form(), not_ready);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(LauncherStartUpTest, TheReadinessReportListsEachMissingPartInOrderAndAlwaysOffersRetry) {
    struct readiness_case {
        const char* what;
        // False leaves the session as created. True starts it through the bench and not through
        // the launcher, so the launcher has not yet shown any report when the row goes on.
        bool started;
        std::int32_t hardware_setup;
        std::string status;
    };
    // Before any start the session knows no part of the instrument.
    const std::vector<readiness_case> cases = {
        {"nothing known, stage set-up", false, 0,
         "\u25cf No controller connected.\n\u25cf No overview camera connected.\n\u25cf No stage connected.\n"},
        {"nothing known, microscope set-up", false, 1,
         "\u25cf No controller connected.\n\u25cf No microscope camera connected.\n\u25cf No stage connected.\n"},
        // Nothing missing: still a way on.
        {"complete instrument", true, 0, ""},
    };
    // The controller is listed first, then the camera, then the stage. The set-up decides which
    // camera is named: the overview camera for 0, the microscope camera for 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(ozu_test::instrument::present, c.hardware_setup);
        if (c.started) {
            bench_->write_default_files();
            ASSERT_TRUE(bench_->start());
            ASSERT_TRUE(session().is_started());
        }
        // Lets updates from the bench's start reach the form now, so that they do not overwrite
        // what is set by hand below.
        ozu_test::process_pending_events();
        // Puts the form by hand into the state of a running start, busy and without the Start
        // button. show_hardware_status() then has to end the busy state itself and show Retry.
        launcher_->set_busy(true);
        find<QPushButton>("pushButton_start_ozu_")->hide();
        launcher_->show_hardware_status();
        // All seven inputs are enabled again and the modes are back. For the complete instrument
        // the status is empty, yet Retry is still there, since Start was hidden and no other
        // button would be left.
        EXPECT_EQ(form(), (start_up_form{c.status, "Retry;", true, "xxxxxxx"}));
    }
}

#ifdef OZU_TEST_PICTURES_DIR
int start_up_test_distinct_colours(const QImage& picture, const QRect& area) {
    std::vector<QRgb> seen;
    // Counts every pixel without a limit, as the text's edges may give only a few shades and
    // skipping pixels could miss them.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
        }
    return static_cast<int>(seen.size());
}

TEST_F(LauncherStartUpTest, PicturesOfTheReadinessAndImportReports) {
    struct picture_case {
        const char* name;
        ozu_test::instrument instrument;
        std::function<void(ozu_test::session_start_bench&)> prepare;
        // The button that belongs to the report; seeing it confirms that the picture shows the
        // intended state.
        const char* offered;
    };
    const std::vector<picture_case> cases = {
        {"launcher_readiness_report", ozu_test::instrument::present,
         [this](ozu_test::session_start_bench& bench) { start_up_test_bare_controller(*this, bench); },
         "pushButton_retry_start_ozu_"},
        {"launcher_import_report", ozu_test::instrument::absent,
         [this](ozu_test::session_start_bench& bench) {
             // The launcher is looked up when this runs, not when the table is built, so it finds
             // the one that open() has just made for this row.
             QTest::mouseClick(find<QRadioButton>("radioButton_import_measurements_"), Qt::LeftButton);
             start_up_test_import(bench, {"a_usable.kvd"}, {"b_broken.kvd", "c_broken.kvd"});
         },
         "pushButton_start_anyway_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.instrument, 0);
        ASSERT_TRUE(ozu_test::show_and_activate(*launcher_));
        // After the window is shown and before the click, so the start meets the missing devices
        // or the broken files.
        c.prepare(*bench_);
        click_and_watch("pushButton_start_ozu_");
        // Lets the layout and painting catch up with the new status before the picture is taken.
        ozu_test::process_pending_events();
        EXPECT_TRUE(find<QPushButton>(c.offered)->isVisible());
        const QImage picture = ozu_test::save_picture(*launcher_, c.name);
        auto* status = find<QLabel>("label_status_text_");
        ASSERT_TRUE(status->isVisible());
        // The label sits inside other widgets, so its corner is translated to the launcher's
        // coordinates, which are those of the picture.
        const QRect area(status->mapTo(launcher_.get(), QPoint(0, 0)), status->size());
        ASSERT_FALSE(area.isEmpty());
        // Text, not a blank field: background and at least a few shades of
        // the glyphs' edges.
        EXPECT_GT(start_up_test_distinct_colours(picture, area.intersected(picture.rect())), 3);
        auto* icon = find<QLabel>("label_warning_icon");
        EXPECT_TRUE(icon->isVisible());
    }
}
#endif

}  // namespace
