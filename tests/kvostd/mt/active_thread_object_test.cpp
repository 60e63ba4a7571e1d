/*
 * Drives active_thread_object through posting, failing tasks, clearing the queue and destruction,
 * the last two also from the worker's own task. Most cases hold the worker inside a blocking task,
 * queue more work behind it and then open the gate, which fixes an otherwise racy order. Shared
 * pointers captured by queued tasks act as tokens: their use count tells when a task was destroyed
 * without having run. Tasks refer to locals of the test, so those must stay alive until the worker
 * is done with them.
 */
#include "kvostd/mt/active_thread_object.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/util/log.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace mt = kelvora::kvostd::mt;
namespace util = kelvora::kvostd::util;

namespace {

using namespace std::chrono_literals;
using ozu_test::eventually;

// Collects what reaches an error handler.
struct handler_log {
    // Guards messages, which the worker thread appends to while the test thread may be reading.
    std::mutex mutex;
    std::vector<std::string> messages;

    // The returned handler keeps a pointer to this log, so the log has to outlive the worker; the
    // tests declare it first for that reason.
    mt::active_thread_object::error_handler handler() {
        return [this](std::exception_ptr e) {
            std::string text;
            // An exception_ptr cannot be inspected directly, so it is rethrown here. Anything not
            // derived from std::exception, such as a thrown int, is logged as "?".
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                text = ex.what();
            } catch (...) {
                text = "?";
            }
            std::lock_guard lock(mutex);
            messages.push_back(text);
        };
    }

    // Returns a copy made under the lock, so the caller can examine it while the handler goes on
    // adding.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// Blocks a task until the test opens it.
struct gate {
    std::promise<void> opened;
    // Members are initialised in declaration order, so opened has to stand before this line.
    std::shared_future<void> open_future = opened.get_future().share();
    std::promise<void> entered;
    std::future<void> entered_future = entered.get_future();

    // The task signals entered, blocks until opened is set, then runs after unless that is empty.
    // It holds a pointer to the gate, which must outlive the run. A gate serves a single run: a
    // second set_value on entered would throw std::future_error.
    std::function<void()> blocking_task(std::function<void()> after = {}) {
        return [this, after] {
            entered.set_value();
            open_future.wait();
            if (after) after();
        };
    }
};

TEST(active_thread_object, runs_tasks_one_at_a_time_in_posting_order) {
    handler_log errors;
    std::vector<std::string> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> done;
    {
        mt::active_thread_object worker("order_test_ato", errors.handler());
        auto task = [&](std::string name) {
            return [&, name] {
                // fetch_add returns the count before the addition, so anything but 0 means another
                // task is between its add and its subtract. The yield below widens that window.
                if (running.fetch_add(1) != 0) overlapped = true;
                std::this_thread::yield();
                order.push_back(name);
                running.fetch_sub(1);
            };
        };
        worker.post(task("A"));
        const std::function<void()> b = task("B");
        worker.post_copy(b);
        worker.post(task("C"));
        // A task posted by the worker itself runs after what is already queued.
        worker.post([&] { worker.post([&] { done.set_value(); }); });
        worker.post(task("D"));
        ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(errors.snapshot().empty());
}

TEST(active_thread_object, names_the_thread_after_the_first_15_characters) {
    handler_log errors;
    // Linux allows 16 bytes for a thread name including the terminating null, which leaves 15
    // characters: "data_provider_" is 14 of them and the next "a" is the last.
    mt::active_thread_object worker("data_provider_aggregation_runner_ato", errors.handler());
    std::promise<std::string> name;
    worker.post([&] {
        std::array<char, 64> buffer{};
        pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
        name.set_value(buffer.data());
    });
    EXPECT_EQ(name.get_future().get(), "data_provider_a");
}

TEST(active_thread_object, hands_escaping_exceptions_to_the_handler_and_goes_on) {
    handler_log errors;
    std::promise<void> last_ran;
    {
        mt::active_thread_object worker("error_test_ato", errors.handler());
        worker.post([] { throw std::runtime_error("first failed"); });
        worker.post(std::function<void()>());  // no target: bad_function_call
        worker.post([] { throw 17; });
        // Runs only if the worker outlived all three failures before it. As tasks run in order,
        // their errors have been handled by then.
        worker.post([&] { last_ran.set_value(); });
        ASSERT_EQ(last_ran.get_future().wait_for(20s), std::future_status::ready);
    }
    const auto messages = errors.snapshot();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "first failed");
    // The text of bad_function_call differs between standard libraries, so it is taken from a
    // fresh exception instead of a literal.
    EXPECT_EQ(messages[1], std::bad_function_call().what());
    EXPECT_EQ(messages[2], "?");
}

TEST(active_thread_object, keeps_running_when_the_handler_throws) {
    std::atomic<int> handled{0};
    const auto errors = ozu_test::records_logged_while("handler_throws_ato", util::log_level::error, [&] {
        // Declared before the worker and so destroyed after it, since a posted task refers to it.
        std::promise<void> last_ran;
        mt::active_thread_object worker("handler_throws_ato", [&](std::exception_ptr) {
            ++handled;
            throw std::logic_error("handler failed");
        });
        worker.post([] { throw std::runtime_error("task failed"); });
        worker.post([] { throw std::runtime_error("task failed again"); });
        worker.post([&] { last_ran.set_value(); });
        // A failed ASSERT leaves only this lambda; the checks after it still run.
        ASSERT_EQ(last_ran.get_future().wait_for(20s), std::future_status::ready);
    });
    EXPECT_EQ(handled, 2);
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors) EXPECT_NE(e.message.find("handler failed"), std::string::npos) << e.message;
}

TEST(active_thread_object, destruction_drops_queued_tasks_and_waits_for_the_running_one) {
    handler_log errors;
    gate first;
    std::atomic<bool> first_returned{false};
    std::array<std::atomic<bool>, 9> ran{};
    auto token = std::make_shared<int>(0);

    auto worker = std::make_unique<mt::active_thread_object>("destroy_test_ato", errors.handler());
    worker->post(first.blocking_task([&] { first_returned = true; }));
    for (auto& flag : ran) worker->post([&flag, token] { flag = true; });
    // One reference here plus one in each of the nine queued tasks makes 10. The count is steady
    // because the worker cannot get past the closed gate.
    EXPECT_EQ(token.use_count(), 10);
    first.entered_future.wait();

    std::atomic<bool> first_returned_before_destructor{false};
    // The destructor blocks until the first task returns, and this test opens the gate only later,
    // so destroying the worker on the test thread would deadlock.
    std::thread destroyer([&] {
        worker.reset();
        first_returned_before_destructor = first_returned.load();
    });
    // The nine queued tasks are destroyed unrun while the first still runs.
    EXPECT_TRUE(eventually([&] { return token.use_count() == 1; }));
    // The gate is still closed, so the queue was emptied before the wait for the running task
    // ended.
    EXPECT_FALSE(first_returned);
    first.opened.set_value();
    destroyer.join();

    EXPECT_TRUE(first_returned_before_destructor);
    for (const auto& flag : ran) EXPECT_FALSE(flag);
    EXPECT_TRUE(errors.snapshot().empty());
}

TEST(active_thread_object, clear_queue_with_wait_returns_when_the_worker_is_idle) {
    handler_log errors;
    mt::active_thread_object worker("clear_test_ato", errors.handler());
    gate first;
    std::atomic<bool> first_returned{false};
    std::atomic<bool> follow_up_ran{false};
    std::atomic<bool> dropped_ran{false};
    auto token = std::make_shared<int>(0);

    // The running task posts a follow-up just before it returns; that one is
    // posted after the queue was cleared and must be waited for as well.
    worker.post(first.blocking_task([&] {
        worker.post([&] {
            // Stretches the follow-up so that a clear_queue returning too early would probably
            // find follow_up_ran still false.
            for (int i = 0; i < 100; ++i) std::this_thread::yield();
            follow_up_ran = true;
        });
        first_returned = true;
    }));
    worker.post([&dropped_ran, token] { dropped_ran = true; });
    first.entered_future.wait();

    std::atomic<bool> idle_seen{false};
    std::thread clearer([&] {
        worker.clear_queue(true);
        idle_seen = first_returned && follow_up_ran;
    });
    // A count of 1 shows that the queued task is gone and the clearing done. Opening the gate only
    // now guarantees that the follow-up is posted after it.
    EXPECT_TRUE(eventually([&] { return token.use_count() == 1; }));
    first.opened.set_value();
    clearer.join();

    EXPECT_TRUE(idle_seen);
    EXPECT_FALSE(dropped_ran);

    // Without wait it only drops what has not started.
    gate second;
    worker.post(second.blocking_task());
    second.entered_future.wait();
    worker.post([&dropped_ran] { dropped_ran = true; });
    worker.clear_queue(false);
    second.opened.set_value();
    // Waits for the second task to finish, so the check below is final. It also protects the gate,
    // which is declared after the worker and therefore destroyed before it, while the task still
    // uses it until it returns.
    worker.clear_queue(true);
    EXPECT_FALSE(dropped_ran);
}

// A task that clears its own worker's queue with wait cannot wait for
// itself: what is queued behind it is dropped and the call returns.
TEST(active_thread_object, clear_queue_with_wait_from_its_own_task_returns) {
    handler_log errors;
    mt::active_thread_object worker("own_clear_ato", errors.handler());
    std::atomic<bool> queued_ran{false};
    std::promise<void> cleared;
    gate first;

    const auto lines = ozu_test::records_logged_while("own_clear_ato", util::log_level::error, [&] {
        worker.post(first.blocking_task([&] {
            worker.clear_queue(true);
            cleared.set_value();
        }));
        worker.post([&queued_ran] { queued_ran = true; });
        first.entered_future.wait();
        // Opened only after the second post, so that task is certain to be in the queue when the
        // first one clears it.
        first.opened.set_value();
        ozu_test::must_return("clear_queue(true) from the worker's own task", [&] { cleared.get_future().wait(); });
        // The worker serves tasks posted afterwards as before.
        std::promise<void> later;
        worker.post([&later] { later.set_value(); });
        EXPECT_EQ(later.get_future().wait_for(20s), std::future_status::ready);
    });

    EXPECT_FALSE(queued_ran);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "clear_queue(true) called from the worker's own task: not waiting");
    EXPECT_TRUE(errors.snapshot().empty());
}

// Destroying the worker from its own task cannot join: the thread is detached
// and ends on its own once that task returns, releasing everything it held.
TEST(active_thread_object, survives_destruction_from_its_own_task) {
    auto handler_token = std::make_shared<int>(0);
    std::weak_ptr<int> handler_alive = handler_token;
    std::atomic<bool> later_ran{false};
    auto later_token = std::make_shared<int>(0);

    const auto errors = ozu_test::records_logged_while("self_destroy_ato", util::log_level::error, [&] {
        // Held by a raw pointer because the task deletes the worker itself; an owning pointer here
        // would delete it a second time.
        auto* worker = new mt::active_thread_object("self_destroy_ato", [handler_token](std::exception_ptr) {});
        // Leaves the handler's copy as the only owner, so handler_alive expires exactly when the
        // handler is destroyed.
        handler_token.reset();
        std::promise<void> destroyed;
        gate first;
        worker->post(first.blocking_task([&] {
            // The running closure has to survive this delete, as the next statement still reads a
            // reference captured in it.
            delete worker;
            destroyed.set_value();
        }));
        worker->post([&later_ran, later_token] { later_ran = true; });
        first.entered_future.wait();
        first.opened.set_value();
        ASSERT_EQ(destroyed.get_future().wait_for(20s), std::future_status::ready);
    });

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "active_thread_object destroyed from its own thread: detached");
    // Polled because a detached thread cannot be joined, and it may release the handler some time
    // after the task has signalled.
    EXPECT_TRUE(eventually([&] { return handler_alive.expired(); }));
    EXPECT_EQ(later_token.use_count(), 1);
    EXPECT_FALSE(later_ran);
}

}  // namespace
