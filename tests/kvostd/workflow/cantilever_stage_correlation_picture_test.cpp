// The experiment picture the cantilever/stage correlation takes from the
// simulated overview camera: on the third frame, with its corners where the
// cantilever reaches them. The picture is saved for a look by eye, so this
// test has a program of its own: only it loads the image codecs.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cantilever_correlation_fixture.h"
#include "support/log_watch.h"
#include "support/logged_records.h"

namespace cantilever_correlation_test {

// Counts the camera's frames from arm() on, on the frame thread; placed
// before the workflow's relay, so a frame is counted before the relay runs.
class frame_counter {
public:
    explicit frame_counter(const cam::camera_device& camera)
        : connection_(camera.signals().new_frame->connect([this] {
              if (armed_) ++frames_;
          })) {}
    void arm() { armed_ = true; }
    int frames() const { return frames_.load(); }

private:
    std::atomic<bool> armed_{false};
    std::atomic<int> frames_{0};
    tolvo::sigslot_connection connection_;
};

TEST(CantileverStageCorrelation, ExperimentPictureOnTheThirdFrameWithItsCornersWhereTheCantileverReachesThem) {
    const struct {
        const char* name;
        bool map;
        bool cantilever;
    } cases[] = {{"map and cantilever", true, true}, {"no map", false, true}, {"no cantilever", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cantilever_fixture f(picture_time_factor);
        f.use_camera(c.map);
        const image_point cantilever{1e-3, -2e-3};
        if (c.cantilever) f.rig.coordinates.position_for(core::cantilever_element_key, stage_key, cantilever);
        f.drive_stage_to({2e-3, 1e-3});
        cantilever_events events(f.workflow);
        frame_counter counter(f.camera);
        std::atomic<int> frames_at_picture{-1};
        auto at_picture =
            f.workflow.signals_pi().on_experiment_picture.connect([&] { frames_at_picture = counter.frames(); });
        ozu_test::log_watch log;
        counter.arm();
        f.workflow.take_experiment_picture(f.camera);
        const auto picture = f.workflow.experiment_picture();
        const auto records = log.drain();
        const bool taken = c.map && c.cantilever;
        EXPECT_EQ(ozu_test::messages(records, impl_logger, log_level::error),
                  taken ? std::vector<std::string>{}
                        : std::vector<std::string>{"take_experiment_picture() cannot transform coordiantes"});
        EXPECT_EQ(events.count("picture"), taken ? 1u : 0u);
        if (!taken) {
            EXPECT_FALSE(picture);
            continue;
        }
        ASSERT_TRUE(picture);
        // The third frame after the wait began (a frame may slip in between
        // the call and the wait).
        EXPECT_GE(frames_at_picture.load(), 3);
        EXPECT_LE(frames_at_picture.load(), 4);

        const image_point at{f.rig.stage.position_x(), f.rig.stage.position_y()};
        const image_point taken_at = f.rig.coordinates.position_for(core::experiment_image_element_key, stage_key);
        expect_near(taken_at, at, 1e-12, "the picture's stage position");
        const double cols = picture->frame().cols, rows = picture->frame().rows;
        const image_point origin_seen = f.to_stage({0, 0}), end_seen = f.to_stage({cols, rows});
        expect_near(picture->origin(), taken_at + cantilever - origin_seen, 1e-12, "origin");
        expect_near(picture->end(), taken_at + cantilever - end_seen, 1e-12, "end");
        EXPECT_EQ(picture->system_key(), f.lens());
        EXPECT_EQ(picture->frame().cols, 2592);
        EXPECT_NEAR(picture->meter_per_pixel().x, 0.032 / 2592, 1e-9);
        EXPECT_NEAR(picture->meter_per_pixel().y, 0.032 / 2592, 1e-9);
        EXPECT_NE(f.workflow.properties().possible_experiment_area.get_value(), cv::Rect_<double>(0, 0, 0, 0));

        // For a look by eye; quickly compressed (the picture's own file is
        // compressed hard, which takes seconds at this size).
        const std::filesystem::path folder(OZU_TEST_PICTURES_DIR);
        std::filesystem::create_directories(folder);
        cv::Mat bgr;
        cv::cvtColor(picture->frame(), bgr, cv::COLOR_RGB2BGR);
        EXPECT_TRUE(cv::imwrite((folder / "cantilever_correlation_experiment_picture.png").string(), bgr,
                                {cv::IMWRITE_PNG_COMPRESSION, 1}));
    }
}

// A picture that a listener refuses (the measurement could not store it) is
// dropped: the previous picture comes back with its place on the stage, its
// area and the tip's point on it, and is announced again; the refusal ends
// in the taker's error line.
TEST(CantileverStageCorrelation, ARefusedPictureGivesBackThePreviousOneWithItsPlace) {
    for (const bool taken_before : {true, false}) {
        SCOPED_TRACE(taken_before ? "a picture before" : "no picture before");
        cantilever_fixture f(picture_time_factor);
        f.use_camera(true);
        f.rig.coordinates.position_for(core::cantilever_element_key, stage_key, {1e-3, -2e-3});
        f.drive_stage_to({2e-3, 1e-3});
        if (taken_before) f.workflow.take_experiment_picture(f.camera);
        const auto previous = f.workflow.experiment_picture();
        ASSERT_EQ(bool(previous), taken_before);
        const auto placed = [&] {
            return f.rig.coordinates.has_position_for(core::experiment_image_element_key, stage_key);
        };
        ASSERT_EQ(placed(), taken_before);
        const image_point place_before =
            taken_before ? f.rig.coordinates.position_for(core::experiment_image_element_key, stage_key)
                         : image_point{};
        // The tip's point follows the stage: read where the new picture is taken.
        f.drive_stage_to({3e-3, 2e-3});
        const auto area_before = f.workflow.properties().possible_experiment_area.get_value();
        const auto tip_before = f.workflow.properties().image_cantilever_position.get_value();

        std::mutex announced_mutex;
        std::vector<std::shared_ptr<kelvora::kvostd::util::experiment_image>> announced;
        std::atomic<bool> refuse{true};
        auto refusing = f.workflow.signals_pi().on_experiment_picture.connect([&] {
            {
                std::lock_guard lock(announced_mutex);
                announced.push_back(f.workflow.experiment_picture());
            }
            if (refuse.exchange(false)) throw std::runtime_error("the picture could not be stored");
        });
        ozu_test::log_watch log;
        f.workflow.take_experiment_picture(f.camera);
        const auto records = log.drain();

        {
            std::lock_guard lock(announced_mutex);
            ASSERT_EQ(announced.size(), 2u);
            EXPECT_TRUE(announced[0]);
            EXPECT_NE(announced[0], previous);
            EXPECT_EQ(announced[1], previous);
        }
        EXPECT_EQ(f.workflow.experiment_picture(), previous);
        ASSERT_EQ(placed(), taken_before);
        if (taken_before)
            expect_near(f.rig.coordinates.position_for(core::experiment_image_element_key, stage_key), place_before,
                        0.0, "the picture's place");
        EXPECT_EQ(f.workflow.properties().possible_experiment_area.get_value(), area_before);
        EXPECT_EQ(f.workflow.properties().image_cantilever_position.get_value(), tip_before);
        const auto errors = ozu_test::messages(records, impl_logger, log_level::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("on_next_camera_frame() Exception"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("the picture could not be stored"), std::string::npos) << errors[0];
    }
}

}  // namespace cantilever_correlation_test
