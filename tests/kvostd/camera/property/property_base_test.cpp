/*
 * Checks the value handling of the property base class and the camera_property handle that
 * forwards to it. The test property stands in for a device: it accepts or refuses a value in
 * do_value() and notes the motions it receives. Tests keep their own pointer to it, so they can
 * change its behaviour behind the handle and see what reached it.
 */
#include "kvostd/camera/property/property_base.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/camera/camera_property.h"
#include "support/thrown_text.h"

namespace {

namespace cam = kelvora::kvostd::camera;
using cam::camera_property;
using cam::property::motion;

// A property whose device ignores values (like the focus motor) or refuses
// them, and which records the motions asked of it.
class recording_property final : public cam::property::property_base {
public:
    recording_property() : property_base("focus") {}

    bool refuse = false;
    std::vector<motion> moves;

    bool available() override { return true; }
    bool auto_available() override { return false; }
    void set_auto(bool) override {}
    bool auto_enabled() override { return false; }
    bool auto_mode_available() override { return false; }
    bool auto_mode() override { return false; }
    bool one_push_available() override { return false; }
    double device_value() override { return 0; }
    double default_value() override { return 0; }
    double min_value() override { return 0; }
    double max_value() override { return 0; }
    double step() override { return 0; }
    bool has_value() override { return false; }
    bool idle() override { return true; }
    void auto_mode(bool) override {}
    void one_push() override {}
    void move(motion direction) override { moves.push_back(direction); }

protected:
    // Runs before the base class stores the value. Throwing here is how a device refuses it, and
    // the stored value and the listeners are then left alone.
    void do_value(double) override {
        if (refuse) throw std::runtime_error("device refused");
    }
};

TEST(camera_property, value_is_stored_and_emitted_only_when_the_device_takes_it) {
    auto property = std::make_shared<recording_property>();
    camera_property handle(property);
    std::vector<double> heard;
    auto connection = handle.connect_value_changed([&](const double& v) { heard.push_back(v); });

    handle.value(2.5);
    EXPECT_EQ(handle.value(), 2.5);
    EXPECT_EQ(heard, std::vector<double>{2.5});

    // The refused 7.0 reaches the caller as the device's exception; the value stays 2.5 and the
    // listener hears nothing new.
    property->refuse = true;
    EXPECT_EQ(ozu_test::thrown_text([&] { handle.value(7.0); }), "device refused");
    EXPECT_EQ(handle.value(), 2.5);
    EXPECT_EQ(heard, std::vector<double>{2.5});

    property->refuse = false;
    // Disconnecting affects the listener alone: 3.0 is still stored.
    connection.disconnect();
    handle.value(3.0);
    EXPECT_EQ(handle.value(), 3.0);
    EXPECT_EQ(heard, std::vector<double>{2.5});
}

TEST(camera_property, stop_and_moves_reach_the_property_as_directions_0_1_2) {
    auto property = std::make_shared<recording_property>();
    const camera_property handle(property);
    handle.stop();
    handle.move_in();
    handle.move_out();
    ASSERT_EQ(property->moves.size(), 3u);
    // The numbers themselves are checked, so reordering the motion enumeration would fail here
    // even if the names still matched.
    EXPECT_EQ(static_cast<int>(property->moves[0]), 0);
    EXPECT_EQ(static_cast<int>(property->moves[1]), 1);
    EXPECT_EQ(static_cast<int>(property->moves[2]), 2);
}

TEST(camera_property, an_empty_handle_answers_false_zero_and_an_empty_connection) {
    const camera_property empty;
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty.available());
    EXPECT_EQ(empty.value(), 0.0);
    bool called = false;
    auto connection = empty.connect_value_changed([&](const double&) { called = true; });
    // The handle has no property to listen to, so the connection it returns is not connected, and
    // the calls that follow are ignored without an exception.
    EXPECT_FALSE(connection.connected());
    empty.value(1.0);
    empty.auto_mode(true);
    empty.stop();
    empty.move_in();
    empty.move_out();
    EXPECT_EQ(empty.value(), 0.0);
    EXPECT_FALSE(called);
}

}  // namespace
