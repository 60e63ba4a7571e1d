#pragma once

// A started session for window tests, over a temporary XDG_DATA_HOME:
//
//   offline      an experiment imported from two kvd files, a 4 x 4 grid and
//                a list of 3 positions, with the instrument absent; the
//                top-level workflow ends in offline analysis and the set-up
//                is read-only.
//   new_session  a new experiment on the simulated instrument; the
//                top-level workflow ends on the welcome screen and the set-up
//                is editable.
//
// Tests then set grids, picture and area through the automated workflow
// (spec_maps, experiment_image, measurement_image_area) and make the set-up
// editable with setup().meta_state where a case needs it.
//
// Both start through the session's start job, as the launcher starts them,
// with the per-user folder below the temporary XDG_DATA_HOME. The kvd files
// are written by the simulated instrument's kvd writer. The new session's
// instrument is the simulated controller on a world of the fixture's own,
// with that world's cameras and the head's focus module, on time that runs
// 50 times faster than the wall clock, or as fast as the test asks (a test
// whose workflows wait for camera frames within a bound of program time
// takes it slower: the frames are drawn in real time).
//
// Construct and destroy on the GUI thread (the test thread). One at a time:
// the cameras, the focus module and the environment are process-wide. A new
// session attaches the world's cameras and focus module only when no test
// attached devices of its own, and detaches only what it attached. A test
// whose cameras must picture the fixture's own world (a chessboard on its
// stage, optics of its own) hands in a camera installer: it runs on that
// world before the session starts, in place of the default cameras, and the
// fixture detaches what it returns.

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "platform/d2xx/device_bus.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "simulator/focus.h"
#include "support/qt_harness.h"
#include "support/raw_picture_codec.h"
#include "support/simulated_controller_host.h"
#include "support/temp_dir.h"

namespace ozu_test {

class session_fixture {
public:
    enum class kind { offline, new_session };

    // The imported grid: 4 x 4 points from (-25, -15) um to (25, 15) um.
    static constexpr double grid_start_x = -25e-6;
    static constexpr double grid_start_y = -15e-6;
    static constexpr double grid_end_x = 25e-6;
    static constexpr double grid_end_y = 15e-6;
    static constexpr int grid_points = 4;
    static constexpr int list_points = 3;

    // A start job on the simulated controller takes a few seconds of real
    // time; a loaded machine gets more.
    static constexpr std::chrono::seconds start_limit{120};

    // Attaches a new session's cameras on the fixture's world.
    using camera_installer = std::function<std::vector<kelvora::simulator::cameras::world_camera>(
        kelvora::simulator::instrument::world&, std::shared_ptr<kelvora::simulator::instrument::controller_server>)>;

    using user_mode = kelvora::my_ozu::application::session_properties::user_mode::type;

    explicit session_fixture(kind k, camera_installer install_cameras = {}, double time_factor = 50.0,
                             user_mode mode = user_mode::basic)
        : kind_(k), user_mode_(mode) {
        // A constructor that throws runs no destructor: the devices it
        // attached would stay behind for the next test.
        try {
            set_up(std::move(install_cameras), time_factor);
        } catch (...) {
            release();
            throw;
        }
    }
    ~session_fixture() { release(); }
    session_fixture(const session_fixture&) = delete;
    session_fixture& operator=(const session_fixture&) = delete;

    kelvora::my_ozu::application::my_ozu_session& session() { return *session_; }
    kelvora::my_ozu::application::my_ozu_workflow_manager& manager() { return *session_->workflow_manager(); }
    kelvora::my_ozu::application::my_ozu_workflow& main_workflow() { return manager().main_workflow(); }
    kelvora::kvostd::workflow::automated_spec_workflow& automated() { return manager().automated_spec(); }
    kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow& setup() {
        return manager().automated_spectroscopy_setup();
    }
    kelvora::my_ozu::application::my_ozu_workflow_common::state state() { return main_workflow().state(); }

    kind started_as() const { return kind_; }
    const std::filesystem::path& data_home() const { return data_home_; }
    const std::filesystem::path& experiment_folder() const { return experiment_folder_; }
    // The kvd files imported by the offline fixture: the grid's, then the
    // position list's. Empty for a new session.
    const std::vector<std::filesystem::path>& imported_files() const { return imported_files_; }
    // The application object under the session: its stored choices and
    // its quit() count.
    scripted_app& app() { return app_; }
    // The simulated instrument of a new session; null offline.
    simulated_controller_host* instrument() { return host_.get(); }

private:
    using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

    // The start waits up to 30 s for the cameras to open; at the full pace
    // a loaded machine under the sanitizer does not open them in that much
    // real time.
    static constexpr double start_pace = 10.0;

    void set_up(camera_installer install_cameras, double time_factor) {
        test_application();
        std::filesystem::create_directories(user_folder_);
        std::filesystem::create_directories(experiment_folder_);
        if (kind_ == kind::offline) {
            instrument_absent_.emplace("OZU_INSTRUMENT", "absent");
            write_imported_files();
            start(kelvora::my_ozu::application::my_ozu_session::import_measurements);
            wait_for_state(top_state::offline_analysis);
        } else {
            host_ = std::make_unique<simulated_controller_host>(std::min(time_factor, start_pace));
            host_->server->calls().enable(false);
            // A test that supplies cameras or a focus module of its own
            // keeps them.
            if (install_cameras)
                cameras_ = install_cameras(host_->world, host_->server);
            else if (kelvora::simulator::cameras::device_table::instance().devices().empty())
                cameras_ = kelvora::simulator::cameras::install_default_world_cameras(host_->world, host_->server);
            if (kelvora::platform::d2xx::device_bus::instance().devices().empty())
                focus_module_ = kelvora::simulator::focus::install_default_focus_module(host_->world);
            start(kelvora::my_ozu::application::my_ozu_session::create_new);
            wait_for_state(top_state::welcome);
            host_->time->set_factor(time_factor);
        }
    }

    void release() {
        // The session's workflows use the devices until they are gone.
        session_.reset();
        for (const auto& camera : cameras_)
            kelvora::simulator::cameras::device_table::instance().detach(camera.device->description().device_path);
        cameras_.clear();
        if (focus_module_) {
            focus_module_.reset();
            kelvora::platform::d2xx::device_bus::instance().detach_all();
        }
    }

    void start(kelvora::my_ozu::application::my_ozu_session::instantiation_type type) {
        session_ = std::make_unique<kelvora::my_ozu::application::my_ozu_session>(
            app_, [](const std::filesystem::path&) { return false; });
        auto& inputs = session_->setup_properties_;
        inputs.instantiation_type_.set_value(type, true);
        inputs.experiment_name_.set_value("Fixture", true);
        inputs.save_path_.set_value(experiment_folder_, true);
        inputs.import_paths_.set_value(imported_files_, true);
        inputs.user_mode_type_.set_value(user_mode_, true);
        session_->start_my_ozu(false);
        if (!process_events_until([&] { return !session_->is_starting(); }, start_limit))
            throw std::runtime_error("session_fixture: the start job did not end");
        if (const auto error = session_->start_exception()) std::rethrow_exception(error);
        if (const auto error = session_->import_exception()) std::rethrow_exception(error);
        if (!session_->is_started()) throw std::runtime_error("session_fixture: the instrument was not ready");
    }

    void wait_for_state(top_state wanted) {
        if (!process_events_until([&] { return state() == wanted; }))
            throw std::runtime_error("session_fixture: the top-level workflow did not reach state " +
                                     std::to_string(static_cast<int>(wanted)));
    }

    static kelvora::simulator::instrument::kvd_meta_entry meta_item(std::string name, std::string value) {
        return {std::move(name), std::move(value), false, {}};
    }

    // The meta information the controller software writes for a map or a
    // position list; the curves themselves do not matter here.
    void write_imported_files() {
        namespace sim = kelvora::simulator::instrument;
        const std::filesystem::path folder = root_ / "imported";
        std::filesystem::create_directories(folder);
        auto content = [](std::vector<sim::kvd_meta_entry> spectroscopy) {
            sim::kvd_channel channel{0, "Deflection", "m", 0.0, 1e-6, 4, {{0, 1, 2, 3}}};
            sim::kvd_content c;
            c.groups.push_back(sim::kvd_group{"Forward", 8, {channel}});
            c.meta_info.push_back({"Cantilever", "", true, {meta_item("Prop0", "[0.2]*[N/m]")}});
            c.meta_info.push_back({"Inputs", "", true, {meta_item("In5", "Deflection,V,4e-08,m/V")}});
            spectroscopy.push_back(meta_item("Repetition", "1"));
            c.meta_info.push_back({"Spectroscopy", "", true, std::move(spectroscopy)});
            return c;
        };
        const std::string map0 = fmt::format("{};{};{};{};{};{};0;0", grid_start_x, grid_end_x, grid_start_y,
                                             grid_end_y, grid_points, grid_points);
        imported_files_.push_back(folder / "spectroscopy_0000.kvd");
        sim::write_kvd_file(imported_files_.back(), content({meta_item("SpecMode", "Map"), meta_item("Map0", map0)}));
        imported_files_.push_back(folder / "spectroscopy_0001.kvd");
        sim::write_kvd_file(
            imported_files_.back(),
            content({meta_item("SpecMode", "Position"), meta_item("Count", std::to_string(list_points)),
                     meta_item("Pos0", "0;0;0"), meta_item("Pos1", "1e-05;0;0"), meta_item("Pos2", "2e-05;0;0")}));
    }

    kind kind_;
    user_mode user_mode_;
    // Pictures the session writes and reads, without the image codecs.
    scoped_raw_picture_codec picture_codec_;
    temp_dir root_;
    std::filesystem::path data_home_ = root_ / "data_home";
    std::filesystem::path user_folder_ = data_home_ / "kelvora" / "OZU";
    std::filesystem::path experiment_folder_ = root_ / "experiment";
    scoped_env data_home_env_{"XDG_DATA_HOME", data_home_.string()};
    scoped_env home_env_{"HOME", (root_ / "home").string()};
    std::optional<scoped_env> instrument_absent_;
    std::vector<std::filesystem::path> imported_files_;
    // Before the session, which must go first.
    std::unique_ptr<simulated_controller_host> host_;
    std::vector<kelvora::simulator::cameras::world_camera> cameras_;
    std::shared_ptr<kelvora::platform::d2xx::attached_device> focus_module_;
    scripted_app app_{root_ / "last_session", 0, 0, user_folder_};
    std::unique_ptr<kelvora::my_ozu::application::my_ozu_session> session_;
};

}  // namespace ozu_test
