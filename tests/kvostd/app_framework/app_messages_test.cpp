/*
 * Checks how send_message routes a message by its type: message_base<0> reaches error_channel and
 * message_base<1> reaches info_channel. The tests connect lambdas that take the message by value,
 * then look at what those lambdas kept. Slots run inside the send call, so results are checked
 * right after it without waiting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"

namespace {

using namespace kelvora::kvostd::app_framework;

TEST(AppMessagesTest, EachKindGoesToItsOwnChannel) {
    app_messages channels;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    auto e = channels.error_channel.connect([&](message_base<0> m) { errors.push_back(m.text_); });
    auto i = channels.info_channel.connect([&](message_base<1> m) { infos.push_back(m.text_); });

    send_message(channels, message_base<0>{"Could not load Experiment Image", {}});
    send_message(channels, message_base<1>{"Saved", {}});
    send_message(channels, message_base<0>{"second error", {}});

    EXPECT_EQ(errors, (std::vector<std::string>{"Could not load Experiment Image", "second error"}));
    EXPECT_EQ(infos, (std::vector<std::string>{"Saved"}));
}

TEST(AppMessagesTest, EverySlotGetsItsOwnCopyAndTheSenderKeepsNone) {
    app_messages channels;
    auto answers = std::make_shared<std::vector<bool>>();
    std::vector<message_base<1>> kept;

    // The first slot spoils its copy; the second must not see that.
    auto first = channels.info_channel.connect([&](message_base<1> m) {
        m.text_ = "changed";
        m.answer_ = nullptr;
        kept.push_back(m);
    });
    // Runs after the first slot, so kept[0] is the spoiled message and kept[1] the one received
    // here.
    auto second = channels.info_channel.connect([&](message_base<1> m) { kept.push_back(std::move(m)); });

    send_message(channels, message_base<1>{"Overwrite?", [answers](bool yes) { answers->push_back(yes); }});

    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text_, "changed");
    EXPECT_FALSE(kept[0].answer_);
    EXPECT_EQ(kept[1].text_, "Overwrite?");
    ASSERT_TRUE(kept[1].answer_);
    // Only the listener's copy still holds the callback's captures.
    EXPECT_EQ(answers.use_count(), 2);
    // The two owners counted above are the local `answers` and the callback in kept[1]; a copy
    // left with the sender would make three.
    kept[1].answer_(true);
    EXPECT_EQ(*answers, std::vector<bool>{true});
}

TEST(AppMessagesTest, AMessageNobodyListensToIsDiscarded) {
    app_messages channels;
    auto captured = std::make_shared<int>(0);
    bool answered = false;
    {
        // The connection ends with this block, so its slot is gone before anything is sent.
        auto gone = channels.info_channel.connect([](message_base<1>) { FAIL() << "disconnected slot called"; });
    }
    send_message(channels, message_base<1>{"Continue?", [captured, &answered](bool) { answered = true; }});
    send_message(channels, message_base<0>{"lost", {}});

    // Only the local pointer is left, so the discarded message took its callback along.
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_FALSE(answered);
}

}  // namespace
