// The whole program on the simulated instrument with a lens file in the
// per-user folder that is no XML at all, as a crash during a save or a stray
// copy may leave it: "Start" still opens the main window, whose message band
// shows once which file could not be read and where it was kept, the cameras
// work with their default lenses, and the exit writes a good file while the
// old bytes stay in the backup. A picture of the window with the message
// goes to the test-pictures folder for a look by eye.

#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>
#include <QString>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "end_to_end/calibration_walk.h"
#include "end_to_end/program_bench.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/camera/lens_config_files.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "support/qt_harness.h"
#include "support/read_file.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_main_window_qt.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace cam = kelvora::kvostd::camera;
namespace frame = kelvora::kvostd::app_framework;

class UnreadableLensFile : public ozu_end_to_end::whole_program_test {};

TEST_F(UnreadableLensFile, AGarbageLensFileInThePerUserFolderStillLetsStartOpenTheMainWindow) {
    ozu_end_to_end::program_bench bench(ozu_end_to_end::with_instrument::simulated);
    const fs::path lens_file = bench.user_folder / "camera_lens_configurations.xml";
    const std::string garbage("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
    std::ofstream(lens_file, std::ios::binary) << garbage;
    const fs::path experiment_folder = bench.root / "experiments" / "lenses";
    fs::create_directories(experiment_folder);

    std::mutex sent_mutex;
    std::vector<std::string> sent;
    auto listening = frame::app_messages::instance().error_channel.connect([&](const frame::message_base<0>& message) {
        std::lock_guard lock(sent_mutex);
        sent.push_back(message.text_);
    });
    const auto sent_so_far = [&] {
        std::lock_guard lock(sent_mutex);
        return sent;
    };

    const auto outcome =
        bench.run([&](kelvora::my_ozu::view::my_ozu_app_qt& application, ozu_end_to_end::program_outcome& result) {
            app::my_ozu_session& session = *application.session();
            kelvora::my_ozu::view::my_ozu_main_window_qt* window = nullptr;
            ASSERT_NO_FATAL_FAILURE(
                ozu_end_to_end::start_a_new_experiment(bench, application, "Lenses", experiment_folder,
                                                       app::session_properties::hardware_setup::motor_stage, window));

            auto* band = window->findChild<QStackedWidget*>(QStringLiteral("qstacked_widget_messages_"));
            ASSERT_NE(band, nullptr);
            EXPECT_TRUE(ozu_test::process_events_until([&] { return band->count() == 1; }));
            ozu_test::process_pending_events();
            EXPECT_EQ(band->count(), 1);
            EXPECT_EQ(sent_so_far(),
                      std::vector<std::string>{"Could not read the lens file \"" + lens_file.string() +
                                               "\". The cameras use their default lenses; the old file "
                                               "is kept beside it as \"camera_lens_configurations.xml.bak\"."});

            // All of it shows.
            const auto* label = band->currentWidget()->findChild<QLabel*>(QStringLiteral("qlabel_info_message_"));
            ASSERT_NE(label, nullptr);
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            window->showNormal();
            window->resize(1280, 800);
            EXPECT_TRUE(ozu_end_to_end::save_shown_window(*window, "ozu_unreadable_lens_file"));

            // The overview camera runs with the three lenses it comes with.
            const auto overview = session.workflow_manager()->camera_view().first_module_camera();
            ASSERT_TRUE(overview);
            EXPECT_TRUE(overview.is_ready());
            EXPECT_EQ(overview.lenses().size(), 3u);
            result.reached_end = true;
            session.stop();
        });

    ozu_end_to_end::expect_clean_end(outcome);
    EXPECT_EQ(sent_so_far().size(), 1u);
    EXPECT_EQ(ozu_test::read_file(lens_file.string() + ".bak"), garbage);
    EXPECT_FALSE(cam::from_xml<std::vector<cam::camera_lens_config>>(lens_file).empty());
    EXPECT_NE(bench.log_text().find("init() lens file " + lens_file.string() +
                                    " could not be read: from_xml() failed "
                                    "to parse xml " +
                                    lens_file.string()),
              std::string::npos);
}

}  // namespace
