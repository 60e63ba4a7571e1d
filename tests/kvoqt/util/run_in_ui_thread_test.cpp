/*
 * Tests the hand-off of tasks to the GUI thread: their order, the thread they run on, failing
 * tasks and the removal of the hand-off. The test thread plays the GUI thread. A task from a
 * worker stays queued until that thread processes events or posts a task itself, which first runs
 * what is already waiting. The fixture installs the hand-off before each test and removes it
 * afterwards. Where tasks must be destroyed unrun, the tests capture a shared pointer and count
 * its references.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/mt/current_thread_id.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "support/qt_harness.h"

namespace {

using kelvora::kvostd::mt::current_thread_id;
using kelvora::kvostd::util::install_ui_thread_helper;
using kelvora::kvostd::util::run_in_ui_thread;
using kelvora::kvostd::util::uninstall_ui_thread_helper;
using namespace std::chrono_literals;
using strings = std::vector<std::string>;

// The test thread is the GUI thread: it owns the application object.
class RunInUiThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ozu_test::test_application();
        // Called on the test thread, whose id tells the hand-off which thread is the GUI thread.
        install_ui_thread_helper(current_thread_id());
    }
    // Tests that have already removed the hand-off rely on a second removal doing nothing.
    void TearDown() override { uninstall_ui_thread_helper(); }

    // A task that notes `text` and where it ran.
    std::function<void()> note(std::string text) {
        // The text is copied into the task, which may run long after note() has returned. A wrong
        // thread is only counted here, and the test checks the count at the end.
        return [this, text] {
            if (std::this_thread::get_id() != gui_) ++off_gui_thread_;
            journal_.push_back(text);
        };
    }

    // Runs `body` on a worker thread and waits for it.
    static void on_worker(const std::function<void()>& body) { std::thread(body).join(); }

    const std::thread::id gui_ = std::this_thread::get_id();
    strings journal_;  // written by tasks, which run on the GUI thread only
    // Not atomic: it stays 0 as long as tasks run where they should.
    int off_gui_thread_ = 0;
};

TEST_F(RunInUiThreadTest, OnTheGuiThreadTheTaskRunsBeforeTheCallReturns) {
    run_in_ui_thread(note("at once"));
    EXPECT_EQ(journal_, strings{"at once"});
}

TEST_F(RunInUiThreadTest, WorkerTasksStillQueuedRunFirstWhenTheGuiThreadPosts) {
    on_worker([&] {
        for (int i = 1; i <= 3; ++i) run_in_ui_thread(note("worker " + std::to_string(i)));
    });
    // The worker has ended, but its tasks wait, as no event has been processed.
    EXPECT_TRUE(journal_.empty());

    // Runs the three waiting tasks before its own, without the event loop.
    run_in_ui_thread(note("gui"));
    EXPECT_EQ(journal_, (strings{"worker 1", "worker 2", "worker 3", "gui"}));

    // The three queued deliveries now find nothing left to run.
    ozu_test::process_pending_events();
    EXPECT_EQ(journal_.size(), 4u);
    EXPECT_EQ(off_gui_thread_, 0);
}

TEST_F(RunInUiThreadTest, ATaskPostedFromInsideATaskRunsAfterItNotInIt) {
    run_in_ui_thread([this] {
        journal_.push_back("first begins");
        // Returns without running the task, because one is already running; the outer call runs it
        // once the first has ended.
        run_in_ui_thread(note("second"));
        journal_.push_back("first ends");
    });
    EXPECT_EQ(journal_, (strings{"first begins", "first ends", "second"}));
}

TEST_F(RunInUiThreadTest, FailingAndEmptyTasksAreDroppedAndTheNextOnesRun) {
    // An exception derived from std::exception, one that is not, and an empty function, which
    // throws when called.
    const std::vector<std::function<void()>> failing{
        [] { throw std::runtime_error("task failed"); },
        [] { throw 42; },
        std::function<void()>{},
    };
    on_worker([&] {
        for (const auto& task : failing) run_in_ui_thread(task);
        run_in_ui_thread(note("after the worker's"));
    });
    // On the GUI thread the task runs inside the call, so an exception that got out would end the
    // test here. The first of these calls also runs the worker's tasks, which is why "after the
    // worker's" comes first.
    for (const auto& task : failing) run_in_ui_thread(task);
    run_in_ui_thread(note("after the gui's"));
    EXPECT_EQ(journal_, (strings{"after the worker's", "after the gui's"}));
}

TEST_F(RunInUiThreadTest, TasksOfTwoWorkersKeepEachThreadsOrder) {
    constexpr int per_worker = 300;
    std::vector<int> seen[2];
    // Holds both workers back until each has started, so that their posts overlap.
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            for (int i = 0; i < per_worker; ++i)
                run_in_ui_thread([&, w, i] {
                    if (std::this_thread::get_id() != gui_) ++off_gui_thread_;
                    // Needs no lock: the tasks run on the thread that also reads the vectors.
                    seen[w].push_back(i);
                });
        });
    }
    ASSERT_TRUE(ozu_test::process_events_until([&] { return seen[0].size() + seen[1].size() == 2 * per_worker; }));
    for (auto& t : workers) t.join();

    std::vector<int> in_order(per_worker);
    for (int i = 0; i < per_worker; ++i) in_order[i] = i;
    // Only the order within each worker is fixed; how the two interleave is left open.
    EXPECT_EQ(seen[0], in_order);
    EXPECT_EQ(seen[1], in_order);
    EXPECT_EQ(off_gui_thread_, 0);
}

TEST_F(RunInUiThreadTest, ANestedEventLoopInsideATaskRunsNoOtherTask) {
    on_worker([&] {
        run_in_ui_thread([this] {
            journal_.push_back("dialog opens");
            // Posts while the outer task is still running and waits only for the posting, not for
            // the tasks.
            on_worker([&] {
                run_in_ui_thread(note("posted meanwhile 1"));
                run_in_ui_thread(note("posted meanwhile 2"));
            });
            // As a modal dialog would: its loop delivers the queued signals.
            ozu_test::process_pending_events();
            journal_.push_back("dialog closed");
        });
    });
    // The two inner tasks were held back during the nested loop and have to run afterwards without
    // a further post.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return journal_.size() == 4; }));
    EXPECT_EQ(journal_, (strings{"dialog opens", "dialog closed", "posted meanwhile 1", "posted meanwhile 2"}));
}

// A worker that posts each next task while the one before runs (a camera
// whose frames come faster than the view shows them) never leaves the queue
// empty; the GUI thread must still get back to its other events.
TEST_F(RunInUiThreadTest, AProducerFasterThanItsTasksLeavesTheEventLoopItsTurn) {
    constexpr int tasks = 200;
    std::atomic<int> ran{0};
    std::atomic<int> posted{0};
    std::atomic<bool> stop{false};
    // -1 means the event has not come yet.
    int ran_when_the_event_came = -1;
    // Each task lets the worker post the next one and waits until it is queued.
    auto task = [&](int i) -> std::function<void()> {
        // Keeps the queue filled: task 0 sets ran to 1, the worker then posts task 1 and sets
        // posted to 2, and only then does task 0 return. The last task has no successor and does
        // not wait, and stop releases any task.
        return [&, i] {
            ran = i + 1;
            while (posted < i + 2 && !stop && i + 1 < tasks) std::this_thread::yield();
        };
    };
    // An event that was waiting before any task ran.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            ran_when_the_event_came = ran;
            stop = true;
        },
        Qt::QueuedConnection);
    std::thread worker([&] {
        for (int i = 1; i < tasks && !stop; ++i) {
            while (ran < i && !stop) std::this_thread::yield();
            if (stop) break;
            run_in_ui_thread(task(i));
            posted = i + 1;
        }
    });
    // The GUI thread posts the first one, which drains at once.
    posted = 1;
    // posted is set to 1 before this call, not after it: the task runs inside the call, and the
    // worker raises posted to 2 meanwhile, which a later assignment would undo.
    run_in_ui_thread(task(0));
    const bool came = ozu_test::process_events_until([&] { return stop.load(); });
    // If the event never came, this still releases the worker, so that join() returns.
    stop = true;
    worker.join();
    ASSERT_TRUE(came);
    EXPECT_GE(ran_when_the_event_came, 1);
    // A hand-off that ran tasks until its queue was empty would get through all 200 before the
    // event.
    EXPECT_LT(ran_when_the_event_came, 5);
    // The tasks left behind still run at later turns.
    const int last = posted;
    // Task i sets ran to i + 1, the value posted gets once that task is queued, so the two meet
    // when the last one has run.
    EXPECT_TRUE(ozu_test::process_events_until([&] { return ran == last; }));
}

TEST_F(RunInUiThreadTest, WithoutAnInstalledHandOffTasksAreDestroyedUnrun) {
    uninstall_ui_thread_helper();
    uninstall_ui_thread_helper();  // nothing installed: nothing happens

    auto captured = std::make_shared<int>(0);
    run_in_ui_thread([captured, this] { journal_.push_back("gui"); });
    on_worker([&] { run_in_ui_thread([captured, this] { journal_.push_back("worker"); }); });
    // Only the test's own reference is left, so both tasks were destroyed and not merely kept
    // back.
    EXPECT_EQ(captured.use_count(), 1);
    ozu_test::process_pending_events();
    EXPECT_TRUE(journal_.empty());
}

TEST_F(RunInUiThreadTest, ReplacingOrRemovingTheHandOffDestroysItsQueuedTasksUnrun) {
    auto captured = std::make_shared<int>(0);
    on_worker([&] {
        for (int i = 0; i < 3; ++i) run_in_ui_thread([captured, this] { journal_.push_back("dropped"); });
    });
    // The test's own reference and one in each of the three queued tasks.
    EXPECT_EQ(captured.use_count(), 4);

    // Installing over an existing hand-off replaces it, and the old queue is gone when the call
    // returns.
    install_ui_thread_helper(current_thread_id());
    EXPECT_EQ(captured.use_count(), 1);
    ozu_test::process_pending_events();
    EXPECT_TRUE(journal_.empty());

    // The new hand-off works; removing it drops what it still holds.
    on_worker([&] { run_in_ui_thread(note("through the new one")); });
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !journal_.empty(); }));
    on_worker([&] { run_in_ui_thread([captured, this] { journal_.push_back("dropped"); }); });
    uninstall_ui_thread_helper();
    EXPECT_EQ(captured.use_count(), 1);
    ozu_test::process_pending_events();
    EXPECT_EQ(journal_, strings{"through the new one"});
}

TEST_F(RunInUiThreadTest, WorkersMayKeepPostingWhileTheHandOffIsRemoved) {
    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::atomic<long> ran{0};
    auto captured = std::make_shared<int>(0);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            while (!stop) {
                // Each task holds its own reference to captured, so one left behind anywhere shows
                // in the final count.
                run_in_ui_thread([&ran, captured] { ++ran; });
                ++posted;
            }
        });
    }

    // Each round waits until more than 50 further tasks have run, removes the hand-off under load,
    // lets the workers post over 100 more and checks that none of them ran.
    for (int round = 0; round < 10; ++round) {
        const long before = ran;
        ASSERT_TRUE(ozu_test::process_events_until([&] { return ran > before + 50; }));
        uninstall_ui_thread_helper();
        // Exact although the workers go on posting: ran is raised only by tasks on this thread, so
        // it cannot change between the removal and this read.
        const long at_removal = ran;
        const long posted_at_removal = posted;
        ASSERT_TRUE(ozu_test::process_events_until([&] { return posted > posted_at_removal + 100; }));
        ozu_test::process_pending_events();
        EXPECT_EQ(ran, at_removal);
        install_ui_thread_helper(current_thread_id());
    }

    stop = true;
    // Joined before the references are counted, since a running worker could still hold a task
    // with a copy.
    for (auto& t : workers) t.join();
    uninstall_ui_thread_helper();
    EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
