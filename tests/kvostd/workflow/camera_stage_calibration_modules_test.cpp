// The five camera and stage calibration modules over the instrument cores
// and the simulated controller, as the session uses them before their
// procedures exist.

#include <gtest/gtest.h>

#include <QVariantList>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/device/vexa_vizo_overview.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/core_config.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/uri.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace wf = kelvora::kvostd::workflow;
namespace cam = kelvora::kvostd::camera;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvostd::util::log_level;
using point = kelvora::kvostd::math::point_xy_template<double>;

// The core configuration in a folder of its own, set up before the
// coordinates core reads it.
struct calibration_settings {
    // The configuration file lies in this object's own temporary folder, so one rig's stored
    // positions and lens transformers do not turn up in the next.
    calibration_settings() {
        configuration.setup(kelvora::kvostd::util::uri("xml-file-no-cache:" + (dir / "application.xml").string()));
    }
    // Declared before the configuration, so the folder exists when setup() names a file in it and
    // is removed only after the configuration is gone.
    ozu_test::temp_dir dir;
    core::core_config configuration;
};

// The cores the five modules stand on, and the modules, built in the
// workflow manager's order and destroyed in its order.
struct calibration_modules_rig {
    // The cores are built in the order of the member declarations: the com core first, then the
    // cores that take it, with positioning after the three cores it combines. The coordinates core
    // gets a configuration that settings has already set up.
    calibration_modules_rig()
        : com([](const std::string&) {}),
          stage(com),
          imaging(com),
          scan_head(com),
          positioning(stage, imaging, scan_head),
          approach(com),
          coordinates(settings.configuration) {
        // Connects to the simulated controller before any module exists, so the modules are built
        // over cores with a live connection.
        com.connect();
        lens_correlation = std::make_unique<wf::lens_stage_correlation_workflow>(coordinates, stage, positioning);
        cantilever_correlation = std::make_unique<wf::cantilever_stage_correlation_workflow>(
            approach, camera, coordinates, stage, settings.configuration);
        lens_correction = std::make_unique<wf::lens_correction_workflow>(stage);
        stage_referencing = std::make_unique<wf::stage_referencing_workflow>(stage);
        // Built last because it takes references to the other four modules.
        wizard = std::make_unique<wf::camera_stage_calibration_workflow>(*stage_referencing, *lens_correction,
                                                                         *lens_correlation, *cantilever_correlation);
        // Drops the calls recorded while connecting and building, so that a test finds only the
        // ones it caused itself.
        controller.server->calls().clear();
    }

    ~calibration_modules_rig() {
        // The manager releases in reverse binding order: the steps before
        // the wizard that refers to them.
        stage_referencing.reset();
        // The cores are members and outlive this destructor's body, so all five modules still have
        // their cores while they are being released.
        lens_correlation.reset();
        lens_correction.reset();
        cantilever_correlation.reset();
        // By now the four modules the wizard was built on are gone, so its destructor must not
        // call into them.
        wizard.reset();
    }

    std::size_t calls_named(const char* member) const {
        std::size_t n = 0;
        for (const auto& c : controller.calls_to("Stage"))
            if (c.member == member) ++n;
        return n;
    }

    // The order of these members is part of the set-up: settings comes before the coordinates core
    // that reads it, and the controller before the com core that connects to it. Destruction runs
    // the other way, so the cores go before the controller.
    calibration_settings settings;
    ozu_test::sim_controller controller;
    core::com_core com;
    core::stage_core stage;
    core::imaging_core imaging;
    core::scan_head_core scan_head;
    core::positioning_core positioning;
    core::approach_core approach;
    core::camera_core camera;
    core::coordinates_core coordinates;
    // Held by pointer so that the modules can be built after connect() and released in an order of
    // their own, which plain members would not allow.
    std::unique_ptr<wf::lens_stage_correlation_workflow> lens_correlation;
    std::unique_ptr<wf::cantilever_stage_correlation_workflow> cantilever_correlation;
    std::unique_ptr<wf::lens_correction_workflow> lens_correction;
    std::unique_ptr<wf::stage_referencing_workflow> stage_referencing;
    std::unique_ptr<wf::camera_stage_calibration_workflow> wizard;
};

}  // namespace

namespace {

// The addresses of the signals a block refers to.
template <class Block, class... Members>
std::vector<const void*> calibration_signal_targets(Block& block, Members... members) {
    // Follows each entry to the signal behind it and takes that signal's address. The cast to
    // const void* lets signals with different signatures share one list.
    return {static_cast<const void*>(&(block.*members).target())...};
}

// The stage system the tests configure through the wizard. Several checks store something under
// stage_setup_system_key as the other system, so they depend on the two keys being different.
const core::system_key calibration_stage_key = core::inverted_microscope_system_key;

// The device gets its information directly and is not opened, so is_ready() stays false, which the
// lens test checks and relies on.
cam::camera_device unopened_overview_camera() {
    return cam::camera_device(std::make_shared<cam::device::vexa_vizo_overview>(
        cam::camera_info{cam::event_reason::connected, 3, "Vizo camera", "\\\\?\\usb#vid_199e&pid_9012#cam1",
                         cam::camera_device_category::overview}));
}

// The lens test asks only whether a transformer is stored for a lens and a stage system, not what
// it computes. Ownership passes to the coordinates core, so every add() needs a new one.
std::unique_ptr<kelvora::kvostd::util::coordinates_transformer> calibration_identity() {
    return std::make_unique<kelvora::kvostd::util::coordinates_transformer>(std::vector<double>{1, 0, 0, 1, 0, 0});
}

}  // namespace

// Checks the modules as they are straight after construction. The wizard's init() is not called
// here, which is why the stage system key below is still nil.
TEST(camera_stage_calibration_modules, names_signal_blocks_and_idle_answers) {
    calibration_modules_rig rig;

    EXPECT_STREQ(rig.stage_referencing->module_name(), "stage_referencing_workflow");
    EXPECT_STREQ(rig.lens_correction->module_name(), "lens_correction_workflow");
    EXPECT_STREQ(rig.lens_correlation->module_name(), "lens_stage_correlation_workflow");
    EXPECT_STREQ(rig.cantilever_correlation->module_name(), "cantilever_stage_correlation_workflow");
    EXPECT_STREQ(rig.wizard->module_name(), "camera_stage_calibration_workflow");

    // The blocks' order shows in their signatures; every entry is a signal
    // of its own.
    using srw = wf::stage_referencing_workflow::signals;
    using lcw = wf::lens_correction_workflow::signals;
    using lsw = wf::lens_stage_correlation_workflow::signals;
    using csw = wf::cantilever_stage_correlation_workflow::signals;
    using cal = wf::camera_stage_calibration_workflow::signals;
    // Checked at compile time, so a changed signature stops the build instead of failing a run.
    static_assert(
        std::is_same_v<decltype(srw::on_state_changed),
                       wf::stage_referencing_workflow::signal_ref<void(wf::stage_referencing_workflow_common::state)>>);
    static_assert(std::is_same_v<decltype(lcw::on_calibration_finished),
                                 wf::lens_correction_workflow::signal_ref<void(std::int32_t)>>);
    static_assert(std::is_same_v<decltype(lsw::on_next_position),
                                 wf::lens_stage_correlation_workflow::signal_ref<void(std::uint64_t)>>);
    // Fixes the number of entries at 4, 3, 5, 4 and 4, the same counts as in the lists below. A
    // signal added to a block stops the build here until this check is changed, which is the
    // moment to extend its list as well.
    static_assert(sizeof(srw) == 4 * sizeof(srw::unused) && sizeof(lcw) == 3 * sizeof(lcw::on_preview) &&
                  sizeof(lsw) == 5 * sizeof(lsw::on_done) && sizeof(csw) == 4 * sizeof(csw::on_done) &&
                  sizeof(cal) == 4 * sizeof(cal::on_done));
    const std::vector<std::vector<const void*>> blocks{
        calibration_signal_targets(rig.stage_referencing->signals_pi(), &srw::on_done, &srw::on_aborted,
                                   &srw::on_state_changed, &srw::unused),
        calibration_signal_targets(rig.lens_correction->signals_pi(), &lcw::on_calibration_finished, &lcw::on_preview,
                                   &lcw::on_state_changed),
        calibration_signal_targets(rig.lens_correlation->signals_pi(), &lsw::on_done, &lsw::on_failed, &lsw::unused,
                                   &lsw::on_next_position, &lsw::on_state_changed),
        calibration_signal_targets(rig.cantilever_correlation->signals_pi(), &csw::on_done, &csw::on_aborted,
                                   &csw::on_experiment_picture, &csw::on_state_changed),
        calibration_signal_targets(rig.wizard->signals_pi(), &cal::unused, &cal::on_state_changed, &cal::on_done,
                                   &cal::on_experiment_picture),
    };
    // A set keeps equal addresses once, so two entries of a four-entry block that share a signal
    // would give a size of 3 instead of 4. Signals are compared within a block, not between
    // blocks.
    for (const auto& block : blocks) EXPECT_EQ(std::set<const void*>(block.begin(), block.end()).size(), block.size());

    EXPECT_EQ(rig.stage_referencing->state(), wf::stage_referencing_workflow_common::state::idle);
    EXPECT_TRUE(rig.stage_referencing->idle());
    EXPECT_FALSE(rig.stage_referencing->running());
    EXPECT_TRUE(rig.lens_correction->idle());
    EXPECT_FALSE(rig.lens_correction->running());
    EXPECT_FALSE(rig.lens_correction->calibrated());
    EXPECT_TRUE(rig.lens_correction->preview_image().empty());
    // Two calls must give the same object: the answer refers to an image the module keeps, not to
    // a copy made for the call.
    EXPECT_EQ(&rig.lens_correction->preview_image(), &rig.lens_correction->preview_image());
    EXPECT_TRUE(rig.cantilever_correlation->idle());
    EXPECT_FALSE(rig.cantilever_correlation->running());
    EXPECT_EQ(rig.wizard->status(), wf::camera_stage_calibration_workflow_common::state::idle_start);
    EXPECT_TRUE(rig.wizard->idle());

    // Defaults of the property blocks; the stage entries are the stage
    // core's own properties.
    auto& lens_properties = rig.lens_correlation->properties();
    EXPECT_EQ(&lens_properties.stage_speed, &rig.stage.speed_percent());
    EXPECT_EQ(&lens_properties.stage_has_z_axis, &rig.stage.z_axis());
    EXPECT_TRUE(lens_properties.stage_system_key.get_value().is_nil());
    EXPECT_EQ(lens_properties.move_distance.get_value(), 0.0001);
    EXPECT_EQ(lens_properties.move_distance.get_unit(), "m");
    auto& cantilever_properties = rig.cantilever_correlation->properties();
    EXPECT_EQ(&cantilever_properties.stage_speed, &rig.stage.speed_percent());
    // The value before anything was placed. Removing a position sets (0, 0) instead, as the
    // removal test shows, so the two situations look different to an observer of this property.
    EXPECT_EQ(cantilever_properties.image_cantilever_position.get_value(), (point{-1.0, -1.0}));
    EXPECT_EQ(cantilever_properties.possible_experiment_area.get_value(), cv::Rect_<double>(0, 0, 0, 0));
    EXPECT_FALSE(cantilever_properties.experiment_picture);
}

TEST(camera_stage_calibration_modules, wizard_answers_calibrated_only_when_referenced_and_the_cantilever_is_placed) {
    struct calibrated_case {
        const char* what;
        bool referenced;
        bool cantilever_stored;
        bool calibrated;
        std::vector<std::string> logged;
    };
    // The reference is asked for first: without it the logged reason is the same whether or not
    // the cantilever is stored. The second reason appears only for a referenced stage, and a
    // positive answer logs nothing.
    const std::vector<calibrated_case> cases{
        {"neither", false, false, false, {"calibrated() false, not stage_referenced"}},
        {"cantilever only", false, true, false, {"calibrated() false, not stage_referenced"}},
        {"referenced only", true, false, false, {"calibrated() false, not stage_cantilever_correlated"}},
        {"both", true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, since a reference search or a stored position would otherwise
        // carry over into the next one.
        calibration_modules_rig rig;
        rig.wizard->init(L"/data", calibration_stage_key, false);
        // The search runs on the stage core, not through the referencing workflow; both modules
        // asked below still have to know about it.
        if (c.referenced) rig.stage.reference_search();
        // Stored under the key that init() was given, because that is the system in which the
        // cantilever is looked for.
        if (c.cantilever_stored)
            rig.coordinates.position_for(core::cantilever_element_key, calibration_stage_key, {1, 2});

        EXPECT_EQ(rig.wizard->stage_referenced(), c.referenced);
        EXPECT_EQ(rig.stage_referencing->calibrated(), c.referenced);
        bool calibrated = false;
        std::vector<std::string> logged;
        // The question is asked inside the capture, so calibrated has its answer before the first
        // record is copied.
        for (const auto& r : ozu_test::records_logged_while("camera_stage_calibration_workflow_impl", log_level::debug,
                                                            [&] { calibrated = rig.wizard->calibrated(); }))
            logged.push_back(r.message);
        EXPECT_EQ(calibrated, c.calibrated);
        EXPECT_EQ(logged, c.logged);

        // The return value is dropped here and the answer is read from the one info line that the
        // call has to log.
        const auto answered =
            ozu_test::records_logged_while("cantilever_stage_correlation_workflow_impl", log_level::info,
                                           [&] { rig.cantilever_correlation->has_cantilever_position(); });
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].message,
                  c.cantilever_stored ? "has_cantilever_position() true" : "has_cantilever_position() false");
    }
}

// Follows the flag through to three modules. With false both correlations get the value 1 and a
// jog to x minus goes in direction -1; with true they get 0 and the same jog goes in direction +1.
TEST(camera_stage_calibration_modules, wizard_init_configures_both_correlations_for_the_set_up) {
    struct init_case {
        const char* what;
        bool flag;
        std::int32_t mode;
        double x_minus_direction;
    };
    for (const auto& c : {init_case{"inverted microscope", false, 1, -1.0}, init_case{"motor stage", true, 0, 1.0}}) {
        SCOPED_TRACE(c.what);
        calibration_modules_rig rig;
        std::vector<core::system_key> notified;
        // Connected before init(), so that the change of key made there is seen.
        auto watch = rig.lens_correlation->properties().stage_system_key.value_changed().connect(
            [&](core::system_key key) { notified.push_back(key); });

        const auto lines = ozu_test::records_logged_while("lens_stage_correlation_workflow", log_level::debug, [&] {
            rig.wizard->init(L"/data", calibration_stage_key, c.flag);
        });
        // One line under the lens correlation's logger shows that the wizard's init() reached that
        // module, and did so once.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, "init()");
        EXPECT_EQ(rig.lens_correlation->properties().stage_system_key.get_value(), calibration_stage_key);
        // Exactly one notification is expected; setting the key a second time with a report would
        // make the list longer.
        EXPECT_EQ(notified, std::vector<core::system_key>{calibration_stage_key});
        EXPECT_EQ(rig.lens_correlation->init_mode(), c.mode);
        EXPECT_EQ(rig.cantilever_correlation->reference_marker_value(), c.mode);

        // The stage core took the set-up: its x jogs follow it.
        for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
            rig.controller.server->faults().ignore_calls("Stage", member);
        // Empties the record of calls made by init(), so the directions collected below come from
        // the jog alone. Calls that the simulator was told to ignore are still recorded, which is
        // what makes them readable here.
        rig.controller.server->calls().clear();
        rig.stage.move_x_minus();
        std::vector<double> directions;
        // The direction is the second argument of the append call. The list must hold exactly one
        // value, so a jog that appended two moves would fail as well.
        for (const auto& call : rig.controller.calls_to("Stage"))
            if (call.member == "AppendToMoveTransaction") directions.push_back(call.arguments.at(1).toDouble());
        EXPECT_EQ(directions, std::vector<double>{c.x_minus_direction});

        // The cantilever correlation looks for the cantilever key in the
        // configured stage system.
        rig.coordinates.position_for(core::cantilever_element_key, core::stage_setup_system_key, {1, 2});
        // The key stored under the other stage system must not count. Asking before the right
        // entry exists is what shows this; afterwards the answer would be true either way.
        EXPECT_FALSE(rig.cantilever_correlation->has_cantilever_position());
        rig.coordinates.position_for(core::cantilever_element_key, calibration_stage_key, {1, 2});
        EXPECT_TRUE(rig.cantilever_correlation->has_cantilever_position());

        // From init on the wizard follows its steps: a referencing run
        // shows at the referencing step.
        std::vector<int> pages;
        // The state reports can arrive on another thread than the test's, so both the slot and the
        // polling check take this lock before they touch pages.
        std::mutex pages_mutex;
        auto follow = rig.wizard->signals_pi().on_state_changed.connect(
            [&](wf::camera_stage_calibration_workflow_common::state s) {
                std::lock_guard lock(pages_mutex);
                pages.push_back(static_cast<int>(s));
            });
        // The jump to the referencing step gives page 1, the run that is then started gives 2, and
        // its end gives 1 again.
        rig.wizard->goto_referencing();
        rig.stage_referencing->start();
        // The run ends in its own time, so the check is repeated until it holds or time runs out.
        // It compares the whole list, so a page that is missing, doubled or out of order keeps it
        // false.
        EXPECT_TRUE(ozu_test::eventually([&] {
            std::lock_guard lock(pages_mutex);
            return pages == std::vector<int>{1, 2, 1};
        })) << ::testing::PrintToString(pages);
    }
}

TEST(camera_stage_calibration_modules, cantilever_position_is_read_and_removed_in_every_system) {
    calibration_modules_rig rig;
    auto& workflow = *rig.cantilever_correlation;
    rig.wizard->init(L"/data", calibration_stage_key, false);

    // A system without a stored position also answers (0, 0), so this value alone does not tell a
    // missing position from one at the origin; has_cantilever_position() does.
    EXPECT_EQ(workflow.cantilever_position(calibration_stage_key), (point{0, 0}));
    rig.coordinates.position_for(core::cantilever_element_key, calibration_stage_key, {3e-3, -4e-3});
    // A second entry with other values: the read below must return (3e-3, -4e-3) for the key it is
    // given, not the (1, 1) stored last. It also gives the removal a system besides the configured
    // one to clear.
    rig.coordinates.position_for(core::cantilever_element_key, core::stage_setup_system_key, {1, 1});
    EXPECT_EQ(workflow.cantilever_position(calibration_stage_key), (point{3e-3, -4e-3}));

    // Put there directly, so that the removal has a picture to drop.
    workflow.properties().experiment_picture = kelvora::kvostd::util::experiment_image::create(
        cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 0)), calibration_stage_key, {0, 0}, {1, 1});
    std::vector<point> notified;
    // Connected just before the removal, so the single (0, 0) expected below can only come from
    // that call.
    auto watch = workflow.properties().image_cantilever_position.value_changed().connect(
        [&](point p) { notified.push_back(p); });
    const auto lines = ozu_test::records_logged_while("cantilever_stage_correlation_workflow", log_level::debug,
                                                      [&] { workflow.remove_cantilever_position(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "remove_cantilever_position()");
    // Both entries must be gone, although only the first belongs to the stage system that init()
    // configured.
    EXPECT_FALSE(rig.coordinates.has_position_for(core::cantilever_element_key, calibration_stage_key));
    EXPECT_FALSE(rig.coordinates.has_position_for(core::cantilever_element_key, core::stage_setup_system_key));
    EXPECT_EQ(workflow.cantilever_position(calibration_stage_key), (point{0, 0}));
    EXPECT_EQ(workflow.properties().image_cantilever_position.get_value(), (point{0, 0}));
    EXPECT_EQ(notified, (std::vector<point>{point{0, 0}}));
    EXPECT_FALSE(workflow.properties().experiment_picture);
    EXPECT_FALSE(rig.wizard->calibrated());
}

// Goes from no camera, to a camera without a stored transformer, to a transformer for the wrong
// lens, then for the current lens, and last to another stage system. Each stage builds on the one
// before, so the order cannot be changed freely.
TEST(camera_stage_calibration_modules, lens_correlation_answers_from_the_cameras_lenses) {
    calibration_modules_rig rig;
    auto& workflow = *rig.lens_correlation;
    rig.wizard->init(L"/data", calibration_stage_key, true);

    // Without a camera there is no lens system.
    EXPECT_EQ(workflow.state(), wf::lens_stage_correlation_workflow_common::state::idle_without_lens);
    EXPECT_TRUE(workflow.idle());
    EXPECT_FALSE(workflow.running());
    EXPECT_FALSE(workflow.correlated());
    // The two questions differ when there is no camera: correlated() says no, while
    // any_lens_correlated() says yes.
    EXPECT_TRUE(workflow.any_lens_correlated());

    const auto camera = unopened_overview_camera();
    const auto lines = ozu_test::records_logged_while("lens_stage_correlation_workflow", log_level::debug,
                                                      [&] { workflow.camera(camera); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "camera()");
    // Handing over a camera is enough to leave idle_without_lens, even though the camera is not
    // open.
    EXPECT_EQ(workflow.state(), wf::lens_stage_correlation_workflow_common::state::idle);
    EXPECT_FALSE(workflow.correlated());
    // A camera that is not ready counts as correlated.
    EXPECT_FALSE(camera.is_ready());
    EXPECT_TRUE(workflow.any_lens_correlated());

    const auto lenses = camera.lenses();
    // Stops the test if there is no second lens, because lenses[1] is used right below.
    ASSERT_GE(lenses.size(), 2u);
    // The transformer is stored under the same stage system as the later one, so the lens is the
    // only reason for the answer to stay false.
    rig.coordinates.add(lenses[1].uid(), calibration_stage_key, calibration_identity());
    EXPECT_FALSE(workflow.correlated());  // a lens other than the current one
    rig.coordinates.add(camera.current_lens().uid(), calibration_stage_key, calibration_identity());
    EXPECT_TRUE(workflow.correlated());
    // Only the configured stage system counts.
    workflow.properties().stage_system_key.set_value(core::stage_setup_system_key, true);
    // The transformer of the current lens is still stored; only the configured key has changed,
    // and that is enough to turn the answer to false.
    EXPECT_FALSE(workflow.correlated());
}

TEST(camera_stage_calibration_modules, z_axis_flag_and_moves_that_are_not_built_leave_the_stage_alone) {
    calibration_modules_rig rig;
    rig.wizard->init(L"/data", calibration_stage_key, true);
    // Makes the controller answer 0.5 for the axes. If the height were still read from it,
    // position_z() below would give 0.5 and not 0.0.
    rig.controller.server->faults().script_answers("Stage", "GetAxisValue", QVariantList{0.5, 0.5, 0.5});

    // Set through the lens correlation's properties and read back from the stage core: it is one
    // property, so switching it here affects everyone who uses the stage.
    rig.lens_correlation->properties().stage_has_z_axis.set_value(false, true);
    EXPECT_FALSE(rig.stage.z_axis().get_value());
    EXPECT_EQ(rig.stage.position_z(), 0.0);

    // The position is noted and the calls are cleared only now, after the part about the z axis,
    // so the final checks cover just the two requests that follow.
    const auto before = rig.controller.world.stage_position();
    rig.controller.server->calls().clear();
    // The log line shows that the request arrived, so an untouched stage is not simply the result
    // of a call that got lost.
    const auto centre_lines = ozu_test::records_logged_while("lens_stage_correlation_workflow", log_level::debug, [&] {
        rig.lens_correlation->move_to_center({10, 20});
    });
    ASSERT_EQ(centre_lines.size(), 1u);
    EXPECT_EQ(centre_lines[0].message, "move_to_center()");

    const auto marker_lines =
        ozu_test::records_logged_while("cantilever_stage_correlation_workflow", log_level::debug, [&] {
            rig.cantilever_correlation->set_reference_marker_position({10, 20}, calibration_stage_key);
        });
    ASSERT_EQ(marker_lines.size(), 1u);
    EXPECT_EQ(marker_lines[0].message, "set_reference_marker_position(cam_reference_position, cam_key)");
    // The request must not start a run either: the workflow is still idle afterwards.
    EXPECT_EQ(rig.cantilever_correlation->state(), wf::cantilever_stage_correlation_workflow_common::state::idle);
    // Stricter than comparing positions: not a single call may have gone to the stage, not even
    // one that only reads.
    EXPECT_TRUE(rig.controller.calls_to("Stage").empty());
    EXPECT_EQ(rig.controller.world.stage_position(), before);
}
