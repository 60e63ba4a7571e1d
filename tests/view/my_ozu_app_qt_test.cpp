// The application object is this program's QApplication: main builds it
// before the tests run, as the program's start-up does.

#include "view/my_ozu_app_qt.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/my_ozu_session.h"
#include "kvoqt/util/unexpected_exception.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "support/case_name.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "view/my_ozu_launcher_qt.h"

// POSIX leaves this declaration to the program. child_program walks it to pass the inherited
// variables on.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::my_ozu_app_qt;
using kelvora::my_ozu::view::my_ozu_launcher_qt;

// Points at the local object in main, which sets it before the tests run. It is null until then,
// so static initialisers must not call application().
my_ozu_app_qt* the_application = nullptr;

my_ozu_app_qt& application() {
    return *the_application;
}

// --------------------------------------------------- looks and start-up

TEST(MyOzuAppQtTest, StyleSheetIconsAndThemeComeFromTheResources) {
    const QString sheet = application().styleSheet();
    EXPECT_TRUE(sheet.contains("QDarkStyleSheet")) << "the dark style package's sheet";
    EXPECT_TRUE(sheet.contains("kelvora--kvoqt--ui--sci_line_edit_saved_qt"));
    EXPECT_TRUE(sheet.contains(":/icons/kvo/scalable/actions/tick-single-499f68.svg"));
    // Every picture the sheet refers to is compiled in.
    QRegularExpression url(R"re(url\("?(:[^")]+)"?\))re");
    int urls = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++urls) {
        // The capture leaves out the optional quotes: url(":/a.svg") and url(:/a.svg) both give
        // :/a.svg, a path that QFile looks up in the compiled-in resources.
        const QString path = it.next().captured(1);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    // Without a lower bound, a pattern that matched nothing would skip the loop and let the test
    // pass with no path checked.
    EXPECT_GT(urls, 50);
    EXPECT_EQ(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(64, 64)});
    EXPECT_TRUE(QFile::exists(":/icons/kvo/index.theme"));
}

TEST(MyOzuAppQtTest, AMissingStyleSheetIsLoggedAndLeavesNoSheet) {
    // The tests share one application object, so the sheet is kept here and put back at the end.
    // Otherwise the tests that run later would find an empty sheet.
    const QString kept = application().styleSheet();
    const auto logged = ozu_test::messages(ozu_test::records_logged_while("my_ozu_app_qt", log_level::error, [] {
        my_ozu_app_qt::apply_style_sheet(application(), ":/no/such/style.qss");
    }));
    EXPECT_EQ(logged, std::vector<std::string>{"Unable to set stylesheet, file not found"});
    EXPECT_TRUE(application().styleSheet().isEmpty());
    application().setStyleSheet(kept);
}

TEST(MyOzuAppQtTest, StartShowsALauncherAndRestartReplacesIt) {
    // Declared before the two environment objects, so it is destroyed after them and the folder
    // outlives the variables that name it.
    ozu_test::temp_dir home;
    ozu_test::scoped_env data_home("XDG_DATA_HOME", home.path().string());
    ozu_test::scoped_env user_home("HOME", home.path().string());
    // Fixes the launcher's instance count at 1 and keeps what the setter returns, which is handed
    // back at the end of the test.
    auto counter = my_ozu_launcher_qt::set_instance_counter([] { return std::uint64_t{1}; });
    // Cleared first, so that the check after start() proves that start() sets the name.
    QIcon::setThemeName("");

    application().start();
    EXPECT_EQ(QIcon::themeName(), "kvo");
    ASSERT_NE(application().session(), nullptr);
    ASSERT_NE(application().launcher(), nullptr);
    EXPECT_TRUE(application().launcher()->isVisible());

    auto* session = application().session();
    // A QPointer turns null when its object is destroyed, which is how the last check sees the old
    // launcher go.
    QPointer<my_ozu_launcher_qt> old_launcher = application().launcher();
    const auto logged = ozu_test::messages(ozu_test::records_logged_while(
        "my_ozu_session", log_level::info, [] { application().restart(); }));
    EXPECT_NE(application().launcher(), old_launcher.data());
    EXPECT_TRUE(application().launcher()->isVisible());
    // Its start-up has begun without Start, and has ended: Start is gone.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.find("my_ozu_session::start_my_ozu(bool)") != std::string::npos;
                            }),
              1);
    EXPECT_FALSE(session->is_starting());
    EXPECT_TRUE(application().launcher()->findChild<QPushButton*>("pushButton_start_ozu_")->isHidden());
    EXPECT_EQ(application().session(), session);
    // The old launcher may still exist when restart() returns, so events are processed until its
    // pointer turns null.
    EXPECT_TRUE(ozu_test::process_events_until([&] { return old_launcher.isNull(); }));

    my_ozu_launcher_qt::set_instance_counter(counter);
}

// ------------------------------------------------------------ exceptions

class throwing_receiver : public QObject {
public:
    bool event(QEvent* e) override {
        // Only QEvent::User throws. Other events go on to QObject, so whatever Qt itself sends to
        // the receiver is handled as usual.
        if (e->type() == QEvent::User) throw std::runtime_error("thrown by an event handler");
        return QObject::event(e);
    }
};

TEST(MyOzuAppQtTest, AnExceptionFromAnEventHandlerIsLoggedReportedAndTheLoopGoesOn) {
    std::vector<std::string> reports;
    // The lambda refers to the local vector, so the earlier reporter has to be back in place
    // before the test returns; a later report would otherwise write to a destroyed vector.
    auto previous = my_ozu_app_qt::set_exception_reporter([&](const std::string& r) { reports.push_back(r); });
    QPushButton button("throw");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw std::runtime_error("boom");
    });
    button.show();

    const auto logged = ozu_test::records_logged_while("my_ozu_app_qt", log_level::error, [&] {
        QTest::mouseClick(&button, Qt::LeftButton);
        // The second click shows that events are still delivered after the first exception.
        QTest::mouseClick(&button, Qt::LeftButton);
    });

    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(logged.size(), 2u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_NE(reports[i].find("boom"), std::string::npos) << reports[i];
        // The log and the reporter get the same text in the same order; the log only puts a
        // heading line before it.
        EXPECT_EQ(logged[i].message, "Default exception handler:\n" + reports[i]);
    }

    throwing_receiver receiver;
    QEvent event(QEvent::User);
    // Calling notify() directly makes its result visible: an event whose handler threw counts as
    // not handled.
    EXPECT_FALSE(application().notify(&receiver, &event));
    // Two reports from the clicks and one from notify(). The third has no partner in logged, which
    // was filled only during the clicks.
    EXPECT_EQ(reports.size(), 3u);
    my_ozu_app_qt::set_exception_reporter(previous);
}

// A window hands an exception on: it reaches the default handler only once
// control is back in the event loop, and the loop goes on.
TEST(MyOzuAppQtTest, AReportedExceptionReachesTheDefaultHandlerFromTheEventLoop) {
    std::vector<std::string> reports;
    auto previous = my_ozu_app_qt::set_exception_reporter([&](const std::string& r) { reports.push_back(r); });

    const auto logged = ozu_test::records_logged_while("my_ozu_app_qt", log_level::error, [&] {
        kelvora::kvoqt::util::report_unexpected_exception(
            std::make_exception_ptr(std::runtime_error("calibration refused")));
        // A null pointer must add no report: the single one expected below comes from the
        // runtime_error above.
        kelvora::kvoqt::util::report_unexpected_exception(nullptr);
        EXPECT_TRUE(reports.empty());
        ozu_test::process_pending_events();
    });

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("calibration refused"), std::string::npos) << reports[0];
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "Default exception handler:\n" + reports[0]);
    my_ozu_app_qt::set_exception_reporter(previous);
}

TEST(MyOzuAppQtTest, TheDefaultReportIsACriticalBoxWithTheReportInItsDetails) {
    const auto box = my_ozu_app_qt::exception_box("the report");
    EXPECT_EQ(box->windowTitle(), "Unexpected Behavior");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::NoButton);
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->informativeText(),
              "Something unexpected happened.\n\nPlease contact Kelvora Support and provide information below, it "
              "will help us to understand it better.");
    EXPECT_EQ(box->detailedText(), "the report");
    EXPECT_EQ(box->styleSheet(), "QTextEdit{min-width:800 px; height: 600px; min-height: 600px; max-height: 600px;}");
}

// ------------------------------------------------- the program as a child

struct child_result {
    // Stays -1 if the child did not start, could not be waited for or was ended by a signal. Real
    // exit codes run from 0 to 255, so the two cannot be confused.
    int exit_code = -1;
    std::string output;
    std::string errors;
};

// Runs a program without arguments as a child process whose output goes to two files in the given
// folder. The constructor starts it, then either wait() lets it finish or end() kills it. Both set
// pid_ back to -1, so the destructor has nothing left to do after either. Copying is ruled out
// because two objects would then wait for, or kill, the same process.
class child_program {
public:
    child_program(const std::string& program, const std::vector<std::string>& environment, const fs::path& folder)
        : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
        std::vector<std::string> env_texts = environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The name keeps its equals sign, so HOME=/a gives HOME= and cannot match an override
            // of a longer name such as HOMEPATH. An entry without an equals sign gives an empty
            // name, since npos + 1 is 0; that matches the first override, so the entry is dropped.
            const auto name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            // rfind with position 0 can match only at the start, which makes it a test for a
            // prefix.
            for (const auto& mine : environment) replaced = replaced || mine.rfind(name, 0) == 0;
            if (!replaced) env_texts.push_back(entry);
        }
        // Holds pointers into env_texts, so it is filled only after the last push_back there; a
        // vector that grows moves its strings and would leave these pointers dangling. The null at
        // the end marks the end of the list.
        std::vector<char*> envp;
        for (auto& e : env_texts) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program_text = program;
        char* argv[] = {program_text.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens the files itself before its program begins. O_TRUNC empties what an
        // earlier child left in the same folder.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The path is used as given, without a search through PATH. After a failure pid_ is set to
        // -1, which started(), wait() and end() take to mean that there is no child.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~child_program() { end(); }
    child_program(const child_program&) = delete;
    child_program& operator=(const child_program&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads the file anew at each call, also while the child is running, so callers can poll it. A
    // file that is not there counts as empty output.
    std::string output() const { return ozu_test::read_file_if_present(out_).value_or(""); }

    // Waits for the child to exit by itself.
    child_result wait() {
        child_result result;
        int status = 0;
        // Blocks without a time limit until the child ends. The conditions run from left to right,
        // so status is looked at only once waitpid has filled it.
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        // Once waited for, the process id may be given to another process, and end() in the
        // destructor would then kill that one.
        pid_ = -1;
        result.output = output();
        result.errors = ozu_test::read_file_if_present(err_).value_or("");
        return result;
    }
    // SIGKILL cannot be caught, so the waitpid after it is not held up by a child that ignores
    // requests to stop. Without that wait the ended child would stay behind as a zombie. A second
    // call does nothing.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
};

// These entries win over inherited ones in child_program. The instrument variable is set even for
// nullopt, to an empty text, so a value in the tests' own environment cannot reach the child.
std::vector<std::string> child_environment(const fs::path& data_home, const fs::path& home,
                                           std::optional<std::string> instrument) {
    std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home.string(), "HOME=" + home.string(),
                                    "QT_QPA_PLATFORM=offscreen"};
    // The child's environment: absent is set, otherwise the simulated one.
    env.push_back("OZU_INSTRUMENT=" + instrument.value_or(""));
    return env;
}

TEST(MyOzuAppQtTest, SettingsSetDuringARunAreThereAtTheNextRun) {
    ozu_test::temp_dir home;
    const auto data = home / "data";
    auto env = child_environment(data, home.path(), "absent");

    // Copied before the settings variable is added, so each run gets that name just once: write
    // here, read in the second run.
    auto write_env = env;
    write_env.push_back("OZU_TEST_SETTINGS=write");
    child_program first(OZU_RUN_SETTINGS_HELPER, write_env, home.path());
    ASSERT_TRUE(first.started());
    const auto written = first.wait();
    EXPECT_EQ(written.exit_code, 0) << written.errors;
    // The data folder is new, so the first run reports the defaults: empty texts and zeros.
    EXPECT_NE(written.output.find("last_session=\nlast_hed_file=\nlast_lens_config=\nlast_user_mode_type=0\n"
                                  "last_hardware_setup=0\n"),
              std::string::npos)
        << written.output;
    const auto stored = ozu_test::read_file(data / "kelvora" / "OZU" / "application.xml");
    EXPECT_NE(stored.find("<my_ozu_configuration"), std::string::npos) << stored;

    env.push_back("OZU_TEST_SETTINGS=read");
    // Uses the same two output files as the first child and empties them, so the first must have
    // ended and its output must have been read by now.
    child_program second(OZU_RUN_SETTINGS_HELPER, env, home.path());
    const auto read = second.wait();
    EXPECT_EQ(read.exit_code, 0) << read.errors;
    // The two escaped bytes are a single UTF-8 letter, so the check covers a stored path with a
    // space and a non-ASCII character.
    EXPECT_NE(read.output.find("last_session=/data/Versuch \xc3\xa4\nlast_hed_file=/cal/head 1.hed\n"
                               "last_lens_config=lens A\nlast_user_mode_type=1\nlast_hardware_setup=2\n"),
              std::string::npos)
        << read.output;
    // Logging ran into the per-user log folder.
    EXPECT_FALSE(fs::is_empty(data / "kelvora" / "OZU" / "log"));
}

struct program_case {
    std::string what;
    std::optional<std::string> instrument;
    // Each text is looked for anywhere in the output, so their order and what surrounds them do
    // not matter.
    std::vector<std::string> expected_lines;
};

class OzuProgramTest : public ::testing::TestWithParam<program_case> {};

TEST_P(OzuProgramTest, TheProgramStartsOnTheInstrumentItFinds) {
    ozu_test::temp_dir home;
    child_program ozu(OZU_PROGRAM, child_environment(home / "data", home.path(), GetParam().instrument), home.path());
    ASSERT_TRUE(ozu.started());
    for (const auto& line : GetParam().expected_lines) {
        // Polls the output file because the child is still running. A text that does not turn up
        // fails the test but does not keep the others from being checked.
        EXPECT_TRUE(ozu_test::eventually([&] { return ozu.output().find(line) != std::string::npos; },
                                         std::chrono::seconds(60)))
            << line << "\n"
            << ozu.output();
    }
    ozu.end();
}

INSTANTIATE_TEST_SUITE_P(Cases, OzuProgramTest,
                         ::testing::Values(program_case{"simulated instrument",
                                                        std::nullopt,
                                                        {"Simulated instrument: no hardware is used (seed 1)",
                                                         "[my_ozu_session] - Starting"}},
                                           program_case{"instrument absent",
                                                        "absent",
                                                        {"Simulated instrument absent (OZU_INSTRUMENT=absent)",
                                                         "[my_ozu_session] - Starting"}}),
                         ozu_test::case_name_from_what);

TEST(MyOzuAppQtTest, TheProgramEndsWithAMessageWhenItCannotStart) {
    ozu_test::temp_dir home;
    // The stream is a temporary, so the file is written and closed before the child starts. A
    // plain file in place of the data and home folders means that no folder can be created below
    // it.
    std::ofstream(home / "plain") << "not a folder";
    child_program ozu(OZU_PROGRAM, child_environment(home / "plain", home / "plain", "absent"), home.path());
    ASSERT_TRUE(ozu.started());
    const auto result = ozu.wait();
    EXPECT_EQ(result.exit_code, 1);
    // The message has to be the very first text on the error output, so anything printed there
    // before it fails the test.
    EXPECT_EQ(result.errors.rfind("OZU could not start: ", 0), 0u) << result.errors;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which chooses its platform plugin when it is
    // built. A value that is already set is kept, so the tests can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    my_ozu_app_qt app(argc, argv);
    the_application = &app;
    // Installed with the id of the thread that built the application, and removed before main
    // returns, while the application object still exists.
    kelvora::kvostd::util::install_ui_thread_helper(kelvora::kvostd::mt::current_thread_id());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    kelvora::kvostd::util::uninstall_ui_thread_helper();
    return result;
}
