// The spectroscopy core against the simulated controller, through the COM
// core's real connection and accessors, on a time line fifty times as fast
// as real time (the simulated measurement runs on the same line).

#include "kvostd/core/spec_core.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/com/com_client_qt.h"
#include "kvoqt/com/spectroscopy.h"
#include "kvoqt/com/system.h"
#include "kvostd/core/spec_core_impl.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/mt/time_source.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/thread_state.h"

namespace {

using kelvora::kvostd::core::com_core;
using kelvora::kvostd::core::spec_core;
using kelvora::kvostd::core::spec_parameters;
using kelvora::kvostd::core::spec_core_common::acquired_line;
using kelvora::kvostd::core::spec_core_common::data_acquisition_config;
using kelvora::kvostd::core::spec_core_common::state;
using kelvora::kvostd::util::log_level;
namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;
using map_info = kelvora::kvostd::spectroscopy::spectroscopy_measurement_info;

// The simulated controller on the program's time line, and a connected COM
// core; the core is destroyed before the controller.
struct spec_rig {
    // The log is switched on before connecting and cleared last, so the connection and the auto
    // capture write do not show up in a test's calls. The body runs after the members are built,
    // so the registration below is already in place when com.connect() needs the controller.
    spec_rig() {
        server->calls().enable(true);
        com.connect();
        // Without a capture the simulated controller stores no measurement file.
        com.spectroscopy().auto_capture(false);
        server->calls().clear();
    }

    // Leaves the gets, puts and method calls on the two objects the core talks to. Without the
    // create and release entries, tests can compare whole call sequences or demand that there were
    // none. The result is a copy, so later calls by the core do not change it.
    std::vector<sim::call_entry> calls() const {
        std::vector<sim::call_entry> selected;
        for (auto& e : server->calls().entries())
            if ((e.object == "Spec" || e.object == "System") && e.kind != sim::call_kind::create &&
                e.kind != sim::call_kind::release)
                selected.push_back(e);
        return selected;
    }
    // Tests list one answer for each read they want to control, such as {-1, -1, -1, 0} for three
    // polls before the start and one after it.
    void script(const QString& object, const QString& member, const QVariantList& answers) {
        server->faults().script_answers(object, member, answers);
    }

    // At a factor of 50, a wait of 10 seconds on this time line takes 0.2 seconds of real time. It
    // is installed before the world and the server are created, so the simulated measurement and
    // the core share one clock.
    std::shared_ptr<mt::scaled_time_source> time = std::make_shared<mt::scaled_time_source>(50.0);
    mt::scoped_time_source installed{time};
    sim::world world{1, sim::default_sample()};
    std::shared_ptr<sim::controller_server> server = sim::controller_server::create(world);
    // While this member lives, creating the controller class yields an application of this rig's
    // server. The lambda holds its own shared pointer, so the server lasts as long as the
    // registered factory. It is declared before `com`, so the COM core goes away while the
    // registration still stands.
    kelvora::platform::automation::scoped_server_registration registration{
        sim::controller_class_id,
        [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }};
    com_core com{[](const std::string&) {}};
};

std::shared_ptr<map_info> grid_map(std::uint32_t x_count, std::uint32_t y_count) {
    auto map = std::make_shared<map_info>();
    kelvora::kvostd::spectroscopy::grid_placement grid;
    grid.placement_mode = 1;
    grid.start = {-1.5e-6, -1.0e-6};
    grid.end = {1.5e-6, 2.0e-6};
    grid.rotation = 10.0;
    grid.x_point_count = x_count;
    grid.y_point_count = y_count;
    map->placement = grid;
    return map;
}

// What the core published, with the threads it published on.
struct run_recorder {
    // The slots run on whichever thread publishes, so they take the mutex and note that thread's
    // id. They capture `this`, so the recorder has to stay at its address and live as long as the
    // core may still publish. States are kept as integers to let tests compare them with plain
    // lists.
    explicit run_recorder(spec_core& core) {
        auto signals = core.signals_pi();
        state_connection = signals.state_changed.connect([this](state s) {
            std::lock_guard lock(mutex);
            states.push_back(static_cast<int>(s));
            state_threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        });
        lines_connection =
            signals.lines_acquired.connect([this](std::uint64_t line, const acquired_line& segments) {
                // One lock covers all three vectors, so they keep the same length and index i in
                // each describes the same publication.
                std::lock_guard lock(mutex);
                lines.push_back(line);
                data.push_back(segments);
                line_threads.push_back(std::this_thread::get_id());
                changed.notify_all();
            });
    }

    // Waits (on the scaled time line) until the condition holds.
    bool wait(const std::function<bool()>& condition) {
        // The condition is called with the mutex held. It may therefore read the vectors directly,
        // but it must not call published_states() or published_lines(), which would lock the same
        // non-recursive mutex again. The limit of 600 seconds on the time line is 12 seconds of
        // real time.
        std::unique_lock lock(mutex);
        return mt::wait_for(changed, lock, std::chrono::seconds(600), condition);
    }
    // The count covers the recorder's whole life: a full run publishes four states, so the end of
    // a second run is waited for with 8. Reaching the count says nothing about the values, which
    // tests compare afterwards.
    bool wait_for_states(std::size_t count) {
        return wait([&] { return states.size() >= count; });
    }
    std::vector<int> published_states() {
        // Returns a copy taken under the lock, so a test can look at the states while the core
        // still publishes.
        std::lock_guard lock(mutex);
        return states;
    }
    std::vector<std::uint64_t> published_lines() {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> states;
    std::vector<std::thread::id> state_threads;
    std::vector<std::uint64_t> lines;
    std::vector<acquired_line> data;
    std::vector<std::thread::id> line_threads;
    tolvo::sigslot_connection state_connection;
    tolvo::sigslot_connection lines_connection;
};

std::vector<std::string> messages_of(const std::vector<ozu_test::log_record>& records, const std::string& logger,
                                     log_level level) {
    // The logger name must match exactly, because "spec core" and "spec_core_impl" are two
    // different loggers here. The order of the records is kept, so positions in the result can be
    // compared to check what came first.
    std::vector<std::string> selected;
    for (const auto& r : records)
        if (r.logger_name == logger && r.level == level) selected.push_back(r.message);
    return selected;
}

QVariantList repeated(int count, const QVariant& value) {
    QVariantList list;
    for (int i = 0; i < count; ++i) list << value;
    return list;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Index of the first message containing `part`, or -1.
long index_of(const std::vector<std::string>& messages, const std::string& part, long from = 0) {
    // A missing message gives -1, which is smaller than any real index. A less-than check on two
    // positions therefore also holds when the first message was never logged, unless -1 is ruled
    // out separately.
    for (long i = from; i < static_cast<long>(messages.size()); ++i)
        if (contains(messages[i], part)) return i;
    return -1;
}

long count_of(const std::vector<std::string>& messages, const std::string& part) {
    return std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return contains(m, part); });
}

std::vector<QString> members(const std::vector<sim::call_entry>& calls, sim::call_kind kind) {
    std::vector<QString> selected;
    for (const auto& e : calls)
        if (e.kind == kind) selected.push_back(e.member);
    return selected;
}

// The 33 properties that a run writes, in order: 15 general ones, then 9 for each direction. The
// tests compare this list with all puts of a run, so an extra, missing or moved write fails.
// FwdMoveSpeed, BwdMoveSpeed and the two pause sampling rates are read by read_parameters() but
// not written.
const std::vector<QString>& written_parameters() {
    static const std::vector<QString> names{
        "SystemStateIdleZAxisMode", "ModuleLevel", "ActiveZController", "EnableRelative", "StartOffset",
        "StartOffsetMoveSpeed", "AutoRecalibrateProbe", "AutoRecalibrateProbeInterval", "ModulatedOutput",
        "ModulationStopValueBandwidth", "Repetition", "RepetitionMode", "SpecEndMode", "SyncOutMode", "XYMoveSpeed",
        "FwdModDatapoints", "FwdModulationMode", "FwdModulationRange", "FwdModulationStopMode",
        "FwdModulationStopValue", "FwdModulationTime", "FwdPauseDatapoints", "FwdPauseMode", "FwdPauseTime",
        "BwdModDatapoints", "BwdModulationMode", "BwdModulationRange", "BwdModulationStopMode",
        "BwdModulationStopValue", "BwdModulationTime", "BwdPauseDatapoints", "BwdPauseMode", "BwdPauseTime"};
    return names;
}

// The data lines of one acquired map point, as the core reads them.
struct channel_read {
    int group;
    int channel;
};
// Four data lines with three calls each (GetLine2, Min, Range) make 12 controller reads for one
// map point.
const std::vector<channel_read> channel_reads{{0, 0}, {0, 7}, {1, 0}, {1, 7}};

TEST(spec_core, the_acquisition_configuration_is_fixed) {
    spec_rig rig;
    spec_core core(rig.com);
    // The last two maps agree with how the run test below indexes published data: group 1 is at
    // segment 1, and channel 7 is at position 1 within its segment.
    const data_acquisition_config expected{
        {{0}, {1}}, {{0, {0, 7}}, {1, {0, 7}}}, 100, 250, {{0, 0}, {1, 1}}, {{0, 0}, {7, 1}}};
    EXPECT_EQ(core.data_acquisition_config(), expected);
    EXPECT_STREQ(core.module_name(), "spec_core");
    // Neither building the core nor asking for its configuration talks to the Spec or System
    // object.
    EXPECT_TRUE(rig.calls().empty());
}

// A complete run: what is written, what is published, and in which order.
TEST(spec_core, a_run_writes_the_block_and_the_map_and_publishes_every_line_once_in_order) {
    struct run_case {
        const char* name;
        std::uint32_t x_count;
        std::uint32_t y_count;
        bool read_parameters;
    };
    const std::vector<run_case> cases{
        {"2x2 after reading the parameters", 2, 2, true},
        {"1x1 without reading the parameters", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spec_rig rig;
        // Held by pointer so that the logged block can destroy the core while the recorder and the
        // rig are still alive.
        auto core = std::make_unique<spec_core>(rig.com);
        run_recorder recorder(*core);
        const auto map = grid_map(c.x_count, c.y_count);
        const std::size_t n = c.x_count * c.y_count;
        const auto test_thread = std::this_thread::get_id();
        const auto records = ozu_test::everything_logged_while([&] {
            if (c.read_parameters) {
                core->read_parameters();
            } else {
                // A zero block would never finish a point; another core reads a usable one.
                spec_core reader(rig.com);
                reader.read_parameters();
                core->parameters(reader.parameters());
            }
            core->spec_map(map);
            // An ASSERT inside this lambda leaves only the lambda. After a failure here the checks
            // below still run, and they then report on a run that did not take place.
            ASSERT_TRUE(core->ready());
            rig.server->calls().clear();
            core->start();
            ASSERT_TRUE(recorder.wait([&] { return !recorder.states.empty() && recorder.states.back() == 0; }));
            // Destroying the core waits for its acquisition to end, so the last messages are still
            // captured and the recorder's vectors can be read below without the lock.
            core.reset();
        });

        // A full run publishes 1 three times, the third time from the finish, and then 0. An abort
        // before the measurement starts gives only 1, 1, 0, as the edge cases further down show.
        EXPECT_EQ(recorder.published_states(), (std::vector<int>{1, 1, 1, 0}));
        std::vector<std::uint64_t> expected_lines(n);
        for (std::size_t i = 0; i < n; ++i) expected_lines[i] = i;
        EXPECT_EQ(recorder.published_lines(), expected_lines);
        // Lines come from one thread of their own: not the caller's, not the action worker's.
        for (const auto& t : recorder.line_threads) {
            EXPECT_EQ(t, recorder.line_threads.front());
            EXPECT_NE(t, test_thread);
            EXPECT_NE(t, recorder.state_threads.front());
        }

        const auto calls = rig.calls();
        // Equality with the whole list also proves that the run writes no other property and
        // writes each of these once, whatever the size of the map.
        EXPECT_EQ(members(calls, sim::call_kind::put), written_parameters());
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().member, "SystemState");  // the guard
        for (const auto& e : calls) {
            if (e.kind != sim::call_kind::put) continue;
            if (e.member == "SystemStateIdleZAxisMode") {
                EXPECT_EQ(e.arguments, QVariantList{1});
            }
        }

        // The map: switched on and set up before the start, off at the finish.
        std::vector<sim::call_entry> map_calls;
        long start_index = -1;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].member == "SetSpecMapMode" || calls[i].member == "UpdateSpecMap") map_calls.push_back(calls[i]);
            if (calls[i].member == "Start") start_index = static_cast<long>(i);
        }
        ASSERT_EQ(map_calls.size(), 3u);
        EXPECT_EQ(map_calls[0].arguments, QVariantList{true});
        // The corners are passed by axis: start x, end x, start y, end y, and then the rotation
        // and the point counts. The grid's start {-1.5e-6, -1.0e-6} and end {1.5e-6, 2.0e-6}
        // therefore appear interleaved.
        EXPECT_EQ(map_calls[1].arguments, (QVariantList{0, -1.5e-6, 1.5e-6, -1.0e-6, 2.0e-6, 10.0, int(c.x_count),
                                                        int(c.y_count), 1}));
        EXPECT_EQ(map_calls[2].arguments, QVariantList{false});
        ASSERT_NE(start_index, -1);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& e) { return e.member == "Start"; }), 1);

        // Each line: one counter read, then per data line its samples, minimum and range.
        std::vector<QString> read_members;
        for (const auto& e : calls)
            if (e.member == "GetLine2" || e.member == "Min" || e.member == "Range") read_members.push_back(e.member);
        // 48 reads for the 2x2 map and 12 for the 1x1 map. The loop below relies on this count,
        // since it works out from the position alone which read is expected.
        ASSERT_EQ(read_members.size(), n * 12);
        std::size_t k = 0;
        for (const auto& e : calls) {
            if (e.member != "GetLine2" && e.member != "Min" && e.member != "Range") continue;
            // k counts only the three read members. For k = 17 the line is 17 / 12 = 1, the data
            // line is (17 / 3) % 4 = 1, which is group 0 with channel 7, and 17 % 3 = 2 makes it
            // the Range call.
            const auto& read = channel_reads[(k / 3) % 4];
            const int line = static_cast<int>(k / 12);
            const QVariantList expected = e.member == "GetLine2"
                                              ? QVariantList{read.group, read.channel, line, 0, 2}
                                              : QVariantList{read.group, read.channel, 2};
            EXPECT_EQ(e.member, (QVariantList{"GetLine2", "Min", "Range"}[k % 3].toString()));
            EXPECT_EQ(e.arguments, expected) << "read " << k;
            const auto& segments = recorder.data[line];
            ASSERT_EQ(segments.size(), 2u);
            ASSERT_EQ(segments[read.group].size(), 2u);
            // Channels are stored by position, not by number: channel 0 is at 0 and channel 7 at
            // 1. For k = 17 this is (17 / 3) % 2 = 1.
            const auto& data_line = segments[read.group][(k / 3) % 2];
            EXPECT_EQ(data_line.conversion, 2);
            if (e.member == "Min") {
                // The minimum must be the controller's own answer, not one computed from the
                // samples, so it is compared without a tolerance.
                EXPECT_EQ(data_line.min, e.answer.toDouble());
            }
            if (e.member == "Range") {
                EXPECT_EQ(data_line.range, e.answer.toDouble());
            }
            if (e.member == "GetLine2") {
                const auto samples = e.answer.toList();
                // The sizes are asserted first, which keeps the index of the loop below inside the
                // published data.
                ASSERT_EQ(data_line.data.size(), static_cast<std::size_t>(samples.size()));
                EXPECT_FALSE(data_line.data.empty());
                for (int i = 0; i < samples.size(); ++i) EXPECT_EQ(data_line.data[i], samples[i].toInt());
            }
            ++k;
        }

        const auto core_debug = messages_of(records, "spec core", log_level::debug);
        const auto setup = messages_of(records, "spec_core_impl", log_level::debug);
        ASSERT_EQ(setup.size(), 1u);
        std::ostringstream placement;
        placement << kelvora::kvostd::spectroscopy::get_grid_placement(map);
        EXPECT_EQ(setup[0], "setup map " + placement.str());
        EXPECT_EQ(count_of(core_debug, "data_acquired()"), 1);
        const long done = index_of(core_debug, "accessor_on_done()");
        ASSERT_NE(done, -1);
        // The core reports the acquired data only after the controller's done notification has
        // been handled.
        EXPECT_GT(index_of(core_debug, "data_acquired()"), done);
        const auto warnings = messages_of(records, "spec core", log_level::warning);
        // Reading the parameters is what normally connects the controller's notifications. A core
        // that got its block from elsewhere has none at start(), so start() connects them itself
        // and logs one warning.
        if (c.read_parameters) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings,
                      std::vector<std::string>{"start() notifications were not connected, connecting them now"});
        }
        EXPECT_TRUE(messages_of(records, "spec core", log_level::error).empty());
    }
}

TEST(spec_core, a_parameter_block_is_sent_only_by_the_next_run_and_switches_recalibration_by_its_interval) {
    struct recalibration_case {
        int interval;
        bool switched_on;
    };
    // The block's interval decides the AutoRecalibrateProbe switch: 0 writes false and 5 writes
    // true. The interval itself is written in both cases.
    for (const auto& c : {recalibration_case{0, false}, recalibration_case{5, true}}) {
        SCOPED_TRACE(c.interval);
        spec_rig rig;
        spec_core core(rig.com);
        run_recorder recorder(core);
        core.read_parameters();
        auto block = core.parameters();
        // These three fields are zero or false after read_parameters(), so they are set here to
        // values that cannot have come from the reading.
        block.module_level = 3;
        block.active_z_controller = true;
        block.enable_relative = true;
        block.auto_recalibrate_probe_interval = c.interval;
        rig.server->calls().clear();
        core.parameters(block);
        core.spec_map(grid_map(1, 1));
        // Handing over the block and the map only stores them. The log was cleared after
        // read_parameters(), so any entry here would be an early write.
        EXPECT_TRUE(rig.calls().empty());
        EXPECT_EQ(core.parameters(), block);

        core.start();
        // The fourth state ends the run, so all of its writes are in the log by now.
        ASSERT_TRUE(recorder.wait_for_states(4));
        std::map<QString, QVariant> written;
        // Keeps the last value written for each property. A property that was never written yields
        // an invalid QVariant, which fails the comparison below.
        for (const auto& e : rig.calls())
            if (e.kind == sim::call_kind::put) written[e.member] = e.arguments.value(0);
        EXPECT_EQ(written["ModuleLevel"], QVariant(3));
        EXPECT_EQ(written["ActiveZController"], QVariant(true));
        EXPECT_EQ(written["EnableRelative"], QVariant(true));
        EXPECT_EQ(written["AutoRecalibrateProbe"], QVariant(c.switched_on));
        EXPECT_EQ(written["AutoRecalibrateProbeInterval"], QVariant(c.interval));
        EXPECT_EQ(written["XYMoveSpeed"], QVariant(block.xy_move_speed));
        EXPECT_EQ(written["FwdModulationTime"], QVariant(block.forward.modulation_time));
        EXPECT_EQ(written["BwdPauseTime"], QVariant(block.backward.pause.time));
    }
}

TEST(spec_core, reading_the_parameters_makes_its_reads_in_order_and_leaves_the_unread_fields_zero) {
    spec_rig rig;
    rig.script("Spec", "BwdMoveSpeed", {2.5});
    rig.script("Spec", "FwdPauseSamplingRate", {4000.0});
    rig.script("Spec", "ModulatedOutput", {7});
    rig.script("Spec", "FwdPauseMode", {-3});
    spec_core core(rig.com);
    auto block = core.parameters();
    // Set before the reading to show that read_parameters() replaces the whole block. Both fields
    // must be back at zero and false afterwards, though the controller is never asked for them.
    block.module_level = 9;
    block.enable_relative = true;
    core.parameters(block);
    rig.server->calls().clear();
    core.read_parameters();

    const std::vector<QString> expected{
        "BwdModDatapoints", "BwdModulationMode", "BwdModulationRange", "BwdModulationStopMode",
        "BwdModulationStopValue", "BwdModulationTime", "BwdMoveSpeed", "BwdPauseDatapoints", "BwdPauseMode",
        "BwdPauseSamplingRate", "BwdPauseTime", "FwdModDatapoints", "FwdModulationMode", "FwdModulationRange",
        "FwdModulationStopMode", "FwdModulationStopValue", "FwdModulationTime", "FwdMoveSpeed", "FwdPauseDatapoints",
        "FwdPauseMode", "FwdPauseSamplingRate", "FwdPauseTime", "StartOffset", "StartOffsetMoveSpeed",
        "AutoRecalibrateProbeInterval", "ModulatedOutput", "ModulationStopValueBandwidth", "Repetition",
        "RepetitionMode", "SpecEndMode", "SyncOutMode", "XYMoveSpeed"};
    const auto calls = rig.calls();
    EXPECT_EQ(members(calls, sim::call_kind::get), expected);
    // Together with the line above this rules out anything but the 32 gets, so reading the
    // parameters writes nothing and calls no method on these objects.
    EXPECT_EQ(calls.size(), expected.size());

    const auto read = core.parameters();
    EXPECT_EQ(read.module_level, 0);
    EXPECT_FALSE(read.active_z_controller);
    EXPECT_FALSE(read.enable_relative);
    EXPECT_EQ(read.forward.sampling_rate, 0.0);
    EXPECT_EQ(read.backward.sampling_rate, 0.0);
    EXPECT_EQ(read.backward.move_speed, 2.5);
    EXPECT_EQ(read.forward.pause.sampling_rate, 4000.0);
    // Values of the enumerations are passed on as read: 7 and -3 come back unchanged, neither
    // limited to a range nor replaced by a default.
    EXPECT_EQ(static_cast<int>(read.modulated_output), 7);
    EXPECT_EQ(static_cast<int>(read.forward.pause.mode), -3);
    EXPECT_EQ(read.forward.mod_datapoints, 2048);
}

// The controller's line counter, scripted from the start of the run.
TEST(spec_core, the_acquisition_follows_the_line_counter) {
    struct counter_case {
        const char* name;
        std::uint32_t x_count;
        std::uint32_t y_count;
        QVariantList counter;
        std::function<void(const std::vector<std::string>& info, const std::vector<std::string>& debug,
                            const std::vector<sim::call_entry>& calls)>
            check;
    };
    // Counter reads between the last read of the previous line and the first
    // of this one: one when the line was read at once, more after a poll
    // that found nothing new (and slept).
    const auto polls_before_line = [](const std::vector<sim::call_entry>& calls, int line) {
        int polls = 0;
        for (const auto& e : calls) {
            if (e.member == "GetLine2" && e.arguments.value(2).toInt() == line) return polls;
            if (e.member == "Range") polls = 0;
            if (e.member == "Currentline") ++polls;
        }
        return -1;
    };
    const std::vector<counter_case> cases{
        {"not yet started for three polls", 2, 2, {-1, -1, -1, 0},
         [](auto& info, auto&, auto&) {
             EXPECT_EQ(count_of(info, "wait_for_first_line() waiting for start: current_line_backend: -1"), 3);
             // Both counts being 3 means that the core waited exactly once for each scripted -1
             // and stopped waiting as soon as the counter showed 0.
             EXPECT_EQ(count_of(info, "wait_for_first_line() waiting for start"), 3);
         }},
        {"two lines ready at once", 2, 3, {0, 0, 1, 1, 3, 3, 3, 5, 5, 5},
         [&](auto& info, auto&, auto& calls) {
             EXPECT_NE(index_of(info, "acquire_line() local: 3 backend: 5"), -1);
             EXPECT_EQ(index_of(info, "acquire_line() local: 4 backend: 5"),
                       index_of(info, "acquire_line() local: 3 backend: 5") + 1);
             EXPECT_EQ(polls_before_line(calls, 4), 1);
             EXPECT_EQ(polls_before_line(calls, 3), 2);
         }},
        {"finished before the lines were read", 2, 2, {0, 0, 0, -1, -1, -1, -1},
         [&](auto& info, auto&, auto& calls) {
             for (int line = 0; line < 4; ++line) {
                 // The counter is back at -1 once the run is over. The core then uses the number
                 // of map points, 4, as its limit, so the remaining lines are still read.
                 EXPECT_NE(index_of(info, "acquire_line() local: " + std::to_string(line) + " backend: 4"), -1);
                 if (line > 0) {
                     EXPECT_EQ(polls_before_line(calls, line), 1);
                 }
             }
         }},
        {"standing above one from before the run", 2, 2, repeated(400, 5),
         [](auto& info, auto& debug, auto&) {
             // The map has only 4 points, so a leftover 5 would make every line look ready before
             // anything was measured. The core must keep waiting instead of trusting it.
             EXPECT_GT(count_of(info, "wait_for_first_line() waiting: current_line_backend: 5"), 0);
             const long first_line = index_of(info, "acquire_line() local: 0 backend: 5");
             ASSERT_NE(first_line, -1);
             EXPECT_EQ(index_of(info, "acquire_line() local: 3 backend: 5"), first_line + 3);
             // The done notification ended the wait.
             EXPECT_LT(index_of(debug, "accessor_on_done()"), index_of(debug, "data_acquired()"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spec_rig rig;
        spec_core core(rig.com);
        run_recorder recorder(core);
        const auto records = ozu_test::everything_logged_while([&] {
            core.read_parameters();
            core.spec_map(grid_map(c.x_count, c.y_count));
            // Scripted after the set-up calls and just before the start, so that the run's own
            // first poll gets the first value.
            rig.script("Spec", "Currentline", c.counter);
            rig.server->calls().clear();
            core.start();
            ASSERT_TRUE(recorder.wait_for_states(4));
        });
        std::vector<std::uint64_t> expected(c.x_count * c.y_count);
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        EXPECT_EQ(recorder.published_lines(), expected);
        EXPECT_EQ(recorder.published_states(), (std::vector<int>{1, 1, 1, 0}));
        const auto info = messages_of(records, "spec core", log_level::info);
        // The message gives the number of lines read, not the last index: 4 for the 2x2 maps and 6
        // for the 2x3 map.
        EXPECT_EQ(info.back(), "Acquiring Stopped at line " + std::to_string(expected.size()));
        c.check(info, messages_of(records, "spec core", log_level::debug), rig.calls());
    }
}

// Every counter read takes longer than the whole run, so the counter reads
// -1 before the run and -1 after it: only the done notification tells the
// two apart, and the run's line is read once it has come.
TEST(spec_core, a_run_over_before_the_first_counter_read_still_delivers_its_lines) {
    spec_rig rig;
    spec_core core(rig.com);
    run_recorder recorder(core);
    const auto records = ozu_test::everything_logged_while([&] {
        core.read_parameters();
        core.spec_map(grid_map(1, 1));
        // 10 seconds on the time line, so 0.2 seconds of real time for each counter read.
        rig.server->faults().delay("Spec", "Currentline", 10.0);
        rig.server->calls().clear();
        core.start();
        ASSERT_TRUE(recorder.wait_for_states(4));
    });
    EXPECT_EQ(recorder.published_lines(), std::vector<std::uint64_t>{0});
    EXPECT_EQ(recorder.published_states(), (std::vector<int>{1, 1, 1, 0}));
    int counter_reads = 0;
    for (const auto& e : rig.calls()) {
        if (e.member != "Currentline") continue;
        ++counter_reads;
        EXPECT_EQ(e.answer, QVariant(-1));
    }
    EXPECT_GT(counter_reads, 0);
    const auto info = messages_of(records, "spec core", log_level::info);
    // The wait ends although the counter still shows -1, so it was not the counter that ended it.
    EXPECT_NE(index_of(info, "wait_for_first_line() DONE current_line_backend: -1"), -1);
    EXPECT_NE(index_of(info, "acquire_line() local: 0 backend: 1"), -1);
    EXPECT_EQ(info.back(), "Acquiring Stopped at line 1");
    EXPECT_EQ(count_of(messages_of(records, "spec core", log_level::debug), "data_acquired()"), 1);
    EXPECT_TRUE(messages_of(records, "spec core", log_level::error).empty());
}

TEST(spec_core, rejected_and_dropped_events_change_nothing) {
    // Each case acts on a core that is ready to run and names the states it must publish and a
    // piece of text that some message must contain. An empty state list means that the core never
    // left idle.
    struct edge_case {
        const char* name;
        std::function<void(spec_rig&, spec_core&, run_recorder&)> act;
        std::vector<int> states;
        const char* logged;  // by the machine or the core
    };
    const std::vector<edge_case> cases{
        {"start while the controller is busy",
         [](spec_rig& rig, spec_core& core, run_recorder&) {
             // The start's guard reads SystemState and lets the run begin at 1. A single 2 is
             // enough to have the event rejected, and nothing is written.
             rig.script("System", "SystemState", {2});
             core.start();
         },
         {}, "[Reject]"},
        {"start without a map",
         [](spec_rig&, spec_core& core, run_recorder&) {
             // Takes away the map that the loop below sets for every case.
             core.spec_map(nullptr);
             core.start();
         },
         {}, "start_g() no spectroscopy map set"},
        {"abort while idle", [](spec_rig&, spec_core& core, run_recorder&) { core.abort(); }, {}, "abort_e"},
        {"abort during the set-up",
         [](spec_rig& rig, spec_core& core, run_recorder& recorder) {
             // The write takes 0.4 seconds of real time, which keeps the set-up busy while abort()
             // is called right behind start(). The run then ends without entering the measurement,
             // hence three states instead of four.
             rig.server->faults().delay("Spec", "ModuleLevel", 20.0);
             core.start();
             core.abort();
             ASSERT_TRUE(recorder.wait_for_states(3));
         },
         {1, 1, 0}, "abort_setup_a"},
        {"a set-up that fails waits for the abort",
         [](spec_rig&, spec_core& core, run_recorder& recorder) {
             auto positions = std::make_shared<map_info>();
             // A list of positions instead of a grid makes the set-up throw. The core does not
             // fall back to idle by itself; the 0 comes only with the abort.
             positions->placement = kelvora::kvostd::spectroscopy::position_list{{0.0, 0.0, 0.0}};
             core.spec_map(positions);
             core.start();
             core.abort();
             ASSERT_TRUE(recorder.wait_for_states(3));
         },
         {1, 1, 0}, "Exception: "},
        {"abort during the clean-up",
         [](spec_rig&, spec_core& core, run_recorder& recorder) {
             // The finish publishes its state before it waits for the controller.
             auto connection = core.signals_pi().state_changed.connect([&, published = 0](state) mutable {
                 // The third state is the one from the finish, so abort() is called from inside
                 // that publication. The slot keeps its own count, which starts when it is
                 // connected, before the start.
                 if (++published == 3) core.abort();
             });
             core.start();
             ASSERT_TRUE(recorder.wait_for_states(4));
         },
         {1, 1, 1, 0}, "finish_a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spec_rig rig;
        spec_core core(rig.com);
        run_recorder recorder(core);
        core.read_parameters();
        core.spec_map(grid_map(1, 1));
        rig.server->calls().clear();
        const auto records = ozu_test::everything_logged_while([&] { c.act(rig, core, recorder); });
        EXPECT_EQ(recorder.published_states(), c.states);
        std::vector<std::string> all;
        for (const auto& r : records) all.push_back(r.message);
        EXPECT_NE(index_of(all, c.logged), -1) << c.logged;
        const auto calls = rig.calls();
        // Fewer than four states means that the measurement was never entered, so the controller
        // must not have been told to start.
        if (c.states.size() < 4) {
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& e) { return e.member == "Start"; }), 0);
        }
        // Without any state there was no set-up either, so not a single property may have been
        // written.
        if (c.states.empty()) {
            EXPECT_TRUE(members(calls, sim::call_kind::put).empty());
        }
        if (std::string(c.name) == "start without a map") {
            EXPECT_EQ(messages_of(records, "spec_core_impl", log_level::error),
                      std::vector<std::string>{"start_g() no spectroscopy map set"});
        }
        if (std::string(c.name) == "a set-up that fails waits for the abort") {
            const auto errors = messages_of(records, "spec core", log_level::error);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("Exception: ", 0), 0u);
            // The set-up failed before its first method call: neither the map nor a start reached
            // the controller, and the abort sent no stop.
            EXPECT_TRUE(members(calls, sim::call_kind::call).empty());
        }
        if (std::string(c.name) == "abort during the clean-up") {
            // An abort that arrives during the clean-up must not run the action that stops a
            // measurement; the run still ends with its usual four states.
            EXPECT_EQ(count_of(all, "abort_running_a"), 0);
        }
    }
}

TEST(spec_core, an_abort_during_the_run_stops_the_controller_and_returns_once_it_is_idle) {
    spec_rig rig;
    auto owned = std::make_unique<spec_core>(rig.com);
    spec_core& core = *owned;
    run_recorder recorder(core);
    core.read_parameters();
    core.read_parameters();  // a second pair of handlers
    core.spec_map(grid_map(3, 3));
    const auto test_thread = std::this_thread::get_id();
    const auto records = ozu_test::everything_logged_while([&] {
        // Reading a line takes far longer than measuring one, so the
        // acquisition never waits between lines, and an abort once line 2's
        // first samples are in lands while line 2 is being read.
        rig.server->faults().delay("Spec", "Range", 5.0);
        core.start();
        ASSERT_TRUE(recorder.wait([&] { return recorder.lines.size() >= 2; }));
        const auto reading_line_2 = [&] {
            for (const auto& e : rig.calls())
                if (e.member == "GetLine2" && e.arguments.value(2).toInt() == 2) return true;
            return false;
        };
        while (!reading_line_2()) mt::sleep_for(std::chrono::milliseconds(10));
        core.start();  // dropped: a run is going
        core.abort();
        // A marker in the same log, so that the moment abort() returned can be placed among the
        // core's own messages.
        kelvora::kvostd::util::log(log_level::info, "test", "abort() returned");
        // The clean-up's state is out before abort() returns. Nothing is promised here about the
        // fourth, so the test waits for it next.
        EXPECT_GE(recorder.published_states().size(), 3u);
        ASSERT_TRUE(recorder.wait_for_states(4));
        // The acquisition logs its end once its read in progress returns;
        // destroying the core waits for it.
        owned.reset();
    });
    EXPECT_EQ(recorder.published_states(), (std::vector<int>{1, 1, 1, 0}));
    // An abort publishes the clean-up state on the thread that called it, so slots run inside the
    // caller's abort().
    EXPECT_EQ(recorder.state_threads[2], test_thread);
    const auto calls = rig.calls();
    // One Start although start() was called twice: the second call, made during the run, did not
    // reach the controller.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& e) { return e.member == "Start"; }), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& e) { return e.member == "Stop"; }), 1);

    std::vector<std::string> all;
    for (const auto& r : records) all.push_back(r.message);
    // Both stopped handlers process the clean-up event; the second finds the machine idle.
    EXPECT_EQ(count_of(all, "accessor_on_stopped()"), 2);
    // Adds one for each message that contains both words; either word alone may also appear in
    // messages about other events.
    long events = 0;
    for (const auto& m : all) events += contains(m, "ProcessEvent") && contains(m, "cleanup_done_e");
    EXPECT_EQ(events, 2);
    // The clean-up ran nested inside the stop, before the wait for the idle controller.
    const long idle_transition = index_of(all, "cleanup_s -> ");
    ASSERT_NE(idle_transition, -1);
    EXPECT_LT(idle_transition, index_of(all, "wait_for_controller_idle() begin"));
    // abort() returned only after the idle controller and the settle.
    ASSERT_NE(index_of(all, "wait_for_controller_idle() end"), -1);
    EXPECT_LT(index_of(all, "wait_for_controller_idle() end"), index_of(all, "abort() returned"));

    // No partial line: the published lines are the count at the abort.
    const auto info = messages_of(records, "spec core", log_level::info);
    const auto lines = recorder.published_lines();
    const long aborted = index_of(info, "Data Acquiring aborted at line ");
    ASSERT_NE(aborted, -1);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(info[aborted], "Data Acquiring aborted at line " + std::to_string(lines.size()));
    // After an abort the end message gives 0, unlike a finished run, where it gives the number of
    // lines.
    EXPECT_EQ(info[aborted + 1], "Acquiring Stopped at line 0");
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], i);
    // An aborted run must not report its data as acquired.
    EXPECT_EQ(count_of(messages_of(records, "spec core", log_level::debug), "data_acquired()"), 0);
}

TEST(spec_core, the_wait_for_the_idle_controller_is_bounded) {
    spec_rig rig;
    spec_core core(rig.com);
    run_recorder recorder(core);
    core.read_parameters();
    core.spec_map(grid_map(1, 1));
    // Enough busy answers to outlast the wait for the idle controller. The 1 put in front lets the
    // start's guard pass; without it the run would be rejected and no state would come.
    QVariantList busy = repeated(600, 2);
    busy.prepend(1);  // the start's guard
    rig.script("System", "SystemState", busy);
    const auto records = ozu_test::everything_logged_while([&] {
        core.start();
        ASSERT_TRUE(recorder.wait_for_states(4));
    });
    // The timeout is logged as an error, but the core still returns to idle as after a normal run.
    EXPECT_EQ(recorder.published_states(), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(messages_of(records, "spec core", log_level::error),
              std::vector<std::string>{"wait_for_controller_idle() timed out, system_state: 2"});
    const auto debug = messages_of(records, "spec core", log_level::debug);
    EXPECT_NE(index_of(debug, "wait_for_controller_idle() end"), -1);
}

TEST(spec_core, destroying_the_core_during_a_run_stops_the_controller) {
    spec_rig rig;
    auto core = std::make_unique<spec_core>(rig.com);
    // Kept apart from the core so that it outlives core.reset() and would record any line
    // published later.
    auto recorder = std::make_unique<run_recorder>(*core);
    core->read_parameters();
    core->spec_map(grid_map(3, 3));
    // Each line's read takes seconds, so the run is still far from its end
    // when the core goes, however late this thread gets there.
    rig.server->faults().delay("Spec", "Range", 5.0);
    core->start();
    ASSERT_TRUE(recorder->wait([&] { return !recorder->lines.empty(); }));
    core.reset();
    const auto lines = recorder->published_lines().size();
    const auto calls = rig.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& e) { return e.member == "Stop"; }), 1);
    // The 3x3 map has 9 points; fewer published lines prove that the core was destroyed in the
    // middle of the run.
    EXPECT_LT(lines, 9u);
    mt::sleep_for(std::chrono::seconds(5));
    // Five more seconds on the time line bring no new line, so no acquisition goes on after the
    // core is gone.
    EXPECT_EQ(recorder->published_lines().size(), lines);
}


// The log is cumulative: once a line has been asked for, this stays true until the log is cleared,
// even if a later run has started.
bool reading_line(const spec_rig& rig, int line) {
    for (const auto& e : rig.calls())
        if (e.member == "GetLine2" && e.arguments.value(2).toInt() == line) return true;
    return false;
}

// An aborted acquisition may still be inside a controller read when the next
// run starts; the new run must not send it on, nor share its line counter.
TEST(spec_core, a_start_right_after_an_abort_measures_the_new_run_alone) {
    spec_rig rig;
    spec_core core(rig.com);
    run_recorder recorder(core);
    core.read_parameters();
    core.spec_map(grid_map(2, 2));
    // Line 1's range read outlasts the abort, the settle and the next set-up.
    rig.server->faults().delay("Spec", "Range", 10.0);
    core.start();
    ASSERT_TRUE(recorder.wait([&] { return recorder.lines.size() >= 1; }));
    // The wait is on the rig's call log, which does not notify the recorder's condition variable,
    // so it has to be polled.
    ASSERT_TRUE(ozu_test::eventually([&] { return reading_line(rig, 1); }));
    core.abort();
    ASSERT_TRUE(recorder.wait_for_states(4));
    rig.server->faults().delay("Spec", "Range", 0.0);
    const std::size_t first_run = recorder.published_lines().size();
    EXPECT_EQ(first_run, 1u);

    core.start();
    ASSERT_TRUE(recorder.wait_for_states(8));
    const auto lines = recorder.published_lines();
    EXPECT_EQ(std::vector<std::uint64_t>(lines.begin() + static_cast<long>(first_run), lines.end()),
              (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(recorder.published_states(), (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 0}));
}

// Destroying a running core aborts its run, which stops the controller. A
// stop of the connection meanwhile drops that queued call, which then throws
// out of the abort: the destructor logs it and ends all the same.
TEST(spec_core, destroying_a_running_core_whose_abort_call_is_dropped_logs_it_and_ends) {
    std::shared_ptr<mt::scaled_time_source> time = std::make_shared<mt::scaled_time_source>(50.0);
    mt::scoped_time_source installed{time};
    sim::world world{1, sim::default_sample()};
    std::shared_ptr<sim::controller_server> server = sim::controller_server::create(world);
    kelvora::platform::automation::scoped_server_registration registration{
        sim::controller_class_id,
        [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }};
    // The parts of the COM core are built by hand here, because the test has to post to the client
    // and stop it directly. The client comes first, since both accessors hold a pointer to it and
    // must be destroyed before it.
    kelvora::kvoqt::com::com_client_qt client;
    kelvora::kvoqt::com::system controller(&client);
    kelvora::kvoqt::com::spectroscopy spectroscopy(&client);
    client.start();
    spectroscopy.auto_capture(false);

    auto core = std::make_unique<kelvora::kvostd::core::spec_core_impl>(controller, spectroscopy,
                                                                        [&client] { return client.is_connected(); });
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t lines = 0;
    // Id of the thread that destroys the core, or 0 while there is none. Like `lines` and
    // `reported_by_destroyer`, it is shared between threads and guarded by `mutex`.
    std::uint32_t destroying = 0;
    bool reported_by_destroyer = false;
    auto line_slot = core->lines_acquired().connect([&](std::uint64_t, const acquired_line&) {
        std::lock_guard lock(mutex);
        ++lines;
        changed.notify_all();
    });
    // The abort reports the state on the destroying thread just before it
    // calls the controller.
    auto state_slot = core->state_changed().connect([&](state) {
        std::lock_guard lock(mutex);
        if (destroying != 0 && destroying == mt::current_thread_id()) reported_by_destroyer = true;
    });
    core->read_parameters();
    core->spec_map(grid_map(3, 3));
    core->start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(mt::wait_for(changed, lock, std::chrono::seconds(600), [&] { return lines > 0; }));
    }

    // The connection's thread is held, so that the abort's call waits in its queue.
    std::promise<void> held;
    std::promise<void> release;
    // The future is shared because a plain one can only be moved, which would make the lambda
    // impossible to copy.
    client.post([&held, released = release.get_future().share()] {
        held.set_value();
        released.wait();
    });
    // Returns only when the connection's thread is inside the posted task. Without this wait the
    // abort's call might still be carried out before the thread is held.
    held.get_future().wait();
    std::vector<ozu_test::log_record> errors;
    auto destruction = std::async(std::launch::async, [&] {
        {
            std::lock_guard lock(mutex);
            // Set before the reset, so that the state slot can tell this thread's publication from
            // those of the core's own threads.
            destroying = mt::current_thread_id();
        }
        errors = ozu_test::records_logged_while("spec core", log_level::error, [&] { core.reset(); });
    });
    const auto waiting_on_the_call = [&] {
        std::lock_guard lock(mutex);
        // Being blocked is not enough, since the thread may wait for other things before. The
        // report comes just before the controller call, so both together show that the call is
        // queued.
        return reported_by_destroyer && ozu_test::thread_blocked(destroying);
    };
    ASSERT_TRUE(ozu_test::eventually(waiting_on_the_call));
    // Runs on its own thread, which leaves this one free to release the held connection thread
    // afterwards.
    auto stopping = std::async(std::launch::async, [&] { client.stop(); });

    // These 20 seconds are real time, not the scaled time line. The connection's thread is still
    // held during the wait, so the destructor can only end because its queued call was dropped.
    const bool destroyed = destruction.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released and collected before the assertion below. Leaving the test earlier would block in
    // the destructors of the two futures, which wait for their tasks, while the connection's
    // thread would never be let go.
    release.set_value();
    stopping.get();
    ASSERT_TRUE(destroyed);
    // Completes the other thread's work, after which `errors`, filled there, can be read here.
    destruction.get();
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(contains(errors[0].message, "Exception: ")) << errors[0].message;
    EXPECT_TRUE(contains(errors[0].message, "COM call dropped")) << errors[0].message;
}

}  // namespace
