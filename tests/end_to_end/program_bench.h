#pragma once

// The whole program run in this process, as main runs it, with the
// per-user folders, the working directory and the instrument's time of a
// test:
//
//   - XDG_DATA_HOME, XDG_RUNTIME_DIR and HOME below a temporary folder,
//     OZU_INSTRUMENT set or unset as the scenario wants, offscreen unless
//     QT_QPA_PLATFORM says otherwise;
//   - a temporary working directory holding the controller's five default
//     files, the motor stage's named "simulated stage";
//   - time for the simulated instrument running 50 times faster than the
//     wall clock (or as fast as the scenario asks: a camera's frames are
//     drawn in real time, so a scenario that waits for them within a bound
//     of program time takes it slower), installed before anything of the
//     program exists; Qt's timers stay on real time, so scenarios wait on
//     states, never on durations. The start runs at most ten times faster
//     than the wall clock: it waits for the cameras to open within a bound
//     of program time, and a loaded machine under the sanitizers does not
//     open them in a fiftieth of it;
//   - the exceptions that escape an event handler recorded instead of shown
//     in a modal box, and the launcher told that no other copy of the
//     program runs.
//
// run() makes the process's QApplication and sets up logging, configuration
// and the simulated instrument for the whole process: one run per process.
// ctest runs every test in a process of its own; a second run in the same
// process is skipped.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageLogContext>
#include <QtGlobal>
#include <QPushButton>
#include <QString>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvostd/mt/time_source.h"
#include "main/my_ozu_run.h"
#include "support/qt_harness.h"
#include "support/temp_dir.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_launcher_qt.h"
#include "view/my_ozu_main_window_qt.h"

namespace ozu_end_to_end {

namespace fs = std::filesystem;

// A start job or a whole measurement on the simulated instrument takes
// seconds of real time; a loaded machine gets much more.
inline constexpr std::chrono::seconds program_limit{120};

enum class with_instrument { simulated, absent };

// What a scenario leaves for the checks after run has returned.
struct program_outcome {
    int result = -1;
    bool reached_end = false;
    std::vector<std::string> exception_reports;
};

// Qt's warnings and worse, as they come, while a run records them; each
// still goes on to the handler before. The offscreen platform's notices that
// it cannot size or raise a window are left out: a screen does both.
class qt_warning_recorder {
public:
    qt_warning_recorder() {
        std::lock_guard lock(mutex());
        active() = this;
        previous_ = qInstallMessageHandler(&record);
    }
    ~qt_warning_recorder() {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    qt_warning_recorder(const qt_warning_recorder&) = delete;
    qt_warning_recorder& operator=(const qt_warning_recorder&) = delete;

    std::vector<std::string> warnings() const {
        std::lock_guard lock(mutex());
        return warnings_;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static qt_warning_recorder*& active() {
        static qt_warning_recorder* recorder = nullptr;
        return recorder;
    }
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard lock(mutex());
            if (active() == nullptr) return;
            previous = active()->previous_;
            if (type != QtDebugMsg && type != QtInfoMsg &&
                !message.startsWith(QLatin1String("This plugin does not support")))
                active()->warnings_.push_back(message.toStdString());
        }
        if (previous != nullptr) previous(type, context, message);
    }

    QtMessageHandler previous_ = nullptr;
    std::vector<std::string> warnings_;
};

// A scenario ran to its end, the program returned 0 and reported no exception.
inline void expect_clean_end(const program_outcome& outcome) {
    EXPECT_TRUE(outcome.reached_end);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.exception_reports.empty()) << testing::PrintToString(outcome.exception_reports);
}

// The configuration core writes its cached documents, "application.xml"
// among them, when the process ends, after the test removed its folders:
// the folders it creates again then are removed once more at exit. Handlers
// registered before the program's first use of the core run after the core
// is gone.
inline std::vector<fs::path>& folders_removed_at_exit() {
    static std::vector<fs::path> folders;
    return folders;
}

inline void remove_folders_at_exit() {
    std::error_code ignored;
    for (const fs::path& folder : folders_removed_at_exit()) fs::remove_all(folder, ignored);
}

class program_bench {
public:
    explicit program_bench(with_instrument instrument, double time_factor = 50.0)
        : time(std::make_shared<kelvora::kvostd::mt::scaled_time_source>(std::min(time_factor, start_pace))),
          pace_(time_factor),
          instrument_env_("OZU_INSTRUMENT",
                          instrument == with_instrument::absent ? std::optional<std::string>("absent") : std::nullopt) {
        folders_removed_at_exit().push_back(root.path());
        std::atexit(remove_folders_at_exit);
        fs::create_directories(working_directory);
        fs::create_directories(user_folder);
        fs::create_directories(root / "home");
        fs::create_directories(runtime_folder());
        fs::permissions(runtime_folder(), fs::perms::owner_all, fs::perm_options::replace);
        write_default_files();
        previous_working_directory_ = fs::current_path();
        fs::current_path(working_directory);
    }
    ~program_bench() {
        std::error_code ignored;
        fs::current_path(previous_working_directory_, ignored);
    }
    program_bench(const program_bench&) = delete;
    program_bench& operator=(const program_bench&) = delete;

    // Runs the program with `scenario` called once its event loop runs. The
    // scenario ends the loop itself (through the session's stop); when it
    // returns without having done so, the loop is ended with 99 so that a
    // failed step cannot hang the test.
    program_outcome run(const std::function<void(kelvora::my_ozu::view::my_ozu_app_qt&, program_outcome&)>& scenario) {
        program_outcome outcome;
        using kelvora::my_ozu::view::my_ozu_app_qt;
        std::mutex reports_mutex;
        const auto previous_reporter = my_ozu_app_qt::set_exception_reporter([&](const std::string& report) {
            std::lock_guard lock(reports_mutex);
            outcome.exception_reports.push_back(report);
        });
        // Other copies of this test program may run beside it (ctest runs
        // tests in parallel); the launcher would then offer only loading and
        // importing.
        const auto previous_counter = kelvora::my_ozu::view::my_ozu_launcher_qt::set_instance_counter([] {
            return std::uint64_t{1};
        });
        warnings = std::make_unique<qt_warning_recorder>();
        static char program_name[] = "OZU";
        char* argv[] = {program_name, nullptr};
        int argc = 1;
        outcome.result = kelvora::my_ozu::main::run(argc, argv, [&](my_ozu_app_qt& application) {
            QTimer::singleShot(0, &application, [&] {
                scenario(application, outcome);
                if (!outcome.reached_end) QCoreApplication::exit(99);
            });
        });
        warnings.reset();
        my_ozu_app_qt::set_exception_reporter(previous_reporter);
        kelvora::my_ozu::view::my_ozu_launcher_qt::set_instance_counter(previous_counter);
        return outcome;
    }

    // The launcher's Start, pressed once it is offered; the click returns
    // once the start-up is over. True when the main window then shows and
    // the launcher has hidden itself; from then on time runs at the
    // scenario's pace.
    ::testing::AssertionResult start_from_the_launcher(kelvora::my_ozu::view::my_ozu_launcher_qt& launcher) {
        auto* start = launcher.findChild<QPushButton*>(QStringLiteral("pushButton_start_ozu_"));
        if (start == nullptr) return ::testing::AssertionFailure() << "no Start button";
        if (!ozu_test::process_events_until([&] { return start->isVisible() && start->isEnabled(); }))
            return ::testing::AssertionFailure() << "Start is not offered";
        start->click();
        if (!ozu_test::process_events_until(
                [&] { return launcher.main_window() != nullptr && launcher.main_window()->isVisible(); },
                program_limit))
            return ::testing::AssertionFailure() << "no main window";
        if (launcher.isVisible()) return ::testing::AssertionFailure() << "the launcher still shows";
        time->set_factor(pace_);
        return ::testing::AssertionSuccess();
    }

    // The text of every log file the runs wrote.
    std::string log_text() const {
        std::string text;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(user_folder / "log", error)) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    // Qt's warnings while run runs (see qt_warning_recorder).
    std::unique_ptr<qt_warning_recorder> warnings;

    // Before anything of the program, which reads time from the first
    // simulated motion on.
    std::shared_ptr<kelvora::kvostd::mt::scaled_time_source> time;
    kelvora::kvostd::mt::scoped_time_source installed_time{time};

private:
    double pace_;

public:
    ozu_test::temp_dir root;
    const fs::path working_directory = root / "cwd";
    const fs::path data_home = root / "data_home";
    const fs::path user_folder = data_home / "kelvora" / "OZU";

private:
    static constexpr double start_pace = 10.0;

    void write_default_files() const {
        std::ofstream(working_directory / "my_ozu_default.chart") << "chart\n";
        std::ofstream(working_directory / "my_ozu_default_ovo.par") << "motor stage parameters\n";
        std::ofstream(working_directory / "my_ozu_default_umv.par") << "microscope parameters\n";
        std::ofstream(working_directory / "my_ozu_default_ovo.stagex") << "<Stage Name=\"simulated stage\"/>\n";
        std::ofstream(working_directory / "my_ozu_default_umv.stagex") << "<Stage Name=\"microscope stage\"/>\n";
    }

    ozu_test::scoped_env data_home_env_{"XDG_DATA_HOME", data_home.string()};
    ozu_test::scoped_env home_env_{"HOME", (root / "home").string()};
    // As a desktop session sets it; Qt warns without it.
    fs::path runtime_folder() const { return root / "runtime"; }
    ozu_test::scoped_env runtime_env_{"XDG_RUNTIME_DIR", runtime_folder().string()};
    ozu_test::scoped_env instrument_env_;
    ozu_test::scoped_env platform_env_{"QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
                                                               ? std::string("offscreen")
                                                               : qEnvironmentVariable("QT_QPA_PLATFORM").toStdString()};
    fs::path previous_working_directory_;
};

// True for the first caller in the process only: run sets up the process.
inline bool claim_the_process() {
    static std::once_flag once;
    bool first = false;
    std::call_once(once, [&] { first = true; });
    return first;
}

// The base of a test that runs the whole program: the first test of the
// process runs, any other is skipped.
class whole_program_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!claim_the_process())
            GTEST_SKIP() << "the program runs once per process; run each test on its own, as ctest does";
    }
};

using ozu_test::shows_something;

// Shows the window, lets it paint and saves it; checks the picture.
inline ::testing::AssertionResult save_shown_window(QWidget& window, const std::string& name) {
    if (!window.isVisible()) window.show();
    if (!ozu_test::process_events_until([&] { return window.isVisible(); }))
        return ::testing::AssertionFailure() << name << ": never shown";
    ozu_test::process_pending_events();
    return shows_something(ozu_test::save_picture(window, name), window);
}

}  // namespace ozu_end_to_end
