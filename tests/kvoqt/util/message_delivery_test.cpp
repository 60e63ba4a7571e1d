/*
 * Sends an error, a question and a notice from a worker thread and checks that their handling and
 * the answer take place on the GUI thread. The slots pass each message on with run_in_ui_thread,
 * so nothing is shown until the test processes events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "support/qt_harness.h"

namespace {

using namespace kelvora::kvostd::app_framework;
using kelvora::kvostd::util::run_in_ui_thread;

// What the main window does with messages from worker threads: its slots only
// copy the message into a task for the GUI thread.
TEST(MessageDeliveryTest, AQuestionFromAWorkerIsAnsweredOnceOnTheGuiThread) {
    ozu_test::test_application();
    // Makes the calling thread the target of run_in_ui_thread, so this has to run on the test's
    // own thread and before the first message.
    kelvora::kvostd::util::install_ui_thread_helper(kelvora::kvostd::mt::current_thread_id());
    const auto gui = std::this_thread::get_id();

    app_messages channels;
    std::vector<std::string> shown;
    // The task copies the message, since it runs after the slot has returned and its parameter is
    // gone.
    auto errors = channels.error_channel.connect(
        [&](message_base<0> m) { run_in_ui_thread([&shown, m] { shown.push_back("error: " + m.text_); }); });
    auto infos = channels.info_channel.connect([&](message_base<1> m) {
        run_in_ui_thread([&shown, m] {
            shown.push_back((m.answer_ ? "question: " : "notice: ") + m.text_);
            // Only a question carries a callback; calling an empty one would throw.
            if (m.answer_) m.answer_(true);
        });
    });

    std::atomic<int> answers{0};
    std::thread::id answered_on;
    bool answer = false;
    std::thread([&] {
        send_message(channels, message_base<0>{"Could not load Experiment Image", {}});
        send_message(channels, message_base<1>{"Overwrite the file?", [&](bool yes) {
                                                   answered_on = std::this_thread::get_id();
                                                   answer = yes;
                                                   ++answers;
                                               }});
        send_message(channels, message_base<1>{"Saved", {}});
    }).join();
    // The worker is done, yet no event has been processed, so the question is still open.
    EXPECT_EQ(answers, 0);

    ASSERT_TRUE(ozu_test::process_events_until([&] { return shown.size() == 3; }));
    // Gives a second, unwanted answer the time to show up before the count is checked.
    ozu_test::process_pending_events();
    EXPECT_EQ(shown, (std::vector<std::string>{"error: Could not load Experiment Image",
                                               "question: Overwrite the file?", "notice: Saved"}));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answered_on, gui);
    EXPECT_TRUE(answer);

    kelvora::kvostd::util::uninstall_ui_thread_helper();
}

}  // namespace
