// The whole program on the simulated instrument, ended by the operator: the
// settings and the stored calibrations ("application.xml") are written when
// the session stops, with the experiment and the lens files. A file that
// cannot be written then is named, with its reason, in the one message of
// the exit, the program still ends, and the old file stays as it was; a file
// that was written is not written again as the program's objects go,
// since nothing changed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "end_to_end/calibration_walk.h"
#include "end_to_end/program_bench.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/core_config.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/utf8.h"
#include "support/read_file.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/workflow_manager_test_access.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace core = kelvora::kvostd::core;
namespace frame = kelvora::kvostd::app_framework;

// The cantilever's place, as its calibration stores it.
const core::coordinates_core::point_xy cantilever_place{1.25e-3, -2.5e-3};

class ExitSaves : public ozu_end_to_end::whole_program_test {
protected:
    // Starts a new experiment, places the cantilever, and stops the session
    // as the main window's close does, with the settings file failing with
    // `failure` (none: writable). Returns the exit's messages; `written`
    // gets the settings file's bytes right after the stop.
    std::vector<std::string> run_and_stop(std::optional<int> failure, std::string& written) {
        const fs::path experiment_folder = bench_.root / "experiments" / "exit";
        fs::create_directories(experiment_folder);
        std::mutex sent_mutex;
        std::vector<std::string> sent;
        auto listening =
            frame::app_messages::instance().error_channel.connect([&](const frame::message_base<0>& message) {
                std::lock_guard lock(sent_mutex);
                sent.push_back(message.text_);
            });
        const auto outcome =
            bench_.run([&](kelvora::my_ozu::view::my_ozu_app_qt& application, ozu_end_to_end::program_outcome& result) {
                app::my_ozu_session& session = *application.session();
                kelvora::my_ozu::view::my_ozu_main_window_qt* window = nullptr;
                ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::start_a_new_experiment(
                    bench_, application, "Exit", experiment_folder,
                    app::session_properties::hardware_setup::motor_stage, window));
                app::my_ozu_workflow_manager_test_access::coordinates(*session.workflow_manager())
                    .position_for(core::cantilever_element_key, core::stage_setup_system_key, cantilever_place);
                {
                    std::lock_guard lock(sent_mutex);
                    sent.clear();
                }
                result.reached_end = true;
                if (failure) {
                    const kelvora::kvostd::util::scoped_file_write_failure full_disk(0, "application.xml", *failure);
                    session.stop();
                } else {
                    session.stop();
                }
                written = ozu_test::read_file(settings_file_);
            });
        ozu_end_to_end::expect_clean_end(outcome);
        last_session_ = kelvora::kvostd::util::path_to_utf8(experiment_folder);
        std::lock_guard lock(sent_mutex);
        return sent;
    }

    ino_t settings_file_identity() const {
        struct stat entry {};
        EXPECT_EQ(::stat(settings_file_.c_str(), &entry), 0);
        return entry.st_ino;
    }

    ozu_end_to_end::program_bench bench_{ozu_end_to_end::with_instrument::simulated};
    const fs::path settings_file_ = bench_.user_folder / "application.xml";
    std::string last_session_;
};

TEST_F(ExitSaves, ASettingsFileThatCannotBeWrittenIsNamedWithItsReasonAndKeptAsItWas) {
    const std::string old_file = "<?xml version=\"1.0\"?>\n<root />\n";
    std::ofstream(settings_file_, std::ios::binary) << old_file;
    std::string at_stop;
    const std::vector<std::string> sent = run_and_stop(ENOSPC, at_stop);

    EXPECT_EQ(at_stop, old_file);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("Not everything could be saved at exit:"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find(settings_file_.string() + ": No space left on device"), std::string::npos) << sent[0];
    EXPECT_EQ(ozu_test::read_file(settings_file_), old_file);
}

TEST_F(ExitSaves, TheSettingsAndCalibrationsAreWrittenAtTheStopAndNotAgain) {
    std::string at_stop;
    EXPECT_EQ(run_and_stop(std::nullopt, at_stop), std::vector<std::string>{});

    EXPECT_NE(at_stop.find(last_session_), std::string::npos) << at_stop;
    EXPECT_NE(at_stop.find(core::cantilever_element_key.to_string()), std::string::npos) << at_stop;
    // The application object, the session and the coordinate core have gone
    // since, each storing what it holds: nothing of it changed.
    const ino_t identity = settings_file_identity();
    core::core_config::instance().write_changed_files();
    EXPECT_EQ(settings_file_identity(), identity);
    EXPECT_EQ(ozu_test::read_file(settings_file_), at_stop);
}

}  // namespace
