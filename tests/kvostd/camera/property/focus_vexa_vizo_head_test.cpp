/*
 * Checks the focus properties of two cameras that share one motor object on a simulated module. A
 * move on a property goes through the motor to the bus, where the written byte is read back, and
 * idle() then shows what the motor believes of that camera. Since the motor is shared, a stop on
 * either property affects both. The last test takes the motor away and checks what a property does
 * without it.
 */
#include "kvostd/camera/property/focus_vexa_vizo_head.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"
#include "platform/d2xx/device_bus_fixture.h"
#include "simulator/focus.h"
#include "simulator/instrument/manual_clock.h"
#include "support/logged_records.h"

namespace {

namespace d2 = kelvora::platform::d2xx;
namespace sim = kelvora::simulator::instrument;
namespace mt = kelvora::kvostd::mt;
namespace property = kelvora::kvostd::camera::property;
using property::motion;

const std::string head_module_serial = "4b564f00004321";

// The head's focus motor on a simulated focus module, and the side (0) and
// top (1) cameras' focus properties over it.
class FocusPropertyTest : public d2xx_test::device_bus_test {
protected:
    FocusPropertyTest() : world_(1, sim::default_sample(), clock_.function()) {}

    void SetUp() override {
        device_bus_test::SetUp();
        d2::device_bus::instance().attach(kelvora::simulator::focus::focus_module_description_of(head_module_serial, 7),
                                          std::make_shared<kelvora::simulator::focus::focus_module>(world_), 1);
        motor_->init(head_module_serial);
        // Drops the calls made by init, so that a test sees just the calls its own moves cause.
        d2::device_bus::instance().calls().clear();
    }
    void TearDown() override {
        // One test resets motor_ itself, hence the null check. The motor lets go of its handle
        // before the base class takes the bus down.
        if (motor_) motor_->disconnect();
        device_bus_test::TearDown();
    }

    // Returns the bytes written since the last call, because it clears the record after reading.
    // Calling it twice for one move would give an empty second result.
    static std::vector<std::string> written_bytes() {
        std::vector<std::string> bytes;
        for (const auto& r : d2::device_bus::instance().calls().records_of("FT_Write")) {
            const auto first = r.arguments.find(", ");
            const auto last = r.arguments.rfind(", ");
            bytes.push_back(r.arguments.substr(first + 2, last - first - 2));
        }
        d2::device_bus::instance().calls().clear();
        return bytes;
    }

    // The members depend on this order: the time source is in place before the motor exists,
    // clock_ comes before world_, and motor_ before the two properties built from it.
    mt::scoped_time_source time_{std::make_shared<mt::instant_time_source>()};
    ozu_test::manual_clock clock_;
    sim::world world_;
    std::shared_ptr<property::focus_vexa_vizo_head_impl> motor_ =
        std::make_shared<property::focus_vexa_vizo_head_impl>();
    property::focus_vexa_vizo_head side_{motor_, 0};
    property::focus_vexa_vizo_head top_{motor_, 1};
};

TEST_F(FocusPropertyTest, MovesDriveTheMotorOfItsCameraAndEitherStopHaltsBoth) {
    struct step {
        const char* what;
        property::focus_vexa_vizo_head& focus;
        motion direction;
        std::vector<std::string> written;
        bool side_idle;
        bool top_idle;
    };
    // The steps form one sequence, each starting from the state the last one left. A stop writes
    // 00 whichever property sends it, and both then read as idle. The direction 3 is none of the
    // known ones: it writes nothing and the top, moving since the step before, stays not idle.
    const step steps[] = {
        {"side in", side_, motion::in, {"01"}, false, true},
        {"side stop", side_, motion::stop, {"00"}, true, true},
        {"top out", top_, motion::out, {"08"}, true, false},
        {"side stop while the top moves", side_, motion::stop, {"00"}, true, true},
        {"side out", side_, motion::out, {"02"}, false, true},
        {"top stop while the side moves", top_, motion::stop, {"00"}, true, true},
        {"top in", top_, motion::in, {"04"}, true, false},
        {"another direction", top_, static_cast<motion>(3), {}, true, false},
        {"top stop", top_, motion::stop, {"00"}, true, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.focus.move(s.direction);
        EXPECT_EQ(written_bytes(), s.written);
        EXPECT_EQ(side_.idle(), s.side_idle);
        EXPECT_EQ(top_.idle(), s.top_idle);
    }
}

TEST_F(FocusPropertyTest, HasNoValueOfItsOwn) {
    // Goes through pointers so that the fixture's own properties are tested and not copies.
    for (auto* focus : {&side_, &top_}) {
        EXPECT_EQ(focus->name(), "focus");
        EXPECT_TRUE(focus->available());
        EXPECT_FALSE(focus->has_value());
        EXPECT_FALSE(focus->auto_available());
        EXPECT_FALSE(focus->auto_enabled());
        EXPECT_FALSE(focus->auto_mode_available());
        EXPECT_FALSE(focus->auto_mode());
        EXPECT_FALSE(focus->one_push_available());
        EXPECT_EQ(focus->device_value(), 0.0);
        EXPECT_EQ(focus->default_value(), 0.0);
        EXPECT_EQ(focus->min_value(), 0.0);
        EXPECT_EQ(focus->max_value(), 0.0);
        EXPECT_EQ(focus->step(), 0.0);

        std::vector<double> heard;
        auto connection = focus->connect_value_changed([&](const double& v) { heard.push_back(v); });
        focus->set_auto(true);
        focus->auto_mode(true);
        focus->one_push();
        // The value is kept and announced to listeners even though the device has none:
        // device_value() stays 0, has_value() is false and no byte is written.
        focus->value(12.5);
        EXPECT_EQ(focus->value(), 12.5);
        EXPECT_EQ(heard, std::vector<double>{12.5});
        EXPECT_TRUE(written_bytes().empty());
    }
}

// A camera handle may outlive the head module that owns the motor: its
// focus then does nothing, and says so once.
TEST_F(FocusPropertyTest, AFocusWhoseMotorIsGoneDoesNothingAndSaysSoOnce) {
    property::focus_vexa_vizo_head focus{motor_, 1};
    // As the head module goes.
    motor_->disconnect();
    // Gives up the last owning pointer. The properties made from motor_ do not keep it alive; if
    // they did, the moves below would still find a motor and there would be no warning.
    motor_.reset();
    d2::device_bus::instance().calls().clear();

    const auto warnings =
        ozu_test::records_logged_while("focus_vexa_vizo_head", kelvora::kvostd::util::log_level::warning, [&] {
            // Three moves have to give one warning in total, and a property without its motor
            // counts as idle, so a caller waiting for idle is not held up.
            for (const motion direction : {motion::in, motion::out, motion::stop}) {
                focus.move(direction);
                EXPECT_TRUE(focus.idle());
            }
        });
    EXPECT_TRUE(written_bytes().empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "the head module's focus motor is gone: focus 1 does nothing");
}

}  // namespace
