// The camera core over the simulated maker cameras and a scripted discovery
// listener that reports camera events from a thread of its own. Time runs
// scaled, so the capture cycle and the bounded start wait pass quickly; a
// start that should see its cameras open runs on real time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/camera/camera_discovery_listener.h"
#include "kvostd/camera/device/base.h"
#include "kvostd/camera/device/video_input.h"
#include "kvostd/camera/module/base.h"
#include "kvostd/camera/module/factory.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/camera_core_impl.h"
#include "kvostd/mt/time_source.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "simulator/cameras.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace {

using namespace std::chrono_literals;
namespace cam = kelvora::kvostd::camera;
namespace mod = kelvora::kvostd::camera::module;
namespace core = kelvora::kvostd::core;
namespace cg = kelvora::platform::camera_grabber;
namespace mt = kelvora::kvostd::mt;
using ozu_test::messages;
using kelvora::kvostd::util::log_level;
using cam::camera_device_category;
using cam::camera_info;
using cam::camera_module_category;
using cam::event_reason;

const char* const logger = "camera_core_impl";
// A model name that leads to the overview module, used for cameras that are described to the core
// without being attached.
const std::string overview_model = "DFK 72AUC02-F";

// What a test sees of the listener after the core has taken it.
struct listener_record {
    // Shared by the test and the listener, because the core owns the listener and may destroy it
    // before the test reads the counts. The fields are atomic since they may be touched from
    // different threads.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> started{false};
};

// Lists the attached simulated cameras as discovery describes them (or what
// a test gives instead) and fires the events a test asks for on a thread of
// its own, returning once the core's slot has handled them.
class scripted_listener : public cam::camera_discovery_listener {
public:
    using camera_list = std::function<std::vector<camera_info>()>;

    explicit scripted_listener(std::shared_ptr<listener_record> record) : record_(std::move(record)) {}

    void start() override {
        record_->starts++;
        record_->started = true;
    }
    void stop() override {
        // exchange() returns the earlier value, so only a stop that ends a start is counted. A
        // start followed by two stops gives stops == 1, which lets the core stop again in its
        // destructor without upsetting the count.
        if (!record_->started.exchange(false)) return;
        record_->stops++;
    }
    std::vector<camera_info> cameras() override {
        // The lock is held while the test's function runs, so that function must not call list()
        // or cameras() on the same listener.
        std::lock_guard lock(mutex_);
        return listed_ ? listed_() : attached();
    }

    // Replaces the attached cameras as the answer of cameras(); to affect a start it has to be
    // called before it.
    void list(camera_list listed) {
        std::lock_guard lock(mutex_);
        listed_ = std::move(listed);
    }
    void fire(const camera_info& info) {
        // The join makes the reference captures valid and lets a test check results right after
        // fire(). It also means the caller must not hold a lock that the core's slot needs, or
        // both would wait forever.
        std::thread discovery([&] { camera_changed_(info); });
        discovery.join();
    }

    static std::vector<camera_info> attached() {
        std::vector<camera_info> cameras;
        int index = 0;
        // The index is the position in the table at this moment, so the same camera can get
        // another index after cameras were attached or detached.
        for (const auto& moniker : kelvora::simulator::cameras::device_table::instance().monikers())
            cameras.push_back(cam::device::describe_video_input(index++, moniker));
        return cameras;
    }

private:
    const std::shared_ptr<listener_record> record_;
    std::mutex mutex_;
    camera_list listed_;
};

// A module that counts its capture ticks, on the time line, and passes
// everything on to the real module of its group.
class ticked_module : public mod::base {
public:
    explicit ticked_module(std::shared_ptr<mod::base> inner) : inner_(std::move(inner)) {}

    // Returns a copy, so a test can look through it while the capture thread goes on ticking.
    std::vector<mt::time_source::time_point> ticks() const {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    std::vector<unsigned> rates() const {
        std::lock_guard lock(mutex_);
        return rates_;
    }

protected:
    // This and the other overrides go through the inner module's public functions, so any checks
    // made there still apply.
    bool do_is_open() const override { return inner_->is_open(); }
    void do_assign(const cam::camera_module_group& group) override { inner_->assign(group); }
    void do_release() override { inner_->release(); }
    void do_frame_tick(unsigned rate) override {
        {
            // The lock covers only the two lists and is released before the tick is passed on;
            // otherwise ticks() and rates() would wait for the inner module's work on a frame.
            // Time and rate are stored together, so equal positions belong to the same tick.
            std::lock_guard lock(mutex_);
            ticks_.push_back(mt::now());
            rates_.push_back(rate);
        }
        inner_->frame_tick(rate);
    }
    const std::string& do_name() const override { return inner_->name(); }
    camera_module_category do_category() const override { return inner_->category(); }
    cam::camera_device do_camera(camera_device_category c) const override { return inner_->camera(c); }
    cam::camera_device do_main_camera() const override { return inner_->main_camera(); }
    std::vector<camera_info> do_cameras() const override { return inner_->cameras(); }
    void do_connect(const camera_info& info) override { inner_->connect(info); }
    void do_disconnect(const camera_info& info) override { inner_->disconnect(info); }

private:
    const std::shared_ptr<mod::base> inner_;
    mutable std::mutex mutex_;
    std::vector<mt::time_source::time_point> ticks_;
    std::vector<unsigned> rates_;
};

// The scaled time line, counting the sleeps each thread took on it, so that
// a test can tell whether a wait happened instead of timing it.
class counted_time_source final : public mt::time_source {
public:
    explicit counted_time_source(double factor) : scaled_(factor) {}

    time_point now() const override { return scaled_.now(); }
    // Not counted: sleeps_of() knows only the sleeps that come through do_sleep_for().
    void sleep_until(time_point t) override { scaled_.sleep_until(t); }

    // Counting per thread keeps the pauses of start(), which polls on the caller's thread, apart
    // from those of the capture thread.
    std::size_t sleeps_of(std::thread::id thread) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(sleepers_.begin(), sleepers_.end(), thread));
    }

private:
    // Notes the thread before sleeping, and lets go of the lock first, so that sleeping threads do
    // not hold each other up.
    void do_sleep_for(duration d) override {
        {
            std::lock_guard lock(mutex_);
            sleepers_.push_back(std::this_thread::get_id());
        }
        scaled_.sleep_for(d);
    }
    // Waits on a condition pass straight through and are not counted as sleeps.
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override {
        return scaled_.wait_until(condition, lock, deadline, ready);
    }

    mt::scaled_time_source scaled_;
    mutable std::mutex mutex_;
    std::vector<std::thread::id> sleepers_;
};

// Puts simulated cameras in place of real ones and runs each test on scaled time. The device table
// and the capture factory belong to the whole process, so they are reset around each test.
class CameraCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A camera left over in the shared table would turn up in this test's discovery.
        kelvora::simulator::cameras::device_table::instance().detach_all();
        // Keeps the factory that was installed before, for TearDown to put back.
        previous_capture_ = cg::install_video_capture_factory(cg::make_simulated_video_capture);
    }
    void TearDown() override {
        cg::install_video_capture_factory(previous_capture_);
        kelvora::simulator::cameras::device_table::instance().detach_all();
    }

    // The simulated overview and UMV cameras, attached in that order.
    static void attach_overview_and_umv() {
        const auto all = kelvora::simulator::cameras::default_camera_descriptions();
        // Takes the first two default descriptions. The order counts: the tests expect the
        // overview module to be made first and the UMV module second.
        for (std::size_t i = 0; i < 2; ++i)
            kelvora::simulator::cameras::device_table::instance().attach(all[i],
                                                                         std::make_shared<cg::test_pattern_source>());
    }
    // Same model as the first overview camera but with its own device path and serial number, so
    // it counts as another camera and not as the first one coming back.
    static cg::device_description second_overview() {
        auto description = kelvora::simulator::cameras::default_camera_descriptions().front();
        description.device_path = "\\\\?\\usb#vid_1a2b&pid_0001#overview2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
        description.serial_number = 4242;
        return description;
    }
    // The changed name takes it out of the known models, so it lands in the generic module 0. The
    // other fields remain those of the overview camera.
    static cg::device_description usb_camera() {
        auto description = kelvora::simulator::cameras::default_camera_descriptions().front();
        description.friendly_name = L"USB Camera";
        description.device_path = "\\\\?\\usb#vid_046d&pid_0825#5&1f0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
        return description;
    }
    static camera_info discovered(const std::string& device_path) {
        for (const auto& camera : scripted_listener::attached())
            if (camera.device_path == device_path) return camera;
        // ADD_FAILURE marks the test as failed but does not end it, so the caller goes on with an
        // empty camera_info.
        ADD_FAILURE() << "not attached: " << device_path;
        return {};
    }

    // Starts on the real time line. The start waits for the cameras to open
    // up to a bound of 30 s, which scaled time shrinks below what opening
    // takes on a loaded machine; the time line itself matters only to the
    // capture cycle afterwards.
    template <class Core>
    static void start_on_real_time(Core& camera_core, const core::camera_lens_configuration& configuration = {}) {
        // Installed only for the duration of the start; on return the test's scaled time applies
        // again.
        mt::scoped_time_source real(std::make_shared<mt::real_time_source>());
        camera_core.start(configuration);
    }

    // A core over a scripted listener; `listener_` stays usable while it lives.
    std::unique_ptr<core::camera_core> make_core() {
        auto listener = std::make_unique<scripted_listener>(record_);
        // The pointer has to be taken before the listener moves into the core, which owns it from
        // then on. It dangles once the core is gone.
        listener_ = listener.get();
        return std::make_unique<core::camera_core>(std::move(listener));
    }
    // The implementation alone, whose modules the test can watch.
    std::unique_ptr<core::camera_core_impl> make_watched_impl() {
        auto listener = std::make_unique<scripted_listener>(record_);
        listener_ = listener.get();
        // The factory captures the fixture and wraps the real module of the group, so the core
        // works with a ticked_module while the test keeps a second reference to it.
        return std::make_unique<core::camera_core_impl>(
            std::move(listener), [this](const cam::camera_module_group& group) {
                auto module = std::make_shared<ticked_module>(mod::create(group));
                // Modules are also made while an event is handled, which happens on the thread of
                // fire(), so the lists are locked.
                std::lock_guard lock(created_mutex_);
                created_.push_back(module);
                created_groups_.push_back(group);
                return module;
            });
    }
    std::vector<cam::camera_module_group> created_groups() {
        std::lock_guard lock(created_mutex_);
        return created_groups_;
    }
    std::vector<std::shared_ptr<ticked_module>> created() {
        std::lock_guard lock(created_mutex_);
        return created_;
    }

    // Declared before scoped_time_, whose initializer uses it. With the factor 50, a second on the
    // time line takes about 20 ms and a capture cycle of 40 ms under one.
    std::shared_ptr<counted_time_source> time_ = std::make_shared<counted_time_source>(50.0);
    mt::scoped_time_source scoped_time_{time_};
    cg::video_capture_factory previous_capture_;
    std::shared_ptr<listener_record> record_ = std::make_shared<listener_record>();
    // Not owned, and null until one of the make functions has run.
    scripted_listener* listener_ = nullptr;
    std::mutex created_mutex_;
    // These references keep the modules alive after the core has let go of them, so their ticks
    // can still be read after stop().
    std::vector<std::shared_ptr<ticked_module>> created_;
    std::vector<cam::camera_module_group> created_groups_;
};

// Runs the core with an empty device table: starting needs no wait, modules appear when asked for,
// and stopping lets go of the devices.
TEST_F(CameraCoreTest, WithoutCamerasStartsAtOnceAndMakesModulesOnRequest) {
    const auto logged = messages(ozu_test::records_logged_while(logger, log_level::debug, [&] {
        auto camera_core = make_core();
        camera_core->start({});
        // No module to wait for: not even one poll pause.
        EXPECT_EQ(time_->sleeps_of(std::this_thread::get_id()), 0u);
        EXPECT_EQ(record_->starts, 1);

        const auto overview = camera_core->camera_module(2).main_camera();
        ASSERT_TRUE(overview);
        EXPECT_EQ(overview.category(), camera_device_category::overview);
        // The same device as before shows that the module was kept and not made anew for each
        // request.
        EXPECT_EQ(camera_core->camera_module(2).main_camera().get(), overview.get());
        // A value outside the known kinds is the generic module, made once.
        const auto generic = camera_core->camera_module(7).main_camera();
        EXPECT_EQ(camera_core->camera_module(0).main_camera().get(), generic.get());
        EXPECT_NE(generic.get(), overview.get());

        // A second start keeps the modules and does not discover again.
        camera_core->start({});
        EXPECT_EQ(record_->starts, 1);
        EXPECT_EQ(camera_core->camera_module(2).main_camera().get(), overview.get());

        // The module has no camera, so it never opens.
        mt::sleep_for(1s);
        EXPECT_FALSE(overview.is_live());

        // A weak pointer does not add to the use count, so the check after the stop sees only the
        // real owners.
        const std::weak_ptr<cam::device::base> held = overview.get();
        camera_core->stop();
        EXPECT_EQ(record_->stops, 1);
        EXPECT_EQ(camera_core->lens_configuration(), core::camera_lens_configuration{});
        EXPECT_EQ(held.use_count(), 1);  // only `overview` still holds it
    }));
    const auto starting = std::find(logged.begin(), logged.end(), "starting camera frame capture thread");
    const auto stopping = std::find(logged.begin(), logged.end(), "stopping camera frame capture thread");
    EXPECT_NE(starting, logged.end());
    EXPECT_NE(stopping, logged.end());
    // Both iterators point into the same list, so comparing them compares the order of the two
    // lines.
    EXPECT_LT(starting, stopping);
    // Modules made on request do not log a "create module" line; those made for found cameras do,
    // as the next test shows.
    EXPECT_FALSE(std::any_of(logged.begin(), logged.end(),
                             [](const std::string& m) { return m.starts_with("create module"); }));
}

TEST_F(CameraCoreTest, OpensTheOverviewAndUmvModulesAndTicksThemEvery40Milliseconds) {
    attach_overview_and_umv();
    std::vector<std::string> logged;
    logged = messages(ozu_test::records_logged_while(logger, log_level::debug, [&] {
        auto impl = make_watched_impl();
        // Opening takes real time, which the bound on scaled time might not allow for.
        start_on_real_time(*impl);
        const auto modules = created();
        // Fatal on purpose, because the lines below index the list.
        ASSERT_EQ(modules.size(), 2u);
        // start returned only once both modules were open.
        EXPECT_TRUE(modules[0]->is_open());
        EXPECT_TRUE(modules[1]->is_open());
        EXPECT_EQ(modules[0]->category(), camera_module_category::vexa_vizo_overview);
        EXPECT_EQ(modules[1]->category(), camera_module_category::vexa_vizo_umv);
        // module_of() returns the very object the factory made, here the wrapper and not the real
        // module inside it.
        EXPECT_EQ(impl->module_of(2), modules[0].get());
        EXPECT_EQ(impl->module_of(3), modules[1].get());

        // Ten cycles on each module, counted rather than timed: a loaded
        // machine stretches each cycle's work on the scaled time line.
        const auto from = mt::now();
        const auto ticks_since = [&](const ticked_module& module) {
            const auto ticks = module.ticks();
            return std::count_if(ticks.begin(), ticks.end(), [&](mt::time_source::time_point t) { return t >= from; });
        };
        ASSERT_TRUE(ozu_test::eventually([&] {
            return std::all_of(modules.begin(), modules.end(), [&](const auto& m) { return ticks_since(*m) >= 10; });
        }));
        // Read before the stop, so the interval ends while the capture still runs.
        const auto to = mt::now();
        impl->stop();
        for (const auto& module : modules) {
            // Copied after stop(), when no more ticks are added and the lists are final.
            const auto ticks = module->ticks();
            const auto rates = module->rates();
            // 25 is the rate that goes with the cycle of 40 ms: 1000 / 40.
            EXPECT_TRUE(std::all_of(rates.begin(), rates.end(), [](unsigned r) { return r == 25; }));
            // Never two ticks closer than one cycle: at most 25 a second.
            for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 40ms);
            const auto within = std::count_if(ticks.begin(), ticks.end(),
                                              [&](mt::time_source::time_point t) { return t >= from && t <= to; });
            // The division yields a whole number, and the one added counts the tick at the start.
            // In 400 ms there can be ticks at 0, 40 and so on up to 400, which is 400 / 40 + 1 =
            // 11.
            EXPECT_LE(within, (to - from) / 40ms + 1);
            EXPECT_GE(within, 10);
        }
        // Released: no module keeps its device.
        for (const auto& module : modules) EXPECT_FALSE(module->main_camera());
    }));
    const std::vector<std::string> creates{"create module Vexa ViZo overview camera", "create module Vexa ViZo UMV camera"};
    std::vector<std::string> created_lines;
    std::copy_if(logged.begin(), logged.end(), std::back_inserter(created_lines),
                 [](const std::string& m) { return m.starts_with("create module"); });
    EXPECT_EQ(created_lines, creates);
}

// Each case starts the core over the overview and UMV cameras, reports
// events through the listener and checks which modules were made and where
// the events went.
struct event_case {
    const char* what;
    // Runs with the core started and both cameras open.
    std::function<void(core::camera_core_impl&, scripted_listener&)> act;
    // How often cameras_changed must fire, counted over the start and the act together.
    int events;
    std::vector<camera_module_category> modules;  // every module ever made, in order
    // The complete list of error lines in order; an empty one means that no error may be logged.
    std::vector<std::string> errors;
};

// GoogleTest finds this by its name and uses it to print the parameter; without it a failure would
// show the bytes of the struct.
void PrintTo(const event_case& c, std::ostream* out) {
    *out << c.what;
}

// The act functions are no members of the fixture, so the protected helpers they need are made
// public here.
class CameraCoreEventTest : public CameraCoreTest, public ::testing::WithParamInterface<event_case> {
public:
    using CameraCoreTest::discovered;
    using CameraCoreTest::second_overview;
};

const std::string overview_path = "\\\\?\\usb#vid_1a2b&pid_0001#";

// Works on a copy, so the caller's camera keeps its own state.
camera_info with_state(camera_info info, event_reason state) {
    info.state = state;
    return info;
}

const event_case event_cases[] = {
    {"unplugged_and_plugged_in_again",
     [](core::camera_core_impl& impl, scripted_listener& listener) {
         // This handle is held across the unplugging: the same device has to go dead and come back
         // to life, without a new module.
         const auto overview = impl.module_of(2)->main_camera();
         const auto camera = overview.get()->info();
         // Read while the camera is still in the table, since it is needed to attach the same
         // camera again.
         const auto description =
             kelvora::simulator::cameras::device_table::instance().find(camera.device_path)->description();
         // Detached before the event, so that the core no longer finds the camera in the list when
         // it handles the event.
         kelvora::simulator::cameras::device_table::instance().detach(camera.device_path);
         listener.fire(with_state(camera, event_reason::disconnected));
         // No wait is needed, because fire() returns only after the slot has handled the event.
         EXPECT_FALSE(overview.is_live());
         EXPECT_TRUE(impl.module_of(3)->main_camera().is_live());

         kelvora::simulator::cameras::device_table::instance().attach(description,
                                                                      std::make_shared<cg::test_pattern_source>());
         // Asked for anew, as the camera may have another index after coming back; the last check
         // wants the device to have taken it over.
         auto again = CameraCoreEventTest::discovered(camera.device_path);
         listener.fire(again);
         // Opening goes on after the event was handled, so this one needs a wait.
         EXPECT_TRUE(ozu_test::eventually([&] { return overview.is_live(); }));
         EXPECT_EQ(overview.get()->info().index, again.index);
     },
     2,
     {camera_module_category::vexa_vizo_overview, camera_module_category::vexa_vizo_umv},
     {}},
    {"second_overview_camera_gets_a_module_of_its_own",
     [](core::camera_core_impl& impl, scripted_listener& listener) {
         const auto first = impl.module_of(2)->main_camera();
         const auto description = CameraCoreEventTest::second_overview();
         kelvora::simulator::cameras::device_table::instance().attach(description,
                                                                      std::make_shared<cg::test_pattern_source>());
         listener.fire(CameraCoreEventTest::discovered(description.device_path));
         // With two overview modules, module 2 is still the one made first, and its camera has not
         // been swapped.
         EXPECT_EQ(impl.module_of(2)->main_camera().get(), first.get());
         EXPECT_NE(first.get()->info().device_path, description.device_path);
     },
     1,
     {camera_module_category::vexa_vizo_overview, camera_module_category::vexa_vizo_umv,
      camera_module_category::vexa_vizo_overview},
     {}},
    {"camera_discovery_no_longer_lists_changes_nothing",
     [](core::camera_core_impl& impl, scripted_listener& listener) {
         const auto overview = impl.module_of(2)->main_camera();
         const auto path = overview.get()->info().device_path;
         // Model and path look like an overview camera, but the path is not in the device table.
         // Both events still count as changes, while no module is made and the open camera stays.
         listener.fire({event_reason::connected, 5, overview_model, "\\\\?\\usb#vid_1a2b&pid_0001#gone"});
         listener.fire({event_reason::disconnected, 5, overview_model, "\\\\?\\usb#vid_1a2b&pid_0001#gone"});
         EXPECT_EQ(overview.get()->info().device_path, path);
         EXPECT_TRUE(overview.is_live());
     },
     2,
     {camera_module_category::vexa_vizo_overview, camera_module_category::vexa_vizo_umv},
     {}},
    {"unknown_states_are_logged_and_still_reported",
     [](core::camera_core_impl& impl, scripted_listener& listener) {
         const auto camera = impl.module_of(2)->main_camera().get()->info();
         listener.fire(with_state(camera, event_reason::unknown));
         // This state has no handling as an event and appears in the log as its number, 5, while
         // the one before appears by name.
         listener.fire(with_state(camera, event_reason::opened));
         EXPECT_TRUE(impl.module_of(2)->main_camera().is_live());
     },
     2,
     {camera_module_category::vexa_vizo_overview, camera_module_category::vexa_vizo_umv},
     {"camera event unknown state unknown", "camera event unknown state 5"}},
};

TEST_P(CameraCoreEventTest, FollowsCamerasPluggedInAndPulledOut) {
    const auto& c = GetParam();
    attach_overview_and_umv();
    const auto errors = messages(ozu_test::records_logged_while(logger, log_level::error, [&] {
        auto impl = make_watched_impl();
        // Raised on the thread of fire() and read here, hence atomic.
        std::atomic<int> changes{0};
        // Connected before the start, so the exact count below also shows that starting by itself
        // reports no change.
        auto connection = impl->cameras_changed().connect([&] { changes++; });
        start_on_real_time(*impl);
        c.act(*impl, *listener_);
        EXPECT_EQ(changes, c.events);
        std::vector<camera_module_category> made;
        for (const auto& module : created()) made.push_back(module->category());
        EXPECT_EQ(made, c.modules);
        // Stopped inside the logged part, so an error while stopping would fail the case as well.
        impl->stop();
    }));
    EXPECT_EQ(errors, c.errors);
}

// The text becomes part of the test's name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Events, CameraCoreEventTest, ::testing::ValuesIn(event_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(CameraCoreTest, AModuleMadeOnRequestTakesTheCameraPluggedInLater) {
    // Only the overview camera is there at the start; the UMV camera stays away until later.
    kelvora::simulator::cameras::device_table::instance().attach(
        kelvora::simulator::cameras::default_camera_descriptions()[0], std::make_shared<cg::test_pattern_source>());
    auto impl = make_watched_impl();
    start_on_real_time(*impl);
    // Asking for the missing kind makes a module without a camera, which brings the count to two.
    // The created list also holds this module, so the plain pointer stays valid.
    auto* umv = impl->module_of(3);
    ASSERT_EQ(created().size(), 2u);
    EXPECT_FALSE(umv->is_open());

    const auto description = kelvora::simulator::cameras::default_camera_descriptions()[1];
    kelvora::simulator::cameras::device_table::instance().attach(description,
                                                                 std::make_shared<cg::test_pattern_source>());
    listener_->fire(discovered(description.device_path));
    // The module waiting without a camera gets it; none is added.
    EXPECT_TRUE(ozu_test::eventually([&] { return umv->is_open(); }));
    EXPECT_EQ(created().size(), 2u);
    // The same module as before, so pointers handed out earlier remain right after the camera
    // arrives.
    EXPECT_EQ(impl->module_of(3), umv);
    EXPECT_EQ(umv->main_camera().get()->info().device_path, description.device_path);
    impl->stop();
}

// A camera plugged in while the core runs that forms a group of its own
// gets a module that is set up and connected like those made at start.
TEST_F(CameraCoreTest, ACameraPluggedInThatFormsANewGroupGetsAModuleThatOpensIt) {
    attach_overview_and_umv();
    auto impl = make_watched_impl();
    start_on_real_time(*impl);
    ASSERT_EQ(created().size(), 2u);

    const auto description = second_overview();
    kelvora::simulator::cameras::device_table::instance().attach(description,
                                                                 std::make_shared<cg::test_pattern_source>());
    listener_->fire(discovered(description.device_path));
    // The module exists as soon as fire() returns; only opening its camera takes longer and is
    // waited for below.
    ASSERT_EQ(created().size(), 3u);
    const auto added = created().back();
    EXPECT_EQ(added->category(), camera_module_category::vexa_vizo_overview);
    EXPECT_TRUE(ozu_test::eventually([&] { return added->is_open(); }));
    const auto device = added->main_camera();
    EXPECT_EQ(device.get()->info().device_path, description.device_path);
    EXPECT_TRUE(ozu_test::eventually([&] { return device.is_live(); }));
    impl->stop();
}

// Both axes share the focal length, and everything but the uid and that length is the same each
// time, so equality tells the corrections apart by those two.
cam::lens_correction calibrated(const char* uid, double focal_length) {
    cam::lens_correction correction;
    correction.uid = cam::lens_correction_uid::from_string(uid);
    correction.name = "calibrated";
    correction.focal_length_x = correction.focal_length_y = focal_length;
    correction.optical_center_x = correction.optical_center_y = 0.5;
    correction.projection_error = 0.3;
    return correction;
}

// Gives the core one lens for each kind of device and checks where they end up, how they are read
// back, and that a restart forgets them.
TEST_F(CameraCoreTest, GivesLensesOnlyToLensCorrectingDevicesAndReadsThemBack) {
    attach_overview_and_umv();
    const auto usb = usb_camera();
    kelvora::simulator::cameras::device_table::instance().attach(usb, std::make_shared<cg::test_pattern_source>());

    const cam::camera_lens_config overview_lens{cam::lens_uid::from_string("{11111111-0000-4000-8000-000000000001}"),
                                                camera_device_category::overview,
                                                "25 mm",
                                                {calibrated("{21111111-0000-4000-8000-000000000001}", 3.0)}};
    const cam::camera_lens_config umv_lens{cam::lens_uid::from_string("{11111111-0000-4000-8000-000000000002}"),
                                           camera_device_category::umv,
                                           "10x",
                                           {calibrated("{21111111-0000-4000-8000-000000000002}", 5.0)}};
    // Meant for the generic camera, which cannot correct lenses. The test checks that this lens is
    // neither applied nor read back.
    const cam::camera_lens_config generic_lens{cam::lens_uid::from_string("{11111111-0000-4000-8000-000000000003}"),
                                               camera_device_category::unknown,
                                               "webcam",
                                               {calibrated("{21111111-0000-4000-8000-000000000003}", 1.0)}};
    core::camera_lens_configuration configuration;
    configuration.lenses = {overview_lens, umv_lens, generic_lens};
    // Each entry names the device kind, the lens, the correction and whether it is active. The UMV
    // entry is inactive, so that both values of the flag are seen to arrive.
    configuration.user_settings = {
        {camera_device_category::overview, overview_lens.uid, overview_lens.lens_corrections[0].uid, true},
        {camera_device_category::umv, umv_lens.uid, umv_lens.lens_corrections[0].uid, false},
        {camera_device_category::unknown, generic_lens.uid, generic_lens.lens_corrections[0].uid, true},
    };

    auto camera_core = make_core();
    start_on_real_time(*camera_core, configuration);
    // A second start does not replace the configuration.
    camera_core->start({});

    const auto generic = camera_core->camera_module(0).main_camera();
    // Fatal, because the next line uses the device behind the handle.
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic.get()->info().device_path, usb.device_path);
    EXPECT_FALSE(generic.supports_lens_correction());
    EXPECT_TRUE(generic.lenses().empty());

    struct expected_device {
        int module;
        camera_device_category category;
        // The overview has three built-in lenses and gets one, which makes 4; the UMV has none and
        // gets one, which makes 1.
        std::size_t lenses;  // built-in ones and ours
        cam::lens_selection selection;
    };
    const expected_device expected[] = {
        {2, camera_device_category::overview, 4,
         {camera_device_category::overview, overview_lens.uid, overview_lens.lens_corrections[0].uid, true}},
        {3, camera_device_category::umv, 1,
         {camera_device_category::umv, umv_lens.uid, umv_lens.lens_corrections[0].uid, false}},
    };
    const auto read_back = camera_core->lens_configuration();
    std::vector<cam::lens_selection> selections;
    std::size_t lens_count = 0;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.module);
        const auto device = camera_core->camera_module(e.module).main_camera();
        EXPECT_EQ(device.category(), e.category);
        EXPECT_EQ(device.lenses().size(), e.lenses);
        EXPECT_EQ(device.current_lens().uid(), e.selection.lens_uid);
        EXPECT_EQ(device.current_lens().correction_enabled(), e.selection.active);
        lens_count += e.lenses;
        selections.push_back(e.selection);
    }
    // Compared as a whole list, so there may be no third entry for the generic camera, and the
    // overview has to come before the UMV.
    EXPECT_EQ(read_back.user_settings, selections);
    // 4 + 1 = 5: the built-in lenses are read back along with the configured ones.
    ASSERT_EQ(read_back.lenses.size(), lens_count);
    EXPECT_NE(std::find(read_back.lenses.begin(), read_back.lenses.end(), overview_lens), read_back.lenses.end());
    EXPECT_NE(std::find(read_back.lenses.begin(), read_back.lenses.end(), umv_lens), read_back.lenses.end());
    EXPECT_EQ(std::find(read_back.lenses.begin(), read_back.lenses.end(), generic_lens), read_back.lenses.end());

    // Restarted, the core discovers afresh and applies the new configuration.
    camera_core->stop();
    EXPECT_EQ(camera_core->lens_configuration(), core::camera_lens_configuration{});
    // Removed between the runs, which leaves the two lens-correcting cameras for the second start.
    kelvora::simulator::cameras::device_table::instance().detach(usb.device_path);
    start_on_real_time(*camera_core);
    EXPECT_EQ(record_->starts, 2);
    const auto again = camera_core->lens_configuration();
    EXPECT_EQ(again.lenses.size(), 3u);  // the overview's built-in lenses
    ASSERT_EQ(again.user_settings.size(), 2u);
    EXPECT_EQ(again.user_settings[0].cat, camera_device_category::overview);
    // Without a configuration the overview selects some other lens, so the earlier choice did not
    // survive the stop.
    EXPECT_NE(again.user_settings[0].lens_uid, overview_lens.uid);
    // A device without lenses: nil uids, never active.
    EXPECT_EQ(again.user_settings[1], (cam::lens_selection{camera_device_category::umv, {}, {}, false}));
}

TEST_F(CameraCoreTest, AStartWaitsForACameraThatNeverOpensOnlyUpToTheBound) {
    // Replaces the fixture's source, so that the counts below come from the one in use. With the
    // factor 200, the 30 s bound passes in about 150 ms.
    time_ = std::make_shared<counted_time_source>(200.0);
    mt::scoped_time_source faster(time_);
    const auto warnings = messages(ozu_test::records_logged_while(logger, log_level::warning, [&] {
        auto camera_core = make_core();
        // Set before the start. The camera is listed but not in the device table, so its module is
        // made and waited for but cannot open.
        listener_->list([] {
            return std::vector<camera_info>{
                {event_reason::connected, 0, overview_model, "\\\\?\\usb#vid_1a2b&pid_0001#never#{x}"}};
        });
        const auto before = mt::now();
        camera_core->start({});
        const auto waited = mt::now() - before;
        EXPECT_GE(waited, 30s);
        // It stops at the first poll after the bound: never more than the
        // bound's polls of 100 ms and one more. Counted, as a loaded machine
        // stretches scaled time.
        EXPECT_LE(time_->sleeps_of(std::this_thread::get_id()), 301u);
        EXPECT_GE(time_->sleeps_of(std::this_thread::get_id()), 1u);
    }));
    // Giving up is a single warning that names the module still closed; start() returns normally.
    EXPECT_EQ(warnings, std::vector<std::string>{"start() modules not open after 30000 ms: Vexa ViZo overview camera"});
}

// Here stop() is not called, so the destructor alone has to do its work.
TEST_F(CameraCoreTest, DestroyingAStartedCoreStopsDiscoveryAndReleasesEveryDevice) {
    attach_overview_and_umv();
    std::vector<std::weak_ptr<cam::device::base>> devices;
    {
        auto camera_core = make_core();
        start_on_real_time(*camera_core);
        // Only weak pointers are kept, and the handles they come from are temporaries that end
        // with this statement. After the block, a device that still lives must have been kept by
        // someone else.
        devices = {camera_core->camera_module(2).main_camera().get(), camera_core->camera_module(3).main_camera().get()};
    }
    EXPECT_EQ(record_->stops, 1);
    for (const auto& device : devices) EXPECT_TRUE(device.expired());
}

}  // namespace
