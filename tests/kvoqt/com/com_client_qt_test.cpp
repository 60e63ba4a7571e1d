// The controller connection: lifecycle on the COM thread, the call pattern,
// dropped and misplaced calls, and the status poller.

#include "kvoqt/com/com_client_qt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "com_test_server.h"
#include "kvoqt/com/accessor_helper.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/util/utf8.h"
#include "kvowin32/com/com_client.h"
#include "platform/automation/apartment.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvoqt::com::accessor_helper;
using kelvora::kvoqt::com::com_client_qt;
using kelvora::kvoqt::com::com_timing;
using namespace std::chrono_literals;
namespace automation = kelvora::platform::automation;

// A minimal accessor: reads and calls through the call pattern, and poll
// events under its own name.
class probe : public accessor_helper {
public:
    using accessor_helper::accessor_helper;
    // Poll functions may refer to this object, so they are removed before its parts are destroyed.
    // Removal waits for one that is running.
    ~probe() override { remove_poll_events(); }

    int status() {
        // The lambda runs on the COM thread while the caller waits for its result. Without a
        // connection, com_access returns the default value, here 0.
        return com_access<int>([](com_client_qt& c) { return invoke<int>(*c.approach(), "Status()"); });
    }
    bool is_moving() {
        return com_access<bool>([](com_client_qt& c) { return read_property<bool>(*c.approach(), "IsMoving"); });
    }
    double approach_speed() {
        return com_access<double>(
            [](com_client_qt& c) { return read_property<double>(*c.approach(), "ApproachSpeed"); });
    }
    std::string version() {
        // The controller text is converted inside the task, so what crosses to the calling thread
        // is a plain std::string.
        return com_access<std::string>(
            [](com_client_qt& c) { return from_controller_text(read_property<QString>(*c.application(), "Version")); });
    }
    template <class Result, class Access>
    Result run(Access access) {
        // Lets a test run its own code through the call pattern, for instance a task that throws
        // or one that records its order.
        return com_access<Result>(access);
    }
    void watch(std::function<bool()> condition, std::function<void()> action) {
        add_poll_event(std::move(condition), std::move(action));
    }
    void forget() { remove_poll_events(); }

    using accessor_helper::from_controller_path;
    using accessor_helper::from_controller_text;
    using accessor_helper::to_controller_path;
    using accessor_helper::to_controller_text;
    using accessor_helper::to_int_vector;
};

std::thread::id com_thread_of(com_client_qt& client) {
    // Runs on the COM thread whether or not the client is connected, since that thread outlives
    // stop().
    return client.call<std::thread::id>([] { return std::this_thread::get_id(); });
}

automation::apartment_counts apartment_of(com_client_qt& client) {
    // The counts belong to the thread that asks, so the question has to be asked on the COM
    // thread.
    return client.call<automation::apartment_counts>([] { return automation::current_thread_apartment(); });
}

std::vector<std::string> messages_of(const std::vector<ozu_test::log_record>& records, const std::string& logger) {
    std::vector<std::string> messages;
    for (const auto& r : records)
        if (r.logger_name == logger) messages.push_back(r.message);
    return messages;
}

// An ordered record of what the poll functions did, with their thread.
struct poll_trace {
    void add(const std::string& what) {
        // The poller thread writes while the test thread reads. Step and thread are added under
        // one lock, so both vectors stay aligned.
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return steps;
    }
    std::size_t count(const std::string& what) {
        // The lock is taken inside snapshot(). Holding it here as well would deadlock, as
        // std::mutex is not recursive.
        auto s = snapshot();
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), what));
    }
    std::mutex mutex;
    std::vector<std::string> steps;
    std::vector<std::thread::id> threads;
};

// Follows two full connections of one client. The server's journal shows which objects are taken
// and released and on which thread, and the apartment counts show that each initialisation is
// matched by one release.
TEST(com_client_qt, connects_and_disconnects_on_the_com_thread_in_the_object_order) {
    ozu_test::com_test_server server;
    server.object("Application").script.properties["Version"] = QStringLiteral("2.7.1");
    server.object("Approach").script.properties["ApproachSpeed"] = 4.5;
    std::vector<ozu_test::log_record> records;
    {
        com_client_qt client;
        probe accessor(&client);
        EXPECT_EQ(client.process_name(), "V2700.exe");
        records = ozu_test::everything_logged_while([&] {
            client.start();
            // A second start while connected changes nothing: one application is created, the
            // apartment is initialised once and the log lines appear once.
            client.start();
        });
        EXPECT_TRUE(client.is_connected());
        EXPECT_EQ(server.applications_created, 1);
        EXPECT_EQ(
            messages_of(records, "com_client_qt"),
            (std::vector<std::string>{"do_init_com start", "do_init_com initiated", "do_init_com poller started"}));
        EXPECT_EQ(apartment_of(client).initialisations, 1);
        EXPECT_EQ(accessor.version(), "2.7.1");
        // client.version() goes to the controller directly, without the call pattern, so it is
        // wrapped in a task here. Together with the accessor's read it accounts for the two
        // Version entries at the end of `taken`.
        EXPECT_EQ(client.call<std::string>([&] { return client.version(); }), "2.7.1");
        EXPECT_DOUBLE_EQ(accessor.approach_speed(), 4.5);

        std::vector<std::string> taken;
        // Sub-objects come from the application and the scan head, so reads on other objects, such
        // as ApproachSpeed, are left out.
        for (const auto& e : server.journal.of("get"))
            if (e.object == "Application" || e.object == "ScanHead") taken.push_back(e.member);
        EXPECT_EQ(taken,
                  (std::vector<std::string>{"Approach", "Scan", "Stage", "Spec", "Video", "System", "OperatingMode",
                                            "ZController", "ScanHead", "ThermalTuning", "CantileverList",
                                            "DeflectionCalibration", "BatchManager", "Version", "Version"}));

        client.stop();
        EXPECT_FALSE(client.is_connected());
        std::vector<std::string> released;
        for (const auto& e : server.journal.of("release")) released.push_back(e.object);
        // Close to the reverse of the order of taking, with one exception: Scan was taken before
        // Stage and Spec and is also released before them. The application goes last, after the
        // objects obtained through it.
        EXPECT_EQ(released,
                  (std::vector<std::string>{"BatchManager", "DeflectionCalibration", "CantileverList", "ThermalTuning",
                                            "ScanHead", "ZController", "OperatingMode", "System", "Video", "Scan",
                                            "Spec", "Stage", "Approach", "Application"}));

        // Disconnected: defaults, and the controller is not reached.
        const auto before = server.journal.entries().size();
        EXPECT_EQ(accessor.version(), "");
        EXPECT_DOUBLE_EQ(accessor.approach_speed(), 0.0);
        // An unchanged journal length shows that the two defaults above were given without a
        // controller call.
        EXPECT_EQ(server.journal.entries().size(), before);

        client.start();
        // The second connection initialises the apartment anew, while the single release so far
        // belongs to the first stop.
        EXPECT_EQ(apartment_of(client).initialisations, 2);
        EXPECT_EQ(apartment_of(client).uninitialisations, 1);
        EXPECT_EQ(server.applications_created, 2);
        client.stop();
        const auto apartment = apartment_of(client);
        EXPECT_EQ(apartment.initialisations, 2);
        EXPECT_EQ(apartment.uninitialisations, 2);
        EXPECT_EQ(apartment.depth, 0);

        const auto com_thread = com_thread_of(client);
        EXPECT_NE(com_thread, std::this_thread::get_id());
        for (const auto& e : server.journal.entries())
            EXPECT_EQ(e.thread, com_thread) << e.object << " " << e.what << " " << e.member;
    }
    // Checked after the client is gone, so a reference it still held at its destruction would have
    // been given back by now.
    for (const char* name : {"Application", "Approach", "ScanHead", "ThermalTuning"})
        EXPECT_EQ(server.object(name).references(), 0) << name;
}

// A stop without a connection must not release an apartment that was never initialised. A client
// destroyed while connected has to disconnect by itself.
TEST(com_client_qt, stop_before_start_and_destruction_while_connected_release_exactly_what_was_taken) {
    ozu_test::com_test_server server;
    {
        com_client_qt client;
        client.stop();
        EXPECT_EQ(apartment_of(client).uninitialisations, 0);
        EXPECT_TRUE(server.journal.entries().empty());
        client.start();
    }
    // Thirteen sub-objects and the application, each released once.
    EXPECT_EQ(server.journal.of("release").size(), 14u);
    EXPECT_EQ(server.application().references(), 0);
}

// No test server exists here, so no application can be created. The connection state says that
// start() has run, not that a controller answers, and callers cannot tell these defaults from real
// zeros.
TEST(com_client_qt, without_a_controller_server_the_client_counts_as_connected_and_reads_give_defaults) {
    com_client_qt client;
    probe accessor(&client);
    client.start();
    EXPECT_TRUE(client.is_connected());
    EXPECT_EQ(accessor.status(), 0);
    EXPECT_DOUBLE_EQ(accessor.approach_speed(), 0.0);
    EXPECT_FALSE(accessor.is_moving());
    EXPECT_EQ(accessor.version(), "");
    client.stop();
}

TEST(com_client_qt, tasks_run_in_posting_order_and_their_exceptions_reach_their_callers) {
    ozu_test::com_test_server server;
    server.object("Approach").script.results["Status"] = 3;
    com_client_qt client;
    probe accessor(&client);
    client.start();

    // The exception is rethrown in the caller that posted the task. The status read after it shows
    // that the COM thread keeps serving.
    EXPECT_THROW(accessor.run<int>([](com_client_qt&) -> int { throw std::runtime_error("unreadable answer"); }),
                 std::runtime_error);
    EXPECT_EQ(accessor.status(), 3);

    try {
        // The accessor would wait for a task that can start only after the current one ends, on
        // the same thread. It throws instead of blocking forever.
        client.call<int>([&] { return accessor.status(); });
        ADD_FAILURE() << "an accessor call inside a task must throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "accessor called on the COM thread");
    }

    // Two callers queued behind a busy COM thread are served in the order
    // in which they posted.
    std::promise<void> release_com_thread;
    std::shared_future<void> released = release_com_thread.get_future().share();
    // post() does not wait for its task, unlike call(), so the test continues while the COM thread
    // is held up here.
    client.post([released] { released.wait(); });
    // Needs no lock: both tasks append on the COM thread, and the vector is read after both
    // callers have returned.
    std::vector<std::string> order;
    auto caller = [&](const std::string& name, std::atomic<std::uint32_t>& tid) {
        return std::async(std::launch::async, [&, name] {
            // Published before the blocking call, so the test can watch this thread until it is
            // blocked.
            tid = kelvora::kvostd::mt::current_thread_id();
            accessor.run<void>([&, name](com_client_qt&) { order.push_back(name); });
        });
    };
    std::atomic<std::uint32_t> first_tid{0}, second_tid{0};
    auto first = caller("first", first_tid);
    // The first caller has to be waiting before the second is launched, otherwise their posting
    // order would be left to the scheduler.
    ASSERT_TRUE(ozu_test::eventually([&] { return first_tid != 0 && ozu_test::thread_blocked(first_tid); }));
    auto second = caller("second", second_tid);
    ASSERT_TRUE(ozu_test::eventually([&] { return second_tid != 0 && ozu_test::thread_blocked(second_tid); }));
    release_com_thread.set_value();
    first.get();
    second.get();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    client.stop();
}

// In a cycle, events are taken in registration order. When a condition holds, its action runs at
// once, before the next condition is asked, and the event is then gone. An event whose condition
// is false stays for the next cycle.
TEST(com_client_qt, poll_events_fire_once_in_registration_order_on_the_poller_thread_while_connected) {
    ozu_test::com_test_server server;
    com_client_qt client(com_timing{.poll = 1ms});
    probe accessor(&client);
    poll_trace trace;
    std::atomic<bool> late_added{false};

    // Registered while disconnected: nothing runs until start().
    accessor.watch(
        [&] {
            trace.add("a?");
            return true;
        },
        [&] {
            trace.add("a!");
            // An action may register an event. It joins from the next cycle, behind those already
            // waiting, which is why `d?` follows the second `never?`.
            accessor.watch(
                [&] {
                    trace.add("d?");
                    return true;
                },
                [&] { trace.add("d!"); });
            late_added = true;
        });
    accessor.watch(
        [&] {
            trace.add("b?");
            return true;
        },
        [&] { trace.add("b!"); });
    accessor.watch(
        [&] {
            trace.add("never?");
            return false;
        },
        [&] { trace.add("never!"); });
    // Five poll periods without a connection, in which no condition may be asked.
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(trace.snapshot().empty());

    client.start();
    // The third `never?` closes the third cycle: five steps in the first, three in the second and
    // one in the third make the nine compared below. Later cycles are cut off by the resize.
    ASSERT_TRUE(ozu_test::eventually([&] { return trace.count("never?") >= 3; }));
    auto steps = trace.snapshot();
    steps.resize(9);
    EXPECT_EQ(steps, (std::vector<std::string>{"a?", "a!", "b?", "b!", "never?",  // one cycle
                                               "never?", "d?", "d!",              // the event added by a's action
                                               "never?"}));
    client.stop();

    // The pending event survives the disconnection and is polled again after the next start.
    const auto polled = trace.count("never?");
    client.start();
    ASSERT_TRUE(ozu_test::eventually([&] { return trace.count("never?") > polled; }));
    client.stop();
    // Events a, b and d fired once each over both connections, so a restart does not bring back
    // events that have fired.
    EXPECT_EQ(trace.count("a!") + trace.count("b!") + trace.count("d!"), 3u);
    EXPECT_EQ(trace.count("never!"), 0u);
    std::lock_guard<std::mutex> lock(trace.mutex);
    // The thread is the same for both connections, and it is neither the test's thread nor the COM
    // thread.
    for (auto thread : trace.threads) EXPECT_EQ(thread, trace.threads.front());
    EXPECT_NE(trace.threads.front(), std::this_thread::get_id());
    EXPECT_NE(trace.threads.front(), com_thread_of(client));
}

// An action that throws uses up its event, while a condition that throws leaves its event in place
// to be asked again. In both cases the other events of the cycle still run.
TEST(com_client_qt, a_throwing_poll_function_is_logged_and_polling_goes_on) {
    com_client_qt client(com_timing{.poll = 1ms});
    probe accessor(&client);
    poll_trace trace;
    int condition_calls = 0;
    accessor.watch([&] { return true; },
                   [&]() {
                       trace.add("bad!");
                       throw std::runtime_error("action failed");
                   });
    accessor.watch([&] { return true; }, [&] { trace.add("neighbour!"); });
    accessor.watch(
        [&] {
            // Throws on the first two calls and holds on the third, so the action runs in the
            // third cycle and the call count ends at 3.
            if (++condition_calls <= 2) throw std::runtime_error("condition failed");
            return true;
        },
        [&] { trace.add("flaky!"); });

    const auto records = ozu_test::everything_logged_while([&] {
        client.start();
        ASSERT_TRUE(ozu_test::eventually([&] { return trace.count("flaky!") == 1; }));
        // Registered after all the failures, this event shows that the poller is still running.
        accessor.watch([&] { return true; }, [&] { trace.add("later!"); });
        ASSERT_TRUE(ozu_test::eventually([&] { return trace.count("later!") == 1; }));
        client.stop();
    });
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"bad!", "neighbour!", "flaky!", "later!"}));
    EXPECT_EQ(condition_calls, 3);
    std::vector<std::string> failures;
    for (const auto& r : records)
        if (r.logger_name == "com_client_qt" && r.level == kelvora::kvostd::util::log_level::error)
            failures.push_back(r.message);
    // Three exceptions were thrown but two are logged: one for the action and one for the
    // condition, whose repeated failure adds no further record.
    ASSERT_EQ(failures.size(), 2u);
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(failures[0].rfind(" poller: Exception: ", 0), 0u);
    EXPECT_NE(failures[0].find("action failed"), std::string::npos);
    EXPECT_NE(failures[1].find("condition failed"), std::string::npos);
}

// Three threads meet here: the poller waits for a Status call that hangs on the COM thread,
// another caller is queued behind it, and a third thread stops the client. The stop must free the
// queued caller without waiting for the hanging call.
TEST(com_client_qt, stop_while_a_condition_waits_on_a_slow_call_drops_the_queued_caller_and_keeps_the_event) {
    ozu_test::com_test_server server;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> slow_call_running{false};
    server.object("Approach").script.on_invoke = [&](const QString& name, QVariantList&) {
        // Status hangs until the answer is given. Once the future is ready, later Status calls
        // pass straight through, which the second connection needs.
        if (name == QLatin1String("Status") && answered.wait_for(0s) != std::future_status::ready) {
            slow_call_running = true;
            answered.wait();
        }
    };
    server.object("Approach").script.results["Status"] = 3;

    com_client_qt client(com_timing{.poll = 1ms});
    probe accessor(&client);
    std::atomic<int> fired{0};
    accessor.watch([&] { return accessor.status() == 3; }, [&] { ++fired; });
    client.start();
    ASSERT_TRUE(ozu_test::eventually([&] { return slow_call_running.load(); }));

    std::atomic<std::uint32_t> queued_tid{0};
    auto queued = std::async(std::launch::async, [&] {
        queued_tid = kelvora::kvostd::mt::current_thread_id();
        return accessor.approach_speed();
    });
    // The caller has to be in the queue before the stop begins, otherwise it would find the client
    // disconnected and get a default instead of the error.
    ASSERT_TRUE(ozu_test::eventually([&] { return queued_tid != 0 && ozu_test::thread_blocked(queued_tid); }));

    // stop() runs on its own thread because it cannot finish before the hanging call does, and
    // that call is released further down by this thread.
    auto stopping = std::async(std::launch::async, [&] { client.stop(); });
    try {
        // Returns with the error while the slow call still hangs, so the queue is emptied before
        // stop() waits for the running task.
        queued.get();
        ADD_FAILURE() << "the queued caller must be released with an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "COM call dropped: the controller connection was stopped");
    }
    answer.set_value();
    // The limit turns a deadlock between stop(), the poller and the COM thread into a reported
    // failure.
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "stop() did not return";
    stopping.get();
    EXPECT_FALSE(client.is_connected());
    // The controller's answer is 3, which the condition is looking for, yet the action does not
    // run during the stop. The event is kept and fires once after the next start.
    EXPECT_EQ(fired, 0);

    client.start();
    ASSERT_TRUE(ozu_test::eventually([&] { return fired == 1; }));
    client.stop();
}

// The events are registered in the order blocking, later, witness, so while the first condition is
// held the other two are still ahead in the same cycle.
TEST(com_client_qt, removed_events_are_never_called_again_also_when_removed_mid_cycle) {
    com_client_qt client(com_timing{.poll = 1ms});
    probe blocking_owner(&client);
    probe later_owner(&client);
    probe witness(&client);
    std::promise<void> unblock;
    std::shared_future<void> unblocked = unblock.get_future().share();
    std::atomic<bool> inside{false}, left{false};
    std::atomic<int> blocking_calls{0}, later_calls{0}, witness_calls{0};
    blocking_owner.watch(
        [&] {
            ++blocking_calls;
            inside = true;
            unblocked.wait();
            left = true;
            return false;
        },
        [] {});
    later_owner.watch(
        [&] {
            ++later_calls;
            return false;
        },
        [] {});
    witness.watch(
        [&] {
            ++witness_calls;
            return false;
        },
        [] {});

    client.start();
    ASSERT_TRUE(ozu_test::eventually([&] { return inside.load(); }));
    // Not running: returns at once, and the rest of this cycle skips it.
    later_owner.forget();
    std::atomic<std::uint32_t> remover_tid{0};
    auto removing = std::async(std::launch::async, [&] {
        remover_tid = kelvora::kvostd::mt::current_thread_id();
        blocking_owner.forget();
        // Read on the removing thread right after forget() returns. True means that the condition
        // had passed its wait by then.
        return left.load();
    });
    // The remover waits for the running condition before the condition may return.
    ASSERT_TRUE(ozu_test::eventually([&] { return remover_tid != 0 && ozu_test::thread_blocked(remover_tid); }));
    // The condition is still held, so the removal must not have returned yet.
    EXPECT_EQ(removing.wait_for(0ms), std::future_status::timeout);
    unblock.set_value();
    EXPECT_TRUE(removing.get()) << "remove_poll_events returned while the condition still ran";

    const int seen = witness_calls;
    // At least three further calls of the witness prove that more cycles have passed, in which a
    // removed event would have been called again.
    ASSERT_TRUE(ozu_test::eventually([&] { return witness_calls > seen + 2; }));
    EXPECT_EQ(blocking_calls, 1);
    EXPECT_EQ(later_calls, 0);
    client.stop();
}

// Texts and paths cross as UTF-8 and come back unchanged, including characters outside ASCII.
// Lists are converted element by element, and a value that is no sequence gives an empty vector.
TEST(accessor_helper, texts_paths_and_lists_cross_as_the_controller_expects) {
    const std::string text = "Spitze µ-Cantilever ☃";
    EXPECT_EQ(probe::to_controller_text(text), QString::fromUtf8(text.c_str()));
    EXPECT_EQ(probe::from_controller_text(probe::to_controller_text(text)), text);
    const std::filesystem::path path = kelvora::kvostd::util::utf8_to_path("/data/Messung ä/κ.par");
    EXPECT_EQ(probe::to_controller_path(path), QString::fromUtf8("/data/Messung ä/κ.par"));
    EXPECT_EQ(probe::from_controller_path(probe::to_controller_path(path)), path);

    struct list_case {
        const char* name;
        QVariant list;
        std::vector<int> expected;
    };
    const std::vector<list_case> cases{
        {"null", QVariant(), {}},
        {"typeless", QVariant(QMetaType::UnknownType, nullptr), {}},
        {"no sequence", QVariant(42), {}},
        {"ints", QVariantList{1, -2, 3}, {1, -2, 3}},
        {"converted elements", QVariantList{2.6, QStringLiteral("7"), true}, {3, 7, 1}},
        {"unconvertible element", QVariantList{QStringLiteral("seven"), QVariant()}, {0, 0}},
        {"typed sequence", QVariant::fromValue(QList<int>{4, 5}), {4, 5}},
    };
    // Elements that convert are rounded, not truncated, so 2.6 becomes 3. One that cannot be
    // converted becomes 0 and keeps its place, so the result has as many entries as the list.
    for (const auto& c : cases) EXPECT_EQ(probe::to_int_vector(c.list), c.expected) << c.name;
}

// A client whose connection fails on the COM thread.
class failing_client : public kelvora::kvowin32::com::com_client {
public:
    // Called in the most derived destructor, while the overrides below still exist. Once the base
    // destructor runs, a remaining task could no longer reach them through a virtual call.
    ~failing_client() override { drop_queued_tasks_and_wait(); }
    bool is_connected() const override { return false; }
    std::string version() const override { return {}; }
    std::string process_name() const override { return {}; }
    automation::apartment_counts apartment() {
        // Works without a connection, since call() needs the COM thread and not a controller.
        return call<automation::apartment_counts>([] { return automation::current_thread_apartment(); });
    }

protected:
    // Throws on the COM thread in the middle of start(), the point at which the base class has to
    // catch it.
    void do_init_com() override { throw std::runtime_error("no controller here"); }
    void do_exit_com() override {}
};

TEST(com_client, a_failing_connection_is_logged_by_the_com_error_handler_and_start_returns) {
    failing_client client;
    // start() returns normally after the failure, so a caller learns of it from the log or from
    // is_connected().
    const auto records = ozu_test::everything_logged_while([&] { client.start(); });
    std::vector<ozu_test::log_record> errors;
    for (const auto& r : records)
        if (r.logger_name.find("com_client") != std::string::npos && r.level == kelvora::kvostd::util::log_level::error)
            errors.push_back(r);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message.rfind("EXCEPTION com_client::com_client active_thread_object_ ", 0), 0u);
    EXPECT_NE(errors[0].message.find("no controller here"), std::string::npos);
    // The failed connection leaves no apartment initialisation open on the COM thread.
    EXPECT_EQ(client.apartment().depth, 0);
}

}  // namespace
