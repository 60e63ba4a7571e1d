// The session's experiment over a workflow manager on the simulated
// controller: creating, switching, saving and loading it, its pictures and
// its data folder.

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "application/my_ozu_workflow.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "platform/instrument_sim/install_default_instrument.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace kelvora::my_ozu::application {

struct my_ozu_session_experiment_test_access {
    // As a start job does.
    static void adopt_manager(my_ozu_session& session) {
        session.workflow_manager_ = std::make_unique<my_ozu_workflow_manager>();
        session.workflow_manager_->main_workflow().connect_controller();
    }
};

}  // namespace kelvora::my_ozu::application

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
using kelvora::kvostd::util::log_level;
using app::my_ozu_session;
using app::session_properties;
using info = kelvora::kvostd::spectroscopy::spectroscopy_measurement_info;
using meta_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;

std::shared_ptr<info> entry_with_status(int status) {
    auto entry = std::make_shared<info>();
    entry->status = status;
    return entry;
}

// A measurement folder holding these entries.
void write_measurement(const fs::path& experiment, const std::string& name, const std::vector<int>& statuses) {
    app::my_ozu_measurement measurement(name);
    for (int status : statuses) measurement.measurement_info_list()->push_back(entry_with_status(status));
    measurement.to_xml(experiment);
}

std::shared_ptr<kelvora::kvostd::util::experiment_image> small_picture() {
    return kelvora::kvostd::util::experiment_image::create(cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)), {},
                                                           {0.0, 0.0}, {1e-3, 1e-3});
}

class SessionExperimentTest : public ::testing::Test {
protected:
    SessionExperimentTest() {
        kelvora::platform::instrument_sim::install_default_instrument();
        fs::create_directories(folder_);
    }

    // A session of this type on the folder, with its manager and its
    // signals recorded into events_.
    std::unique_ptr<my_ozu_session> open_session(my_ozu_session::instantiation_type type) {
        auto session = std::make_unique<my_ozu_session>(app_, [](const fs::path&) { return false; });
        app::my_ozu_session_experiment_test_access::adopt_manager(*session);
        session->setup_properties_.instantiation_type_.set_value(type, true);
        session->setup_properties_.experiment_name_.set_value("E", true);
        session->setup_properties_.save_path_.set_value(folder_, true);
        connections_.push_back(session->connect_measurements_changed([this] { events_.push_back("changed"); }));
        connections_.push_back(session->connect_current_measurement_changed(
            [this](const std::string& text) { events_.push_back("current: " + text); }));
        connections_.push_back(session->connect_measurement_loaded([this] { events_.push_back("loaded"); }));
        return session;
    }

    static meta_state meta(my_ozu_session& session) {
        return session.workflow_manager()->automated_spectroscopy_setup().meta_state();
    }

    static fs::path controller_file_location() {
        const QVariant stored = kelvora::platform::instrument_sim::default_server()->setting(
            QStringLiteral("Application"), QStringLiteral("GalleryHistoryDirectoryPath"));
        return kelvora::kvostd::util::utf8_to_path(stored.toString().toStdString());
    }

    ozu_test::temp_dir root_;
    const fs::path folder_ = root_ / "X";
    ozu_test::scripted_app app_{root_ / "last", session_properties::user_mode::expert, 0};
    std::vector<std::string> events_;
    std::vector<tolvo::sigslot_connection> connections_;
};

TEST_F(SessionExperimentTest, ANewExperimentStartsWithAnEmptyDefaultAndSwitchesOnlyToKnownNames) {
    auto session = open_session(my_ozu_session::create_new);
    session->workflow_manager()->automated_spectroscopy_setup().meta_state(meta_state::read_only);
    session->create_new_experiment();

    EXPECT_EQ(events_, (std::vector<std::string>{"current: Measurement 'default' set as current. Measurement is empty.",
                                                 "loaded"}));
    EXPECT_EQ(session->experiment_name(), "E");
    EXPECT_EQ(session->current_measurement_name(), "default");
    EXPECT_FALSE(session->current_measurement_has_data());
    EXPECT_TRUE(fs::is_directory(folder_ / "default"));
    EXPECT_EQ(session->data_storage_path(), folder_ / "default");
    EXPECT_EQ(controller_file_location(), folder_ / "default");
    EXPECT_EQ(meta(*session), meta_state::editable);
    session->save();
    EXPECT_TRUE(fs::is_empty(folder_ / "default"));
    EXPECT_FALSE(fs::exists(folder_ / "my_ozu_session"));

    const struct {
        std::string name;
        std::vector<std::string> events;
    } creations[] = {
        {"default", {"current: Measurement 'default' already exists."}},
        {"m2", {"changed", "current: "}},
        {"../m", {"current: Measurement name '../m' is not valid."}},
    };
    for (const auto& creation : creations) {
        events_.clear();
        session->create_measurement(creation.name);
        EXPECT_EQ(events_, creation.events) << creation.name;
    }
    EXPECT_EQ(session->measurement_names(), (std::vector<std::string>{"default", "m2"}));
    EXPECT_EQ(session->current_measurement_name(), "default");
    EXPECT_FALSE(fs::exists(folder_ / "m2"));

    const struct {
        std::string name;
        std::vector<std::string> events;
    } switches[] = {
        {"default", {}},
        {"x", {"current: Could not find measurement 'x'"}},
    };
    for (const auto& target : switches) {
        events_.clear();
        session->load_measurement(target.name);
        EXPECT_EQ(events_, target.events) << target.name;
        EXPECT_EQ(session->current_measurement_name(), "default");
        EXPECT_EQ(session->data_storage_path(), folder_ / "default");
    }
}

}  // namespace
