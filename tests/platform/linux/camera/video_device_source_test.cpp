/*
 * Exercises video_device_source on a temporary folder that plays the part of /dev, with plain
 * files as nodes and a map in place of the capability query. Enumerating combines the file names
 * with those answers and yields an index and a moniker, which describe_video_input turns into a
 * camera_info. Watching takes open_watch, then add_watch, then wait_for_change for each change,
 * until stop ends the waiting for good.
 */
#include "platform/linux/camera/video_device_source.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "kvostd/camera/device/video_input.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace lc = kelvora::kvolinux::camera;
namespace cam = kelvora::kvostd::camera;

// Creates the file or empties an existing one; the stream is a temporary, so the file is closed
// again when the statement ends.
void touch(const fs::path& path) {
    std::ofstream(path).put('\n');
}

// Answers for the nodes of a temporary folder, by file name; a node without
// an answer cannot be queried.
lc::video_node_query answers(std::map<std::string, lc::video_node_capabilities> by_name) {
    // The function owns the map, since it is called long after answers() has returned.
    return [by_name = std::move(by_name)](const fs::path& node) -> std::optional<lc::video_node_capabilities> {
        const auto found = by_name.find(node.filename().string());
        if (found == by_name.end()) return std::nullopt;
        return found->second;
    };
}

TEST(video_device_source, lists_the_capture_nodes_in_the_order_of_their_numbers) {
    ozu_test::temp_dir dev;
    // Only video0 and video10 qualify: video1 does not capture, video2 has no answer, and vbi0 and
    // videox have good answers but the wrong names. The index is the number in the name, so the
    // second entry gets 10 and not 1.
    for (const char* name : {"video10", "video1", "vbi0", "video0", "video2", "videox"}) touch(dev / name);
    lc::video_device_source source(dev.path(), answers({
                                                   {"video0", {true, "Cam 0"}},
                                                   {"video1", {false, "Cam 0"}},  // its metadata node
                                                   {"video10", {true, "Cam 10"}},
                                                   {"vbi0", {true, "teletext"}},
                                                   {"videox", {true, "not a node"}},
                                               }));
    // Described as every other video input: the card text as name.
    const std::vector<cam::camera_info> expected = {
        {cam::event_reason::connected, 0, "Cam 0", (dev / "video0").string(), cam::camera_device_category::unknown},
        {cam::event_reason::connected, 10, "Cam 10", (dev / "video10").string(), cam::camera_device_category::unknown},
    };
    std::vector<cam::camera_info> described;
    for (const auto& input : source.enumerate())
        described.push_back(cam::device::describe_video_input(input.index, input.moniker));
    EXPECT_EQ(described, expected);
}

TEST(video_device_source, a_card_text_that_is_no_utf8_cannot_be_read) {
    ozu_test::temp_dir dev;
    touch(dev / "video0");
    // The byte 0xff never occurs in UTF-8. The node is still enumerated; the bad text shows only
    // when it is described, as a disconnected camera without a name.
    lc::video_device_source source(dev.path(), answers({{"video0", {true, "Cam \xff"}}}));
    const auto inputs = source.enumerate();
    ASSERT_EQ(inputs.size(), 1u);
    const auto described = cam::device::describe_video_input(inputs[0].index, inputs[0].moniker);
    EXPECT_EQ(described.state, cam::event_reason::disconnected);
    EXPECT_EQ(described.name, "");
}

TEST(video_device_source, reports_creation_attribute_change_and_deletion_of_a_node) {
    ozu_test::temp_dir dev;
    lc::video_device_source source(dev.path(), answers({}));
    ASSERT_TRUE(source.open_watch());
    ASSERT_TRUE(source.add_watch());
    const auto node = dev / "video3";

    touch(dev / "vbi1");  // not a video node: no notification
    touch(node);
    // The change came before the wait, so the watch has to keep it until asked. Had vbi1 been
    // reported, its path would come out here first.
    EXPECT_EQ(source.wait_for_change(), node.string());
    fs::permissions(node, fs::perms::group_read, fs::perm_options::add);
    EXPECT_EQ(source.wait_for_change(), node.string());
    fs::remove(node);
    EXPECT_EQ(source.wait_for_change(), node.string());
}

TEST(video_device_source, stop_ends_a_pending_wait_and_every_later_one) {
    ozu_test::temp_dir dev;
    lc::video_device_source source(dev.path(), answers({}));
    ASSERT_TRUE(source.open_watch());
    ASSERT_TRUE(source.add_watch());
    // Any value but nullopt will do, so that a wait that never stored its result is noticed.
    std::optional<std::string> waited = "(not yet)";
    std::thread waiter([&] { waited = source.wait_for_change(); });
    // May run before or after the thread has begun to wait; both orders must end with nullopt.
    source.stop();
    waiter.join();
    EXPECT_EQ(waited, std::nullopt);
    touch(dev / "video0");
    EXPECT_EQ(source.wait_for_change(), std::nullopt);
}

TEST(video_device_source, a_missing_folder_cannot_be_watched) {
    ozu_test::temp_dir dev;
    lc::video_device_source source(dev / "missing", answers({}));
    EXPECT_TRUE(source.enumerate().empty());
    // Opening does not depend on the folder; only adding the watch finds it missing.
    ASSERT_TRUE(source.open_watch());
    EXPECT_FALSE(source.add_watch());
}

}  // namespace
