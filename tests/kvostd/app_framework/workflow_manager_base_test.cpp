/*
 * Drives a workflow manager and its container over toy modules that write their construction and
 * destruction into one process-wide log. The tests compare that log with the manager's creation
 * record to pin down the order of creation, reuse of modules, release in reverse, recovery from a
 * throwing constructor and first requests from several threads. Later tests look at the shutdown
 * log lines and at the PlantUML text made from the recorded graph. Since the log outlives each
 * test, the fixture empties it first, and a test calls take() to drop the events it does not want
 * to compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/app_framework/module_container.h"
#include "kvostd/app_framework/workflow_manager_base.h"
#include "kvostd/app_framework/workflow_module_base.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

// A small graph of toy modules: every module writes "+name" when it is built
// and "-name" when it goes, so that the order of both can be read back.
namespace toy_graph {

using namespace kelvora::kvostd::app_framework;

// Shared by all toy modules and tests. The mutex guards only the events; the counters are atomic
// because modules may be built on several threads.
struct lifetime_log {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> property_hooks{0};
    std::atomic<int> fragile_failures_left{0};
    std::atomic<int> slow_constructions{0};

    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns the events and empties the list under one lock, so each call yields just what
    // happened since the previous one.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }
};

// Built on first use. The settings constructor calls it, so the log is complete before that static
// object is and is destroyed after it, which lets "-settings" still be written at program exit.
lifetime_log& lifetimes() {
    static lifetime_log log;
    return log;
}

template <class T>
class toy : public workflow_module_base<T> {
protected:
    // Runs before the body of the derived constructor, so a module whose own constructor throws
    // has already written its "+name".
    explicit toy(const char* name) : workflow_module_base<T>(name) { lifetimes().add(std::string("+") + name); }
    // Also runs when a derived constructor throws, because the base is complete by then; such a
    // module therefore leaves both "+name" and "-name".
    ~toy() override { lifetimes().add(std::string("-") + this->module_name()); }
};

class bus : public toy<bus> {
public:
    bus() : toy("bus") {}
};

class sensor : public toy<sensor> {
public:
    explicit sensor(bus&) : toy("sensor") {}
    // The part that display is built from; its address shows which sensor a display belongs to.
    int channel = 0;
    void provide_user_properties(user_property_store&) override { ++lifetimes().property_hooks; }
};

class stage : public toy<stage> {
public:
    explicit stage(bus&) : toy("stage") {}
};

class mover : public toy<mover> {
public:
    mover(stage&, sensor&) : toy("mover") {}
};

// Reached from the top both directly and through the mover.
class top : public toy<top> {
public:
    // Resolved from the last parameter, sensor brings bus with it, then mover brings stage, and
    // the bus is already there. That gives bus, sensor, stage, mover, top.
    top(bus&, mover&, sensor&) : toy("top") {}
};

class fragile : public toy<fragile> {
public:
    explicit fragile(stage&) : toy("fragile") {
        // fetch_sub returns the value before the subtraction. Starting at 1, the first
        // construction sees 1 and throws, the second sees 0 and succeeds. Further constructions
        // take the counter below zero and succeed too.
        if (lifetimes().fragile_failures_left.fetch_sub(1) > 0) throw std::runtime_error("fragile failed");
    }
};

class slow : public toy<slow> {
public:
    slow() : toy("slow") {
        ++lifetimes().slow_constructions;
        // Gives a second thread time to arrive while the first one builds.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    }
};

// Given a part of the sensor rather than the sensor.
class display : public toy<display> {
public:
    // Keeps the address of a variable it does not own, so the sensor must outlive the display.
    // Release in reverse order of creation provides for that.
    explicit display(int& channel) : toy("display"), channel(&channel) {}
    int* channel;
};

}  // namespace toy_graph

// Tells the container how to build a display from the sensor named in its binding, though the
// constructor takes an int&. The specialization has to be declared before anything instantiates
// the template for display.
template <>
struct kelvora::kvostd::app_framework::module_construction<toy_graph::display> {
    static std::shared_ptr<toy_graph::display> create(toy_graph::sensor& source) {
        return std::make_shared<toy_graph::display>(source.channel);
    }
};

namespace toy_graph {

// Lives elsewhere; the container only refers to it.
class settings : public toy<settings> {
public:
    settings() : toy("settings") {}
    static settings& instance() {
        // Lives until the program ends, so its "+settings" appears once per process and no
        // manager's release writes a "-settings".
        static settings object;
        return object;
    }
};

class configured : public toy<configured> {
public:
    configured(settings&, bus&) : toy("configured") {}
};

// The bus, which the others are given, comes after two of them: the release
// order must follow creation, not the table.
using table =
    binding_table<shared_binding<script_core>, shared_binding<sensor, bus>, shared_binding<stage, bus>,
                  shared_binding<bus>, shared_binding<mover, stage, sensor>, shared_binding<top, bus, mover, sensor>,
                  shared_binding<fragile, stage>, shared_binding<slow>, instance_binding<settings, &settings::instance>,
                  shared_binding<configured, settings, bus>, shared_binding<display, sensor>>;

// The using declaration makes module() public here, so the tests can request modules directly.
class toy_manager : public workflow_manager_base<table, top> {
public:
    // The shutdown test finds the manager's records by this name, which is also the name of its
    // logger.
    toy_manager() : workflow_manager_base("toy_manager") {}

    using workflow_manager_base::module;
};

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class WorkflowManagerBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Forces the static object into being before the log is emptied. Otherwise "+settings"
        // would turn up in whichever test asked for it first.
        settings::instance();
        lifetimes().take();
        lifetimes().property_hooks = 0;
        lifetimes().fragile_failures_left = 0;
        lifetimes().slow_constructions = 0;
    }
};

TEST_F(WorkflowManagerBaseTest, ConstructionBuildsTheRootGraphOnceAndKeepsOnlyTheScriptCore) {
    toy_manager manager;
    EXPECT_THAT(manager.creation_record(), ElementsAre("script_core"));
    // Arguments are resolved last parameter first, and the throw-away graph
    // goes in reverse order of creation.
    EXPECT_THAT(lifetimes().take(), ElementsAre("+bus", "+sensor", "+stage", "+mover", "+top", "-top", "-mover",
                                                "-stage", "-sensor", "-bus"));
}

// What each request of a sequence creates, and that the manager later
// releases everything it created in reverse order of creation.
TEST_F(WorkflowManagerBaseTest, RequestsCreateMissingModulesOnceAndReleaseInReverse) {
    // One step of the sequence: created lists the modules it must add, in order of creation. The
    // requests return different types, so ask gives back a bare address, which is enough to
    // compare identity.
    struct request {
        std::string what;
        void* (*ask)(toy_manager&);
        std::vector<std::string> created;
    };
    const std::vector<request> requests = {
        {"mover", [](toy_manager& m) -> void* { return &m.module<mover>(); }, {"bus", "sensor", "stage", "mover"}},
        {"top reuses the mover's graph", [](toy_manager& m) -> void* { return &m.module<top>(); }, {"top"}},
        {"top again", [](toy_manager& m) -> void* { return &m.module<top>(); }, {}},
        {"instance binding", [](toy_manager& m) -> void* { return &m.module<configured>(); }, {"configured"}},
        {"built from a part of a dependency",
         [](toy_manager& m) -> void* { return &m.module<display>(); },
         {"display"}},
    };

    std::vector<std::string> all_created = {"script_core"};
    {
        toy_manager manager;
        // Drops the events of the throw-away root graph built by the manager's constructor.
        lifetimes().take();
        for (const auto& r : requests) {
            SCOPED_TRACE(r.what);
            void* first = r.ask(manager);
            // The second request must return the same address. Its events would land in the same
            // take() below, so a second construction would show there as well.
            EXPECT_EQ(r.ask(manager), first);
            std::vector<std::string> expected_events;
            for (const auto& name : r.created) expected_events.push_back("+" + name);
            EXPECT_THAT(lifetimes().take(), ElementsAreArray(expected_events));
            all_created.insert(all_created.end(), r.created.begin(), r.created.end());
            EXPECT_THAT(manager.creation_record(), ElementsAreArray(all_created));
        }
        // Both come from one manager, so the display must have been given the sensor already in
        // use and not a fresh one.
        EXPECT_EQ(manager.module<display>().channel, &manager.module<sensor>().channel);
    }

    // The script core leaves no toy event; the process-wide settings stay.
    std::vector<std::string> expected_release;
    // Walks the creation order backwards. For this sequence the release is display, configured,
    // top, mover, stage, sensor, bus.
    for (auto name = all_created.rbegin(); name != all_created.rend(); ++name)
        if (*name != "script_core") expected_release.push_back("-" + *name);
    EXPECT_THAT(lifetimes().take(), ElementsAreArray(expected_release));
}

TEST_F(WorkflowManagerBaseTest, PropertyHookRunsOnTheFirstRequestOnly) {
    // The module registry never forgets an address pair: a manager of static
    // storage keeps its store's address from ever being reused.
    static toy_manager manager;
    // The manager's constructor has already built and dropped a sensor as part of the root graph,
    // yet the hook has not run for it.
    EXPECT_EQ(lifetimes().property_hooks, 0);
    manager.module<sensor>();
    manager.module<sensor>();
    manager.module<mover>();  // uses the sensor without handing it out
    EXPECT_EQ(lifetimes().property_hooks, 1);
}

TEST_F(WorkflowManagerBaseTest, ConcurrentFirstRequestsShareOneInstance) {
    constexpr int thread_count = 8;
    for (int round = 0; round < 5; ++round) {
        toy_manager manager;
        // The counter belongs to the process while the manager is new in each round, so it starts
        // again from zero.
        lifetimes().slow_constructions = 0;
        std::latch start(thread_count);
        std::vector<slow*> seen(thread_count);
        std::vector<std::thread> threads;
        for (int i = 0; i < thread_count; ++i) {
            threads.emplace_back([&, i] {
                // Holds each thread until all eight have arrived, so that the first requests fall
                // as close together as possible.
                start.arrive_and_wait();
                // Each thread writes its own element, and the vector is read only after the joins,
                // so it needs no lock.
                seen[i] = &manager.module<slow>();
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(lifetimes().slow_constructions, 1);
        for (slow* s : seen) EXPECT_EQ(s, seen.front());
    }
}

TEST_F(WorkflowManagerBaseTest, ThrowingConstructorLeavesBindingEmptyAndKeepsDependencies) {
    toy_manager manager;
    lifetimes().take();
    // Set to 1, so exactly the next construction of fragile throws and the one after it succeeds.
    lifetimes().fragile_failures_left = 1;

    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { manager.module<fragile>(); }), "fragile failed");
    // The bus and the stage were complete before fragile failed, so they stay on record and the
    // retry below reuses them; only "+fragile" is logged then.
    EXPECT_THAT(manager.creation_record(), ElementsAre("script_core", "bus", "stage"));
    // The half-built module was destroyed as its constructor unwound.
    EXPECT_THAT(lifetimes().take(), ElementsAre("+bus", "+stage", "+fragile", "-fragile"));

    fragile& built = manager.module<fragile>();
    EXPECT_EQ(&manager.module<fragile>(), &built);
    EXPECT_THAT(manager.creation_record(), ElementsAre("script_core", "bus", "stage", "fragile"));
    EXPECT_THAT(lifetimes().take(), ElementsAre("+fragile"));
}

TEST_F(WorkflowManagerBaseTest, ShutdownLogsBeforeTheStoreAndTheModulesGo) {
    const auto records = ozu_test::everything_logged_while([] {
        toy_manager manager;
        manager.module<stage>();
    });
    std::vector<std::string> lines;
    for (const auto& r : records) {
        if (r.logger_name == "toy_manager" || r.logger_name == "user_property_store") {
            EXPECT_EQ(r.level, kelvora::kvostd::util::log_level::debug);
            // Cuts off the address, which changes from run to run. A message without "0x" makes
            // find() return npos, and substr() then keeps it whole.
            lines.push_back(r.message.substr(0, r.message.find("0x")));
        }
    }
    EXPECT_THAT(
        lines, ElementsAre("user_property_store()  this: ", "~toy_manager shutdown", "~user_property_store()  this: "));
}

// The recording container writes each type's edges once, even for a type
// reached twice, and still releases in reverse order of creation.
TEST_F(WorkflowManagerBaseTest, RecordingContainerDumpsTheGraphBeforeReleasing) {
    // The record and the stream are declared outside the block because the container writes the
    // dump as it goes, so both must outlive it.
    module_graph_record record;
    std::ostringstream dump;
    {
        module_container<table, recorded_resolution> container(recorded_resolution(record, dump));
        container.resolve<top>();
        container.resolve<configured>();
        EXPECT_EQ(dump.str(), "");
        // Drops the creation events; only the release is compared below.
        lifetimes().take();
    }
    EXPECT_THAT(lifetimes().take(), ElementsAre("-configured", "-top", "-mover", "-stage", "-sensor", "-bus"));

    const auto entries = record.entries();
    std::vector<std::string> names;
    // Keeps what follows the last colon, so "class toy_graph::top" becomes "top". Without a colon,
    // npos + 1 wraps to 0 and the whole name stays.
    for (const auto& e : entries) names.push_back(e.type_name.substr(e.type_name.rfind(':') + 1));
    // Each type is followed by what was resolved for it, last parameter first. The second sensor,
    // under mover, has no bus after it because that sensor already existed. The last three entries
    // belong to the second root.
    EXPECT_THAT(names, ElementsAre("top", "sensor", "bus", "mover", "sensor", "stage", "bus", "bus", "configured",
                                   "bus", "settings"));
    EXPECT_EQ(entries.front().type_name, "class toy_graph::top");
    EXPECT_EQ(entries.front().parameter_count, 3u);
    EXPECT_EQ(entries.back().parameter_count, 0u);

    // The second root's entries follow a complete graph and are not read.
    EXPECT_EQ(dump.str(),
              "@startuml uml_dumper.png\n"
              "\"class toy_graph::top\" -down-> \"class toy_graph::sensor\"\n"
              "\"class toy_graph::top\" -down-> \"class toy_graph::mover\"\n"
              "\"class toy_graph::top\" -down-> \"class toy_graph::bus\"\n"
              "\"class toy_graph::sensor\" -down-> \"class toy_graph::bus\"\n"
              "\"class toy_graph::mover\" -down-> \"class toy_graph::sensor\"\n"
              "\"class toy_graph::mover\" -down-> \"class toy_graph::stage\"\n"
              "\"class toy_graph::stage\" -down-> \"class toy_graph::bus\"\n"
              "@enduml\n");
}

TEST(ModuleGraphDumpTest, WritesWhatTheEntriesHold) {
    struct dump_case {
        std::string what;
        std::vector<module_graph_entry> entries;
        std::string expected;
    };
    // In the last case r takes a and b as children, a takes c, and b takes c and a. The second a
    // still counts one parameter, but nothing follows it and its edge to c is not written again. A
    // parent's edges come before those of its children. With no entries, not even the start and
    // end lines appear.
    const std::vector<dump_case> cases = {
        {"no entries", {}, ""},
        {"a lone root", {{"r", 0}}, "@startuml uml_dumper.png\n@enduml\n"},
        {"entries that end early", {{"r", 2}, {"a", 1}}, "@startuml uml_dumper.png\n\"r\" -down-> \"a\"\n@enduml\n"},
        {"a shared child keeps its own edges once",
         {{"r", 2}, {"a", 1}, {"c", 0}, {"b", 2}, {"c", 0}, {"a", 1}},
         "@startuml uml_dumper.png\n\"r\" -down-> \"a\"\n\"r\" -down-> \"b\"\n\"a\" -down-> \"c\"\n"
         "\"b\" -down-> \"c\"\n\"b\" -down-> \"a\"\n@enduml\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        dump_uml(c.entries, out);
        EXPECT_EQ(out.str(), c.expected);
    }
}

}  // namespace toy_graph
