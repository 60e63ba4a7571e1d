/*
 * Drives a simulated focus module the way a host program would: single bytes go in through the
 * D2XX calls, and the resulting camera focus positions are read back from the simulated world.
 * World and module share a manual clock, so a drive covers distance only when a test advances the
 * time, and a written byte holds until the next write, a change of bit mode or a close. The tests
 * set the bit mode before they expect a byte to move anything.
 */
#include "simulator/focus/focus_module.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d2xx/device_bus_fixture.h"
#include "simulator/cameras/default_cameras.h"
#include "simulator/instrument/manual_clock.h"
#include "support/temp_dir.h"

namespace d2 = kelvora::platform::d2xx;
namespace sim = kelvora::simulator::instrument;

namespace {

class FocusModuleTest : public d2xx_test::device_bus_test {
protected:
    FocusModuleTest() : world_(1, sim::default_sample(), clock_.function()) {}

    // The base fixture's set-up runs before the module is attached, and the attach comes before
    // the open. The location 0x2131 in the description is the one the handle is opened by, so the
    // two must change together.
    void SetUp() override {
        device_bus_test::SetUp();
        d2::device_bus::instance().attach(
            kelvora::simulator::focus::focus_module_description_of("4b564f00001234", 0x2131),
            std::make_shared<kelvora::simulator::focus::focus_module>(world_));
        handle_ = open_by_location(0x2131);
    }

    // A failed ASSERT here returns from this helper only. The test is marked as failed, but its
    // remaining steps still run.
    void write(std::uint8_t byte) {
        std::uint32_t written = 0;
        ASSERT_EQ(d2::FT_Write(handle_, &byte, 1, &written), d2::status::ok);
        ASSERT_EQ(written, 1u);
    }
    double position(sim::focus_camera camera) { return world_.focus(camera).position; }

    // Has to stay above world_: members are constructed in declaration order, and the world's
    // constructor takes this clock's function.
    ozu_test::manual_clock clock_;
    sim::world world_;
    d2::ft_handle handle_ = nullptr;
};

TEST_F(FocusModuleTest, EachLineRunsOneDriveAtHalfAMillimetrePerSecond) {
    struct step {
        std::uint8_t byte;
        double seconds;
    };
    struct motion_case {
        const char* name;
        std::vector<step> steps;
        double side_moved;  // m
        double top_moved;
    };
    // Bits 0 and 1 run the side camera's drive in and out, bits 2 and 3 the top camera's. For
    // "motor 0 in", 2 s at 0.5 mm/s give 1e-3 m. 0x05 raises one line of each motor and 0x03 both
    // lines of motor 0, and neither moves anything; in 0x11 bit 4 is ignored, so it acts like
    // 0x01.
    const motion_case cases[] = {
        {"motor 0 in", {{0x01, 2.0}, {0x00, 3.0}}, 1e-3, 0.0},
        {"motor 0 out", {{0x02, 1.0}, {0x00, 1.0}}, -0.5e-3, 0.0},
        {"motor 1 in", {{0x04, 0.5}, {0x00, 1.0}}, 0.0, 0.25e-3},
        {"motor 1 out", {{0x08, 1.0}, {0x00, 1.0}}, 0.0, -0.5e-3},
        {"a new byte replaces the last", {{0x01, 1.0}, {0x08, 2.0}, {0x00, 1.0}}, 0.5e-3, -1e-3},
        {"two lines move nothing", {{0x05, 2.0}, {0x00, 1.0}}, 0.0, 0.0},
        {"opposing lines move nothing", {{0x03, 2.0}, {0x00, 1.0}}, 0.0, 0.0},
        {"lines above the motors are ignored", {{0x11, 1.0}, {0x00, 1.0}}, 0.5e-3, 0.0},
    };
    ASSERT_EQ(d2::FT_SetBitMode(handle_, 0xff, 1), d2::status::ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case at 4 mm keeps the travel of one case out of the next and leaves the
        // largest move, 1 mm, clear of the end stops.
        world_.set_focus_position(sim::focus_camera::side, 4e-3);
        world_.set_focus_position(sim::focus_camera::top, 4e-3);
        for (const auto& s : c.steps) {
            // The byte is written before its time passes. The closing 0x00 steps also let time
            // pass, so a drive that failed to stop would show up as extra travel.
            write(s.byte);
            clock_.advance(s.seconds);
        }
        EXPECT_NEAR(position(sim::focus_camera::side) - 4e-3, c.side_moved, 1e-9);
        EXPECT_NEAR(position(sim::focus_camera::top) - 4e-3, c.top_moved, 1e-9);
    }
}

TEST_F(FocusModuleTest, TheCamerasSeeTheDriveWhileItRunsAndItStopsAtTheEndStops) {
    ASSERT_EQ(d2::FT_SetBitMode(handle_, 0xff, 1), d2::status::ok);
    world_.set_focus_position(sim::focus_camera::side, 7.5e-3);
    write(0x01);
    // Read in mid-run: 7.5 mm plus 0.5 s at 0.5 mm/s is 7.75 mm.
    clock_.advance(0.5);
    EXPECT_NEAR(position(sim::focus_camera::side), 7.75e-3, 1e-9);
    // Another 10 s would add 5 mm, so the position has to be held at the upper limit; 60 s the
    // other way would cover 30 mm and must end at the lower one.
    clock_.advance(10.0);
    EXPECT_DOUBLE_EQ(position(sim::focus_camera::side), world_.focus(sim::focus_camera::side).highest);
    write(0x02);
    clock_.advance(60.0);
    EXPECT_DOUBLE_EQ(position(sim::focus_camera::side), world_.focus(sim::focus_camera::side).lowest);
}

TEST_F(FocusModuleTest, BytesMoveNothingOutsideBitBangModeOrOnInputLines) {
    const double side = position(sim::focus_camera::side);
    const double top = position(sim::focus_camera::top);
    write(0x01);  // before the bit mode
    clock_.advance(1.0);
    EXPECT_DOUBLE_EQ(position(sim::focus_camera::side), side);

    ASSERT_EQ(d2::FT_SetBitMode(handle_, 0xf0, 1), d2::status::ok);  // motor lines are inputs
    write(0x04);
    clock_.advance(1.0);
    EXPECT_DOUBLE_EQ(position(sim::focus_camera::top), top);

    ASSERT_EQ(d2::FT_SetBitMode(handle_, 0xff, 1), d2::status::ok);
    write(0x04);
    clock_.advance(1.0);
    // One second ran before the reset and one runs after it. Only the first counts, giving 0.5 mm;
    // a line still held would give 1 mm.
    ASSERT_EQ(d2::FT_SetBitMode(handle_, 0x00, 0), d2::status::ok);  // reset lets go of the lines
    clock_.advance(1.0);
    EXPECT_NEAR(position(sim::focus_camera::top), top + 0.5e-3, 1e-9);

    // Closing stops a running drive, and the next handle starts outside bit-bang mode.
    ASSERT_EQ(d2::FT_SetBitMode(handle_, 0xff, 1), d2::status::ok);
    write(0x01);
    clock_.advance(1.0);
    ASSERT_EQ(d2::FT_Close(handle_), d2::status::ok);
    clock_.advance(1.0);
    EXPECT_NEAR(position(sim::focus_camera::side), side + 0.5e-3, 1e-9);
    handle_ = open_by_location(0x2131);
    write(0x01);
    clock_.advance(1.0);
    EXPECT_NEAR(position(sim::focus_camera::side), side + 0.5e-3, 1e-9);
}

TEST_F(FocusModuleTest, TheDefaultModuleCarriesTheHeadCamerasSerial) {
    reset();
    const auto module = kelvora::simulator::focus::install_default_focus_module(world_);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->description().type, d2::device_type_ft232r);
    EXPECT_EQ(module->description().description, "Focus Module");
    const auto head_cameras = kelvora::simulator::cameras::default_camera_descriptions();
    // Without its last character, each of these two names must equal the module's serial number,
    // so they can differ from each other only in that character. The copy narrows one wide
    // character at a time, which suits plain ASCII names only.
    for (std::size_t i : {2u, 3u}) {
        std::wstring name = head_cameras[i].friendly_name;
        name.pop_back();
        EXPECT_EQ(std::string(name.begin(), name.end()), module->description().serial_number);
    }
}

}  // namespace
