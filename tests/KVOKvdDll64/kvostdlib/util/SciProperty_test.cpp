/*
 * Checks properties that hold a value, and for the double property also a unit, and announce
 * changes through signals. SetValue compares the request with the stored value, passes it through
 * the validator if there is one, stores the result and then announces it. The order matters to
 * listeners, which may read or set properties while they are being called. Recorder collects the
 * announced values so that a test can compare the whole sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kvostdlib/util/SciPropertyBase.h"

namespace {

using kelvora::kvostdlib::util::CSciBoolProperty;
using kelvora::kvostdlib::util::CSciDoubleUnitProperty;
using kelvora::kvostdlib::util::CSciPropertyElementUnit;
using kelvora::kvostdlib::util::CSciPropertyElementValue;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

CSciDoubleUnitProperty Percentage(double value) {
    return CSciDoubleUnitProperty(CSciPropertyElementValue<double>(value), CSciPropertyElementUnit<std::string>("%"));
}

// NaN fails both comparisons and comes back unchanged.
double Clamp(const double& v) {
    return v < 0.0 ? 0.0 : v > 100.0 ? 100.0 : v;
}

// Records every announced value of a double property.
struct Recorder {
    explicit Recorder(CSciDoubleUnitProperty& p)
        : connection(p.OnValueChanged.connect([this](double v) { seen.push_back(v); }, 0, true)) {}
    std::vector<double> seen;
    tolvo::sigslot_connection connection;
};

TEST(SciPropertyTest, SetValueStoresAndAnnouncesOnlyWhatChangesTheStoredValue) {
    struct Case {
        const char* what;
        double stored;
        bool clamped;
        double requested;
        bool announced;
        double after;
        std::vector<double> emitted;
    };
    // The request is compared before clamping. With 100 stored, asking for 150 differs, so the
    // clamped 100 is announced and true returned although the stored value stays the same; asking
    // for 100 does nothing.
    const std::vector<Case> cases = {
        {"the stored value", 50.0, false, 50.0, false, 50.0, {}},
        {"another value", 50.0, false, 70.0, true, 70.0, {70.0}},
        {"clamped to the stored value", 100.0, true, 150.0, true, 100.0, {100.0}},
        {"clamped to a new value", 50.0, true, -5.0, true, 0.0, {0.0}},
        {"within the clamp, unchanged", 100.0, true, 100.0, false, 100.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto property = Percentage(c.stored);
        if (c.clamped) property.SetValueValidator(Clamp);
        Recorder recorder(property);
        EXPECT_EQ(property.SetValue(c.requested), c.announced);
        EXPECT_EQ(property.GetValue(), c.after);
        EXPECT_EQ(recorder.seen, c.emitted);
        EXPECT_EQ(property.GetUnit(), "%");
    }
}

TEST(SciPropertyTest, ANaNHoldingPropertyAnnouncesEverySet) {
    auto property = Percentage(kNaN);
    Recorder recorder(property);
    // NaN is unequal to itself, so the comparison with the stored value never finds a match and
    // even the same request is announced. Once 3.0 is stored, repeating it is silent again.
    EXPECT_TRUE(property.SetValue(kNaN));
    EXPECT_TRUE(property.SetValue(kNaN));
    EXPECT_TRUE(property.SetValue(3.0));
    EXPECT_FALSE(property.SetValue(3.0));
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_TRUE(std::isnan(recorder.seen[0]));
    EXPECT_EQ(recorder.seen[2], 3.0);
}

TEST(SciPropertyTest, InstallingAValidatorRevalidatesTheCurrentValue) {
    auto property = Percentage(150.0);
    Recorder recorder(property);
    // Installing a validator runs it at once on the current value: 150 becomes 100 and is
    // announced without a SetValue call.
    property.SetValueValidator(Clamp);
    EXPECT_EQ(property.GetValue(), 100.0);
    EXPECT_EQ(recorder.seen, std::vector<double>{100.0});

    // A value the validator keeps is not announced again.
    property.SetValueValidator(Clamp);
    EXPECT_EQ(recorder.seen.size(), 1u);
}

TEST(SciPropertyTest, UnitIsASecondElementUnderTheSameProperty) {
    auto property = Percentage(50.0);
    std::vector<std::string> units;
    auto connection = property.OnUnitChanged.connect([&](std::string u) { units.push_back(u); }, 0, true);
    std::vector<double> values;
    auto value_connection = property.OnValueChanged.connect([&](double v) { values.push_back(v); }, 0, true);

    // The unit follows the same rule as the value, with a signal of its own: an equal unit is
    // ignored, and a change does not reach the value's listeners.
    EXPECT_FALSE(property.SetUnit("%"));
    EXPECT_TRUE(property.SetUnit("nm"));
    EXPECT_EQ(property.GetUnit(), "nm");
    EXPECT_EQ(units, std::vector<std::string>{"nm"});
    EXPECT_TRUE(values.empty());
}

TEST(SciPropertyTest, ACopyHasValueAndUnitButNoValidatorOrListeners) {
    auto original = Percentage(40.0);
    original.SetValueValidator(Clamp);
    Recorder recorder(original);

    CSciDoubleUnitProperty copy(original);
    EXPECT_EQ(copy.GetValue(), 40.0);
    EXPECT_EQ(copy.GetUnit(), "%");
    // 150 stays 150 in the copy, which shows that the clamp was not copied, and the original's
    // recorder hears nothing of it.
    EXPECT_TRUE(copy.SetValue(150.0));
    EXPECT_EQ(copy.GetValue(), 150.0);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(copy.OnValueChanged.slot_count(), 0u);

    // The original still clamps and still has its listener.
    EXPECT_TRUE(original.SetValue(150.0));
    EXPECT_EQ(recorder.seen, std::vector<double>{100.0});
}

TEST(SciPropertyTest, ListenersMaySetPropertiesFromInsideTheAnnouncement) {
    // The coupling pattern: the lower end raises the upper one.
    auto lower = Percentage(50.0);
    auto upper = Percentage(90.0);
    // The two listeners call each other and stop because a value is stored before it is announced.
    // Setting lower to 95 raises upper to 95; upper's listener then finds 95 < 95 false.
    // Announcing before storing would let them compare against old values.
    lower.OnValueChanged.add_slot(
        [&](double v) {
            if (v > upper.GetValue()) upper.SetValue(v);
        },
        0, true);
    upper.OnValueChanged.add_slot(
        [&](double v) {
            if (v < lower.GetValue()) lower.SetValue(v);
        },
        0, true);
    lower.SetValue(95.0);
    EXPECT_EQ(upper.GetValue(), 95.0);
    upper.SetValue(10.0);
    EXPECT_EQ(lower.GetValue(), 10.0);
    EXPECT_EQ(upper.GetValue(), 10.0);
}

TEST(SciPropertyTest, ListenersRunInConnectionOrderWithKeyZero) {
    CSciBoolProperty flag(CSciPropertyElementValue<bool>(true));
    std::string order;
    // All three use the same key 0, so the order of connecting decides. After b is disconnected,
    // the second change adds "ac" to "abc".
    auto a = flag.OnValueChanged.connect([&](bool) { order += "a"; }, 0, true);
    auto b = flag.OnValueChanged.connect([&](bool) { order += "b"; }, 0, true);
    auto c = flag.OnValueChanged.connect([&](bool) { order += "c"; }, 0, true);
    EXPECT_TRUE(flag.SetValue(false));
    EXPECT_EQ(order, "abc");

    // A disconnected listener hears nothing more.
    b.disconnect();
    EXPECT_TRUE(flag.SetValue(true));
    EXPECT_EQ(order, "abcac");
}

}  // namespace
