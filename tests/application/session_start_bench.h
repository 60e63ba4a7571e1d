#pragma once

// A session started for real over the simulated instrument: the controller
// software on its own world, that world's four cameras and the head's focus
// module, on time that runs 50 times faster than the wall clock. The
// per-user folders and the working directory are temporary. Without the
// instrument (OZU_INSTRUMENT=absent) nothing is registered or attached, as
// on a computer used for offline analysis.
//
// The cameras, the focus module and the working directory are process-wide:
// one bench at a time.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/utf8.h"
#include "platform/automation/server_registry.h"
#include "platform/d2xx/device_bus.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "simulator/focus.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::application {

// What only the start job and the session's own operations reach.
struct my_ozu_session_start_test_access {
    static tolvo::sigslot_scoped_connections& connections(my_ozu_session& session) { return session.connections_; }
    // A manager with the controller connected, as a start job of a new
    // experiment leaves it before its readiness check.
    static void adopt_connected_manager(my_ozu_session& session) {
        session.workflow_manager_ = std::make_unique<my_ozu_workflow_manager>();
        session.workflow_manager_->main_workflow().connect_controller();
    }
    struct recorded_files {
        std::filesystem::path parameter, chart, stage;
    };
    static recorded_files recorded(const my_ozu_session& session) {
        return {session.old_parameter_file_, session.old_chart_file_, session.old_stage_file_};
    }
};

}  // namespace kelvora::my_ozu::application

namespace ozu_test {

enum class instrument { present, absent };

class session_start_bench {
public:
    using session_type = kelvora::my_ozu::application::my_ozu_session;

    // A start job on the simulated controller takes a few seconds of real
    // time; a loaded machine gets more.
    static constexpr std::chrono::seconds start_limit{120};

    explicit session_start_bench(instrument which = instrument::present, std::int32_t hardware_setup = 0)
        : instrument_("OZU_INSTRUMENT", which == instrument::absent ? std::optional<std::string>("absent") : std::nullopt) {
        namespace sim = kelvora::simulator::instrument;
        std::filesystem::create_directories(working_directory);
        std::filesystem::create_directories(user_folder);
        std::filesystem::create_directories(experiment_folder);
        previous_working_directory_ = std::filesystem::current_path();
        std::filesystem::current_path(working_directory);
        if (which == instrument::present) {
            registration.emplace(sim::controller_class_id, [s = server]() -> kelvora::platform::automation::dispatch_interface* {
                return s->create_application();
            });
            cameras = kelvora::simulator::cameras::install_default_world_cameras(world, server);
            focus_module = kelvora::simulator::focus::install_default_focus_module(world);
        }
        app = std::make_unique<scripted_app>(dir / "last", 0, hardware_setup, user_folder);
    }

    ~session_start_bench() {
        session.reset();
        cameras.clear();
        focus_module.reset();
        kelvora::simulator::cameras::device_table::instance().detach_all();
        kelvora::platform::d2xx::device_bus::instance().detach_all();
        std::error_code ignored;
        std::filesystem::current_path(previous_working_directory_, ignored);
    }

    // A session with the launcher's choices: an experiment named "E" in
    // experiment_folder.
    session_type& make_session(session_type::instantiation_type type) {
        session = std::make_unique<session_type>(*app, [](const std::filesystem::path&) { return false; });
        session->setup_properties_.instantiation_type_.set_value(type, true);
        session->setup_properties_.experiment_name_.set_value("E", true);
        session->setup_properties_.save_path_.set_value(experiment_folder, true);
        return *session;
    }

    // Starts and waits until the session no longer reports starting; false
    // when it still does after the limit.
    bool start(bool start_anyway = false) {
        session->start_my_ozu(start_anyway);
        return eventually([&] { return !session->is_starting(); }, start_limit);
    }

    // The three default files for both set-ups in the working directory; the
    // stage files name their stage after the set-up.
    void write_default_files() const {
        std::ofstream(working_directory / "my_ozu_default.chart") << "chart\n";
        std::ofstream(working_directory / "my_ozu_default_ovo.par") << "ovo parameters\n";
        std::ofstream(working_directory / "my_ozu_default_umv.par") << "umv parameters\n";
        std::ofstream(working_directory / "my_ozu_default_ovo.stagex") << "<Stage Name=\"ovo stage\"/>\n";
        std::ofstream(working_directory / "my_ozu_default_umv.stagex") << "<Stage Name=\"umv stage\"/>\n";
    }

    // What the simulated controller holds for one of its objects' settings.
    QVariant controller_setting(const char* object, const char* member) const {
        return server->setting(QString::fromLatin1(object), QString::fromLatin1(member));
    }
    std::filesystem::path controller_path(const char* object, const char* member) const {
        return std::filesystem::path(controller_setting(object, member).toString().toStdString());
    }

    temp_dir dir;
    const std::filesystem::path working_directory = dir / "cwd";
    const std::filesystem::path user_folder = dir / "data_home" / "kelvora" / "OZU";
    const std::filesystem::path experiment_folder = dir / "experiment";

private:
    scoped_env data_home_{"XDG_DATA_HOME", (dir / "data_home").string()};
    scoped_env home_{"HOME", (dir / "home").string()};
    scoped_env instrument_;
    std::filesystem::path previous_working_directory_;

public:
    std::shared_ptr<kelvora::kvostd::mt::scaled_time_source> time =
        std::make_shared<kelvora::kvostd::mt::scaled_time_source>(50.0);
    kelvora::kvostd::mt::scoped_time_source installed{time};
    kelvora::simulator::instrument::world world{1, kelvora::simulator::instrument::default_sample()};
    std::shared_ptr<kelvora::simulator::instrument::controller_server> server =
        kelvora::simulator::instrument::controller_server::create(world);
    std::optional<kelvora::platform::automation::scoped_server_registration> registration;
    std::vector<kelvora::simulator::cameras::world_camera> cameras;
    std::shared_ptr<kelvora::platform::d2xx::attached_device> focus_module;
    std::unique_ptr<scripted_app> app;
    std::unique_ptr<session_type> session;
};

}  // namespace ozu_test
