/*
 * Runs a table of format texts through parse_video_format and expects either the frame size in the
 * parentheses or no value at all.
 */
#include "platform/camera_grabber/video_format.h"

#include <optional>

#include <gtest/gtest.h>

namespace cg = kelvora::platform::camera_grabber;

namespace {

TEST(VideoFormatTest, FormatTextsGiveTheDeliveredFrameSize) {
    // The whole text has to fit: a single space after "[Binning 4x]" turns 648x484 into nullopt,
    // as does a width like 99999999999.
    const struct {
        const char* text;
        std::optional<cg::frame_size> size;
    } cases[] = {
        {"RGB24 (2592x1944)", cg::frame_size{2592, 1944}},
        {"RGB24 (648x484) [Binning 4x]", cg::frame_size{648, 484}},
        {"RGB24 (648x484) [Binning 0x]", std::nullopt},
        {"RGB24 (648x484) [Binning 4x] ", std::nullopt},
        {"RGB24 (648x484)x", std::nullopt},
        {"Y800 (648x484)", std::nullopt},
        {"RGB24 (x484)", std::nullopt},
        {"RGB24 (-648x484)", std::nullopt},
        {"RGB24 (99999999999x484)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cg::parse_video_format(c.text), c.size) << c.text;
}

}  // namespace
