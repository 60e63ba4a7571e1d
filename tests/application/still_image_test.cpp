// The process-wide core configuration is set up once per process, so these
// tests run in a program of their own.
//
// The still-image model over a whole workflow manager on the simulated
// instrument, with a picture-to-stage transformation stored in the per-user
// configuration: what reaches the view, which edits go through, and the
// teardown against workflow threads.

#include "application/still_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "application/my_ozu_session.h"
#include "application/my_ozu_session_test_access.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "application/stored_picture_coordinates.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/core_config.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/util/uri.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spec_workflow_sm.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/simulated_controller_host.h"
#include "support/temp_dir.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace workflow = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
namespace app_framework = kelvora::kvostd::app_framework;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::application::my_ozu_session;
using kelvora::my_ozu::application::my_ozu_workflow_manager;
using kelvora::my_ozu::application::still_image;
using meta_state = workflow::automated_spectroscopy_setup_workflow_common::meta_state;
using point = kelvora::kvostd::math::point_xy_template<double>;

// One pixel is 10 um on the stage; the picture lies at (-1, -1) mm and the
// cantilever at the origin, so pixel (x, y) brings the stage to
// (-1 mm - x * 10 um, -1 mm - y * 10 um).
const core::system_key still_picture_system = core::system_key::from_string("7d3f1b6a-2c84-4e59-9a0d-5b8e6f2c1a47");

// Each bench calls this, but the store happens once in the process. The folder is static too, so
// it lasts beyond the bench that came first.
void still_configuration_once() {
    static ozu_test::temp_dir folder;
    static std::once_flag once;
    std::call_once(once, [] { ozu_test::store_picture_coordinates(folder.path(), still_picture_system); });
}

// What the view was told, in order, from any thread. It outlives the view,
// so that a slot running after the view is gone would show.
struct still_notes {
    // The lock lets workflow threads add notes while the test's thread takes them.
    void add(std::string text) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(text));
    }
    // Hands over the notes and empties the list under one lock, so that a note is returned once
    // and a check covers only what came since the last call.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
    // Guards both members below; the view locks it directly when it stores an image.
    std::mutex mutex;
    std::vector<std::string> seen;
    still_image::experiment_image_type last_image;
};

// Turns each call the model makes into one line of text, so that a test can compare kind, values,
// number and order with a single list.
class still_recording_view final : public still_image {
public:
    explicit still_recording_view(std::shared_ptr<still_notes> notes) : notes_(std::move(notes)) {}
    // The connections must go while this class's part of the object still exists. In the base
    // class's destructor the overrides and notes_ would be gone already, and a slot running on a
    // workflow thread would call into them.
    ~still_recording_view() override { release_connections(); }

    void on_grids_changed() override { notes_->add("grids"); }
    void on_experiment_image_changed(const experiment_image_type& image) override {
        {
            // The inner scope frees the mutex before add() locks it again; std::mutex is not
            // recursive, so holding it across that call would block the thread on itself.
            std::lock_guard lock(notes_->mutex);
            notes_->last_image = image;
        }
        // The image may be null, when no picture is set, so it is tested before its system key is
        // read.
        notes_->add(image ? "image " + image->system_key().to_string() : "image none");
    }
    void on_cantilever_position_changed(point position) override {
        // Whole numbers are formatted without a decimal point: (120.25, 80.0) becomes "position
        // 120.25 80".
        notes_->add(fmt::format("position {} {}", position.x, position.y));
    }
    void on_experiment_area_changed(cv::Rect_<double> area) override {
        notes_->add(fmt::format("area {} {} {} {}", area.x, area.y, area.width, area.height));
    }
    void on_cantilever_position_removed() override { notes_->add("removed"); }

private:
    std::shared_ptr<still_notes> notes_;
};

// The operator's error messages, as the main window would receive them.
struct still_error_messages {
    // The slot keeps a pointer to this object, so the object must stay where it was built.
    // Messages may come from any thread, hence the lock.
    still_error_messages()
        : connection(app_framework::app_messages::instance().error_channel.connect(
              [this](app_framework::message_base<0> message) {
                  std::lock_guard lock(mutex);
                  texts.push_back(message.text_);
              })) {}
    // Empties the list as it returns it, so each case sees only its own messages.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(texts, {});
    }
    std::mutex mutex;
    std::vector<std::string> texts;
    // Declared last, so that the mutex and the texts are built before a message can arrive.
    tolvo::sigslot_connection connection;
};

// A session with a whole workflow manager on the simulated controller, plus a recording view. The
// view is made but not attached: a test calls init() when it is ready to hear the workflows.
struct still_bench : ozu_test::simulated_controller_host {
    still_bench() {
        // Stored before the manager is made, so that its workflows find the transformation
        // whenever they look for it.
        still_configuration_once();
        server->calls().enable(false);
        std::filesystem::create_directories(data_folder);
        // The manager is put straight into the session, so no start job runs and the session's
        // workflow_manager() is available at once.
        kelvora::my_ozu::application::my_ozu_session_test_access::adopt_manager(
            session, std::make_unique<my_ozu_workflow_manager>());
        auto& main = manager().main_workflow();
        main.connect_controller();
        main.set_hardware_setup(data_folder.wstring(), 0);
        // The same 400 by 300 pixels as the picture below; the grids of the tests lie inside it.
        automated().measurement_image_area({0, 0, 400, 300});
        manager().automated_spectroscopy_setup().goto_setup_spectroscopy();
    }

    my_ozu_workflow_manager& manager() { return *session.workflow_manager(); }
    workflow::automated_spec_workflow& automated() { return manager().automated_spec(); }
    workflow::cantilever_stage_correlation_properties& correlation() {
        return manager().cantilever_stage_correlation().properties();
    }
    // cv::Mat takes rows before columns, so this is 400 pixels wide and 300 high. With 4e-3 m over
    // 400 pixels and 3e-3 m over 300, a pixel is 1e-5 m either way, the 10 um of the stored
    // transformation. Each call makes a new image.
    still_image::experiment_image_type picture() {
        return kelvora::kvostd::util::experiment_image::create(cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 0)),
                                                               still_picture_system, {0.0, 0.0}, {4e-3, 3e-3});
    }
    // The workflow may hold no list at all; that counts as no grids.
    std::size_t grid_count() {
        const auto list = automated().spec_maps();
        return list ? list->size() : 0u;
    }
    // The probe names the member function and the pointer is applied to the workflow itself. This
    // gives the tests the state machine and the worker behind the workflow's public face.
    workflow::automated_spec_workflow_impl& automated_impl() {
        return (automated().*(&ozu_test::automated_spec_probe::impl))();
    }
    // The automated workflow's machine walks with quiet bodies, so that it
    // stands in a run without touching the instrument.
    void run_starts() {
        auto& impl = automated_impl();
        // Bound before the start event, since processing the event is what runs the bodies.
        ozu_test::bind_quiet_bodies(impl.machine());
        impl.process(workflow::automated_spec_workflow_sm::start_e{});
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(automated().running());
    }
    // Going idle takes two events, the abort and then the end of the cleanup. The second is sent
    // by hand, as the quiet bodies do no cleanup that could report its end.
    void run_ends() {
        auto& impl = automated_impl();
        impl.process(workflow::automated_spec_workflow_sm::abort_e{});
        impl.process(workflow::automated_spec_workflow_sm::cleanup_done_e{});
        ASSERT_TRUE(automated().idle());
    }

    // The order of the members matters. The folder comes first because the paths are made from it,
    // and the application comes before the session that is built on it. The view is last and so
    // destroyed first, while the session and its workflows still exist to disconnect from.
    ozu_test::temp_dir dir;
    std::filesystem::path data_folder = dir / "data";
    ozu_test::scripted_app app{dir / "session", 0, 0};
    my_ozu_session session{app, [](const std::filesystem::path&) { return false; }};
    std::shared_ptr<still_notes> notes = std::make_shared<still_notes>();
    std::unique_ptr<still_recording_view> view = std::make_unique<still_recording_view>(notes);
};

// Holds the automated workflow's worker while a change is made: what the
// change tells the view at once and what the tasks it posts tell it later (the
// stage going to a first grid moves the cantilever on the picture) are then
// checked apart and in order, whatever the threads' timing.
class still_worker_gate {
public:
    // The posted task occupies the worker until the promise is kept, so whatever a change posts
    // afterwards queues up behind it. share() makes the future copyable, and with it the lambda
    // that holds it.
    explicit still_worker_gate(workflow::automated_spec_workflow_impl& impl) : impl_(impl) {
        impl_.post([closed = opened_.get_future().share()] { closed.wait(); });
    }
    // Lets the worker go on every way out of the scope, including a test that ends before
    // open_and_settle().
    ~still_worker_gate() { open(); }
    still_worker_gate(const still_worker_gate&) = delete;
    still_worker_gate& operator=(const still_worker_gate&) = delete;

    // True once every task posted while the gate was shut has run.
    bool open_and_settle() {
        // The gate must open before the wait, which would otherwise be for tasks stuck behind it.
        open();
        return ozu_test::posted_tasks_done(impl_);
    }

private:
    // A promise can be kept only once, and a second set_value() throws. The flag lets the
    // destructor follow open_and_settle() without that. It is a plain bool, so a gate belongs to
    // one thread.
    void open() {
        if (open_) return;
        open_ = true;
        opened_.set_value();
    }

    workflow::automated_spec_workflow_impl& impl_;
    std::promise<void> opened_;
    bool open_ = false;
};

// Compares what the view hears at once and what it hears after the worker has run, so a signal
// that is missing, doubled or out of order fails the case in which it happens.
TEST(still_image, every_workflow_change_reaches_the_view_once_with_its_values) {
    still_bench bench;
    bench.view->init(bench.session);
    // A view that is attached before any picture is set hears so once, and nothing about grids or
    // positions.
    EXPECT_EQ(bench.notes->taken(), (std::vector<std::string>{"image none"}));

    const auto picture = bench.picture();
    auto& automated = bench.automated();
    struct change_case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> told;
        // Told later, by what the change posted to the workflow's worker.
        std::vector<std::string> told_after = {};
    };
    // The cases share one bench and build on each other: the grid added first is the one later
    // replaced, selected and removed. Their order must be kept.
    const std::vector<change_case> cases = {
        // One refresh per signal: adding also drops the selection. The stage
        // then goes to the only grid, which moves the cantilever on the
        // picture: to the origin, as this bench has no cantilever mark.
        {"a grid added",
         [&] { automated.add_grid(100.0, 100.0, still_picture_system); },
         {"grids", "grids"},
         {"position 0 0"}},
        // The stage goes to the same grid again: the cantilever stays.
        {"the list replaced",
         [&] {
             // A copy in a new list object, so that the list is replaced while its grids stay the
             // same.
             automated.spec_maps(
                 std::make_shared<workflow::automated_spec_workflow::grid_list>(*automated.spec_maps()));
         },
         {"grids"}},
        {"a grid selected", [&] { automated.select_grid(0); }, {"grids"}},
        {"the selection dropped", [&] { automated.unselect_grid(); }, {"grids"}},
        // Signalled only as a selection of none.
        {"a grid removed", [&] { automated.remove_grid(0); }, {"grids"}},
        {"a picture set", [&] { automated.experiment_image(picture); }, {"image " + still_picture_system.to_string()}},
        {"the experiment area",
         [&] {
             bench.correlation().possible_experiment_area.set_value(cv::Rect_<double>(10.5, 20.0, 300.0, 200.0), true);
         },
         {"area 10.5 20 300 200"}},
        {"a cantilever position",
         [&] {
             bench.correlation().image_cantilever_position.set_value(point{120.25, 80.0}, true);
         },
         {"position 120.25 80"}},
        // The view, not the model, turns this into a removal.
        {"no cantilever position",
         [&] {
             bench.correlation().image_cantilever_position.set_value(point{-1.0, -1.0}, true);
         },
         {"position -1 -1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shut before the change, and a new one for each case. With the worker held, the first
        // comparison cannot pick up a note that belongs to the second.
        still_worker_gate gate(bench.automated_impl());
        c.change();
        EXPECT_EQ(bench.notes->taken(), c.told);
        // If the posted tasks have not finished, the comparison below would say nothing, so the
        // test stops here.
        ASSERT_TRUE(gate.open_and_settle());
        EXPECT_EQ(bench.notes->taken(), c.told_after);
    }
    // One grid was added and one removed.
    EXPECT_EQ(bench.grid_count(), 0u);
    // The view got the very image that was set, and the equal data pointers show that its pixels
    // were not copied on the way.
    ASSERT_EQ(bench.notes->last_image, picture);
    EXPECT_EQ(bench.notes->last_image->frame().data, picture->frame().data);
}

// The first half follows the system key from the held picture into the workflow's log; the second
// half tries the refusals and checks that the number of grids stays at two.
TEST(still_image, add_grid_passes_the_held_pictures_system_and_is_refused_in_a_run_or_read_only) {
    still_bench bench;
    auto& view = *bench.view;
    view.init(bench.session);
    auto& setup = bench.manager().automated_spectroscopy_setup();
    still_error_messages errors;

    // Adds a grid through the view and returns what the workflow, not the model, logged meanwhile.
    const auto workflow_lines = [&](double x, double y) {
        return ozu_test::messages(
            ozu_test::records_logged_while("automated_spec_workflow", log_level::info, [&] { view.add_grid(x, y); }));
    };
    // With no picture held, the model passes a default-constructed key. The grid is added all the
    // same, as the count of two after the second call shows.
    const std::string nil_key = core::system_key{}.to_string();
    EXPECT_EQ(workflow_lines(100.0, 50.0), (std::vector<std::string>{"add_grid x:100 y:50 system: " + nil_key}));
    bench.automated().experiment_image(bench.picture());
    EXPECT_EQ(workflow_lines(120.5, 60.0),
              (std::vector<std::string>{"add_grid x:120.5 y:60 system: " + still_picture_system.to_string()}));
    ASSERT_EQ(bench.grid_count(), 2u);
    EXPECT_TRUE(errors.taken().empty());

    // Two channels are compared: errors holds what the operator is shown, model_lines what the
    // model writes to its own log.
    struct refusal_case {
        const char* name;
        meta_state meta;
        bool running;
        std::vector<std::string> errors;
        std::vector<std::string> model_lines;
    };
    // The run is checked before the read-only state: when both apply, the operator gets the
    // message about the measurement and the read-only line is absent. Read-only alone shows the
    // operator nothing and leaves only the log line.
    const std::vector<refusal_case> cases = {
        {"running, editable",
         meta_state::editable,
         true,
         {"Cannot add grid during measurement"},
         {"add_grid() x:30  y:40.5"}},
        {"running, read-only",
         meta_state::read_only,
         true,
         {"Cannot add grid during measurement"},
         {"add_grid() x:30  y:40.5"}},
        {"idle, read-only",
         meta_state::read_only,
         false,
         {},
         {"add_grid() x:30  y:40.5", "add_grid() Is in read only mode"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup.meta_state(c.meta);
        if (c.running) bench.run_starts();
        const auto lines = ozu_test::messages(
            ozu_test::records_logged_while("still_image", log_level::debug, [&] { view.add_grid(30.0, 40.5); }));
        // Ended before the checks, so that the next case starts from an idle workflow.
        if (c.running) bench.run_ends();
        EXPECT_EQ(errors.taken(), c.errors);
        EXPECT_EQ(lines, c.model_lines);
        EXPECT_EQ(bench.grid_count(), 2u);
    }
}

// Removing a grid needs an editable setup and an idle workflow, while selecting needs only the
// idle workflow. Each case starts with two grids and the second selected. Editable and idle, the
// selection goes from 1 to 0 to none and one grid is left; during a run it stays at 1 and both
// grids remain.
TEST(still_image, grid_edits_follow_the_meta_state_and_the_workflows_idleness) {
    struct edit_case {
        const char* name;
        meta_state meta;
        bool running;
        bool removes;
        bool selects;
    };
    const std::vector<edit_case> cases = {
        {"editable, idle", meta_state::editable, false, true, true},
        {"read-only, idle", meta_state::read_only, false, false, true},
        {"editable, running", meta_state::editable, true, false, false},
        {"read-only, running", meta_state::read_only, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        still_bench bench;
        auto& view = *bench.view;
        view.init(bench.session);
        auto& automated = bench.automated();
        automated.add_grid(100.0, 100.0, still_picture_system);
        automated.add_grid(200.0, 100.0, still_picture_system);
        automated.select_grid(1);
        bench.manager().automated_spectroscopy_setup().meta_state(c.meta);
        EXPECT_EQ(view.is_setup_read_only(), c.meta == meta_state::read_only);
        // The run starts only after the grids and the selection are in place, because it would
        // refuse those edits.
        if (c.running) bench.run_starts();

        // A selected grid reads as 0 while a run is under way.
        EXPECT_TRUE(view.has_selected_grid());
        // Only the view's answer changes to 0. The workflow keeps its own selection of 1, as the
        // check after select_grid(0) shows.
        EXPECT_EQ(view.selected_grid(), c.running ? 0u : 1u);
        view.select_grid(0);
        EXPECT_EQ(automated.selected_grid(), c.selects ? 0u : 1u);
        view.unselect_grid();
        EXPECT_EQ(automated.has_selected_grid(), !c.selects);
        view.remove_grid(0);
        EXPECT_EQ(bench.grid_count(), c.removes ? 1u : 2u);
        // A copy of the workflow's list: the same grids.
        EXPECT_EQ(*view.grids(), *automated.spec_maps());
        if (c.running) bench.run_ends();
    }
}

// The stage referenced (the cantilever position is stored already) and the
// cantilever's three results, so that every step may be chosen.
void still_calibrate_everything(still_bench& bench) {
    bench.world.stage_reference_search();
    auto& manager = bench.manager();
    manager.thermal_tune().results().spring_constant_sader_.set_value(0.2, true);
    manager.cantilever_calibration().comp_dc().result().set_value(1e-3, true);
    manager.deflection_sensitivity().properties().current_deflection_sensitivity_.set_value(5e-8, true);
}

// The top-level workflow follows a run of the automated workflow by its
// state signal.
void still_run_starts(still_bench& bench) {
    // The event moves the machine first and the signal is emitted afterwards, so the state it
    // carries is already the running one.
    bench.run_starts();
    bench.automated().signals_pi().on_state_changed.emit(bench.automated().state());
}

// Each case brings a new bench to one top-level state by the workflow's own calls and confirms
// that state before asking the view, so a wrong answer cannot come from a wrong starting point.
TEST(still_image, measurement_mode_is_the_spectroscopy_steps_and_offline_analysis) {
    using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;
    using step = std::function<void(kelvora::my_ozu::application::my_ozu_workflow&)>;
    const step settings = [](auto& top) { top.open_experiment_settings(); };
    const step camera_stage = [](auto& top) { top.calibrate_video_stage(); };
    const step cantilever = [](auto& top) { top.calibrate_cantilever(); };
    const step spectroscopy = [](auto& top) { top.prepare_spectroscopy(); };
    struct mode_case {
        top_state state;
        bool calibrated;
        std::vector<step> steps;
        bool run;
        bool measurement;
    };
    // The steps run in the order given. The settings step alone ends in idle_experiment_settings;
    // followed by the refused cantilever step it ends in idle.
    const std::vector<mode_case> cases = {
        {top_state::welcome, false, {}, false, false},
        // The cantilever step is refused without a calibrated stage.
        {top_state::idle, false, {settings, cantilever}, false, false},
        {top_state::idle_calibrating_camera_stage, false, {camera_stage}, false, false},
        {top_state::running_calibrating_camera_stage, false, {camera_stage}, true, false},
        {top_state::idle_calibrating_cantilever, true, {cantilever}, false, false},
        {top_state::running_calibrating_cantilever, true, {cantilever}, true, false},
        {top_state::idle_spectroscopy, true, {spectroscopy}, false, true},
        {top_state::running_spectroscopy, true, {spectroscopy}, true, true},
        {top_state::idle_experiment_settings, false, {settings}, false, false},
        {top_state::offline_analysis, false, {[](auto& top) { top.enter_offline_analysis(); }}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        still_bench bench;
        bench.view->init(bench.session);
        // Must come before the steps, because the top-level workflow checks the calibrations when
        // a step is chosen.
        if (c.calibrated) still_calibrate_everything(bench);
        for (const auto& s : c.steps) s(bench.manager().main_workflow());
        // The same automated run serves all the running states: which of them the top-level
        // workflow enters depends on the step chosen before.
        if (c.run) still_run_starts(bench);
        ASSERT_EQ(bench.manager().main_workflow().state(), c.state);
        EXPECT_EQ(bench.view->is_measurement_mode(), c.measurement);
        // The run is ended so that the bench is not torn down in the middle of it.
        if (c.run) bench.run_ends();
    }
}

// Pixel (100, 50) must bring the stage to x = -1 mm - 100 * 10 um = -2 mm and y = -1 mm - 50 * 10
// um = -1.5 mm, the -2e-3 and -1.5e-3 m checked below.
TEST(still_image, move_to_position_brings_the_stage_under_the_picture_point_unless_read_only) {
    for (const bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only" : "editable");
        still_bench bench;
        auto& view = *bench.view;
        view.init(bench.session);
        bench.automated().experiment_image(bench.picture());
        // The stage must stand still before its position is noted, or the rest of an earlier move
        // would look like one made in read-only mode.
        ASSERT_TRUE(ozu_test::eventually([&] { return !bench.world.stage_moving(); }));
        const auto before = bench.world.stage_position();
        bench.manager().automated_spectroscopy_setup().meta_state(read_only ? meta_state::read_only
                                                                            : meta_state::editable);

        const auto lines = ozu_test::messages(ozu_test::records_logged_while(
            "still_image", log_level::debug, [&] { view.move_to_position(100.0, 50.0); }));
        if (read_only) {
            // Read-only, the call returns before it logs anything, and the position is exactly the
            // one noted before.
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(bench.world.stage_position().x, before.x);
            EXPECT_EQ(bench.world.stage_position().y, before.y);
            continue;
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"move_to_position() x:100  y:50"}));
        // Standing still and being within 1 um of the target, a tenth of a pixel, are asked
        // together, so that merely passing the target does not count as arriving.
        EXPECT_TRUE(ozu_test::eventually([&] {
            const auto at = bench.world.stage_position();
            return !bench.world.stage_moving() && std::abs(at.x - -2e-3) < 1e-6 && std::abs(at.y - -1.5e-3) < 1e-6;
        })) << bench.world.stage_position().x
            << " " << bench.world.stage_position().y;
    }
}

// First the picture signal runs against grid edits on two threads, then the view is destroyed
// while that signal is still being emitted, and last every signal the view listened to is raised
// once more to show that nothing answers.
TEST(still_image, no_slot_runs_after_the_view_is_gone_and_pictures_race_no_edit) {
    still_bench bench;
    bench.view->init(bench.session);
    auto& automated = bench.automated();
    automated.experiment_image(bench.picture());

    // A workflow thread replacing pictures while the GUI thread adds grids.
    std::atomic<bool> done{false};
    // The signal alone is enough: the view's slot handles the picture on this thread while
    // add_grid() uses the held one on the other. The loop ends after 200 rounds or as soon as the
    // edits are done.
    std::thread replacing([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) automated.signals_pi().on_experiment_image_changed.emit();
    });
    // Fifty different points, x from 50 to 99, so the count below shows that no edit was lost or
    // refused.
    for (int i = 0; i < 50; ++i) bench.view->add_grid(50.0 + i, 100.0);
    done = true;
    replacing.join();
    EXPECT_EQ(bench.grid_count(), 50u);

    // Torn down while the workflow thread still emits: neither waits for
    // the other.
    std::atomic<bool> stop{false};
    std::atomic<int> emitted{0};
    std::thread emitting([&] {
        while (!stop.load()) {
            automated.signals_pi().on_experiment_image_changed.emit();
            ++emitted;
        }
    });
    // Waits until the emitting thread is well under way, so that the teardown really meets running
    // emissions.
    ASSERT_TRUE(ozu_test::eventually([&] { return emitted.load() > 100; }));
    // The destructor releases the connections while a slot may be running. If the two waited for
    // each other, the test would hang here.
    bench.view.reset();
    stop = true;
    emitting.join();
    // Drops the notes made before and during the teardown. This comes after the join, so no late
    // note from the emitting thread can slip in behind it.
    bench.notes->taken();

    // A connection left behind by the teardown would add a note to the list, which the bench keeps
    // alive beyond the view.
    const auto signals = automated.signals_pi();
    signals.on_spec_map_list_changed.emit();
    signals.on_grid_selected.emit(0);
    signals.on_experiment_image_changed.emit();
    bench.correlation().possible_experiment_area.set_value(cv::Rect_<double>(1.0, 2.0, 3.0, 4.0), true);
    bench.correlation().image_cantilever_position.set_value(point{3.0, 4.0}, true);
    EXPECT_TRUE(bench.notes->taken().empty());
}

}  // namespace
