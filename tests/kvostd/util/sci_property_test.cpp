/*
 * Exercises a property made of a value part and, where wanted, a unit part, each with its own
 * validator and change signal. A set passes the offered value through the validator, stores the
 * result and then signals it if asked to, and its return value tells whether there was anything to
 * do. Recorders connected to the signals let the tests compare what was announced with what is
 * held. The later tests turn to copies, assignment, slots and validators that call back or throw,
 * concurrent writers, and the value types the property must support.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/core/system_tag_key.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/uuid_base.h"

namespace {

using kelvora::kvostd::util::sci_property_base;
using kelvora::kvostd::util::sci_property_element;
using kelvora::kvostd::util::sci_property_element_unit;
using kelvora::kvostd::util::sci_property_element_value;

using double_property = sci_property_base<sci_property_element_value<double>>;
using length_property = sci_property_base<sci_property_element_value<double>, sci_property_element_unit<std::string>>;

// NaN compares unequal to everything, itself included, so an equality test sees a change each time
// it is set.
constexpr double sci_nan = std::numeric_limits<double>::quiet_NaN();
// The most negative finite double. numeric_limits<double>::min() would not do here, as it is the
// smallest positive normal value.
constexpr double lowest = -1.7976931348623157e308;
constexpr double sci_largest = 1.7976931348623157e308;

// Serves as a correcting validator: 150 becomes 100, -5 becomes 0, and 50 comes back unchanged.
double clamp_0_100(double v) {
    return std::clamp(v, 0.0, 100.0);
}

// Collects what a signal carries, for as long as the recorder lives.
template <class T>
class recorder {
public:
    // The slot captures this, so a recorder has to stay at the address where it was constructed
    // for as long as it is connected.
    template <class Signal>
    explicit recorder(Signal& signal) : connection_(signal.connect([this](T v) { values_.push_back(v); })) {}

    const std::vector<T>& values() const { return values_; }
    std::size_t count() const { return values_.size(); }

private:
    std::vector<T> values_;
    // Declared after values_ so that it is destroyed first, while the vector its slot writes to
    // still exists.
    tolvo::sigslot_connection connection_;
};

TEST(SciPropertyTest, NotANumberIsNeverEqualToItself) {
    double_property p(sci_nan);
    recorder<double> seen(p.value_changed());

    EXPECT_TRUE(p.set_value(sci_nan, true));
    EXPECT_TRUE(p.set_value(sci_nan, true));
    EXPECT_EQ(seen.count(), 2u);

    // Installing a validator re-stores the value: NaN is signalled once, also
    // for an empty validator.
    p.set_validator({});
    EXPECT_EQ(seen.count(), 3u);
    p.set_validator([](double v) { return v; });
    EXPECT_EQ(seen.count(), 4u);
    // An equality check would fail here even for the right values, hence isnan().
    for (double v : seen.values()) EXPECT_TRUE(std::isnan(v));
}

// The return value reports the change, and the second argument decides only whether the signal
// fires. A silent store therefore still returns true.
TEST(SciPropertyTest, SetValueStoresSignalsAndReports) {
    double_property p(1.0);
    recorder<double> seen(p.value_changed());

    EXPECT_TRUE(p.set_value(2.0, false));  // stored silently
    EXPECT_EQ(p.get_value(), 2.0);
    EXPECT_EQ(seen.count(), 0u);

    EXPECT_FALSE(p.set_value(2.0, true));  // unchanged: nothing
    EXPECT_EQ(seen.count(), 0u);

    EXPECT_TRUE(p.set_value(3.0, true));
    EXPECT_EQ(seen.values(), std::vector<double>{3.0});
}

// The change is judged by the value offered, not by the corrected one. With 100 held, an offer of
// 150 differs, so the call returns true and signals 100 although the stored value does not move. A
// listener that still shows 150 thus learns of the correction. An offer of 100 itself is no change
// and stays silent.
TEST(SciPropertyTest, ClampingValidatorCorrectsAndSignalsTheCorrection) {
    double_property p(100.0);
    p.set_validator(clamp_0_100);
    recorder<double> seen(p.value_changed());

    EXPECT_TRUE(p.set_value(150.0, true));  // corrected to the value already held
    EXPECT_EQ(p.get_value(), 100.0);
    EXPECT_EQ(seen.values(), std::vector<double>{100.0});

    EXPECT_FALSE(p.set_value(100.0, true));
    EXPECT_EQ(seen.count(), 1u);

    EXPECT_TRUE(p.set_value(-5.0, false));
    EXPECT_EQ(p.get_value(), 0.0);
    EXPECT_EQ(seen.count(), 1u);

    // The silent store left 0, so 250 is clamped to 100 and the signal carries 100 a second time.
    EXPECT_TRUE(p.set_value(250.0, true));
    EXPECT_EQ(seen.values(), (std::vector<double>{100.0, 100.0}));
}

// set_validator() runs the new function on the value already held and signals only if that alters
// it: 150 becomes 100 and is announced, while 50 passes through in silence.
TEST(SciPropertyTest, InstallingAValidatorCorrectsTheValueHeld) {
    double_property outside(150.0);
    recorder<double> outside_seen(outside.value_changed());
    outside.set_validator(clamp_0_100);
    EXPECT_EQ(outside.get_value(), 100.0);
    EXPECT_EQ(outside_seen.values(), std::vector<double>{100.0});

    double_property inside(50.0);
    recorder<double> inside_seen(inside.value_changed());
    inside.set_validator(clamp_0_100);
    EXPECT_EQ(inside.get_value(), 50.0);
    EXPECT_EQ(inside_seen.count(), 0u);
}

TEST(SciPropertyTest, LimitsComeFromTheValidator) {
    length_property p(1.0, "m");
    // With no validator installed, validate() hands its argument back. Once one is installed,
    // passing the two extreme doubles reveals the range it allows, here 0 to 100.
    EXPECT_EQ(p.validate(lowest), -1.7976931348623157e308);
    EXPECT_EQ(p.validate(sci_largest), 1.7976931348623157e308);
    p.set_validator(clamp_0_100);
    EXPECT_EQ(p.validate(lowest), 0.0);
    EXPECT_EQ(p.validate(sci_largest), 100.0);
    EXPECT_EQ(p.get_value(), 1.0);  // validating stores nothing
}

TEST(SciPropertyTest, ValidatorFailureStoresNothing) {
    double_property p(1.0);
    recorder<double> seen(p.value_changed());
    p.set_validator([](double v) -> double {
        if (v < 0) throw std::invalid_argument("negative");
        return v;
    });
    // The validator runs before anything is stored, so its exception reaches the caller with 1.0
    // still held and no signal sent.
    EXPECT_THROW(p.set_value(-1.0, true), std::invalid_argument);
    EXPECT_EQ(p.get_value(), 1.0);
    EXPECT_EQ(seen.count(), 0u);

    // The new validator is in place even when it fails on the value held.
    double_property q(-1.0);
    EXPECT_THROW(q.set_validator([](double) -> double { throw std::runtime_error("no"); }), std::runtime_error);
    // Nothing but the new validator could throw for 2.0, so this shows that it was kept after the
    // failed installation.
    EXPECT_THROW(q.set_value(2.0, true), std::runtime_error);
    EXPECT_EQ(q.get_value(), -1.0);
}

// Independence is tried in both directions: the source's recorder hears nothing of a write to the
// copy, and a later write to the source leaves the copy's count at one.
TEST(SciPropertyTest, CopyTakesValueAndUnitOnly) {
    length_property source(100.0, "m");
    source.set_validator(clamp_0_100);
    recorder<double> source_seen(source.value_changed());

    length_property copy(source);
    EXPECT_EQ(copy.get_value(), 100.0);
    EXPECT_EQ(copy.get_unit(), "m");
    recorder<double> copy_seen(copy.value_changed());

    EXPECT_TRUE(copy.set_value(150.0, true));  // no validator came along
    EXPECT_EQ(copy.get_value(), 150.0);
    EXPECT_EQ(copy_seen.values(), std::vector<double>{150.0});
    EXPECT_EQ(source_seen.count(), 0u);

    source.set_value(50.0, true);
    EXPECT_EQ(source_seen.values(), std::vector<double>{50.0});
    EXPECT_EQ(copy_seen.count(), 1u);
}

// Assignment acts like a signalled set of each part in turn. A part that is equal stays silent, so
// going from "m" to "N/m" at the same value of 5 fires the unit signal alone.
TEST(SciPropertyTest, AssignmentGoesThroughTheTargetsValidatorsAndSignals) {
    length_property target(5.0, "m");
    recorder<double> values(target.value_changed());
    recorder<std::string> units(target.unit_changed());

    target = length_property(5.0, "m");
    EXPECT_EQ(values.count(), 0u);
    EXPECT_EQ(units.count(), 0u);

    target = length_property(5.0, "N/m");  // differs only in the unit
    EXPECT_EQ(values.count(), 0u);
    EXPECT_EQ(units.values(), std::vector<std::string>{"N/m"});

    target.set_validator(clamp_0_100);
    // The source has no validator, but the target's own still applies: 500 becomes 100, which
    // differs from the held 5 and is signalled. The unit is already "N/m", so its count stays at
    // one.
    target.assign_from(length_property(500.0, "N/m"));
    EXPECT_EQ(target.get_value(), 100.0);
    EXPECT_EQ(values.values(), std::vector<double>{100.0});
    EXPECT_EQ(units.count(), 1u);

    target = target;  // self-assignment must not deadlock on the one mutex
    EXPECT_EQ(target.get_value(), 100.0);
}

TEST(SciPropertyTest, UnitPartHasItsOwnValidatorAndSignal) {
    length_property p(1.0, "m");
    recorder<double> values(p.value_changed());
    recorder<std::string> units(p.unit_changed());

    EXPECT_TRUE(p.set_unit("mm", true));
    EXPECT_FALSE(p.set_unit("mm", true));
    // Running this validator on the held "mm" changes nothing, so installing it sends no signal
    // and the list below has just two entries.
    p.set_unit_validator([](std::string u) { return u.empty() ? std::string("m") : u; });
    // The empty string differs from the held "mm", and the validator turns it into "m", which is
    // what gets stored and signalled.
    EXPECT_TRUE(p.set_unit("", true));
    EXPECT_EQ(p.get_unit(), "m");
    EXPECT_EQ(units.values(), (std::vector<std::string>{"mm", "m"}));
    EXPECT_EQ(values.count(), 0u);
    EXPECT_EQ(p.get_value(), 1.0);

    // Either part can be reached and destroyed through its own base.
    std::unique_ptr<sci_property_element<std::string>> as_unit = std::make_unique<length_property>(2.0, "N");
    // Through the unit's base, get_value() reads the unit and not the number.
    EXPECT_EQ(as_unit->get_value(), "N");
    std::unique_ptr<sci_property_element<double>> as_value = std::make_unique<length_property>(2.0, "N");
    EXPECT_EQ(as_value->get_value(), 2.0);
}

TEST(SciPropertyTest, SlotsAndValidatorsMayUseTheProperty) {
    double_property limit(10.0);
    double_property p(0.0);
    // A validator that reads another property, and a slot that reads and
    // writes its own: the guard is held for neither.
    p.set_validator([&limit](double v) { return std::min(v, limit.get_value()); });
    std::vector<double> read_in_slot;
    auto connection = p.value_changed().connect([&](double v) {
        read_in_slot.push_back(p.get_value());
        if (v > 5.0) p.set_value(5.0, true);
    });
    // The validator cuts 20 to 10, which is stored and signalled. The slot reads 10 and, as that
    // exceeds 5, sets 5 from inside the first call. This signals again, and the nested run reads 5
    // and sets nothing more. The slot therefore sees 10 and then 5, which requires each value to
    // be stored before its signal goes out.
    EXPECT_TRUE(p.set_value(20.0, true));
    EXPECT_EQ(p.get_value(), 5.0);
    EXPECT_EQ(read_in_slot, (std::vector<double>{10.0, 5.0}));
}

TEST(SciPropertyTest, SlotFailureLeavesTheValueStored) {
    double_property p(0.0);
    auto connection = p.value_changed().connect([](double) { throw std::runtime_error("slot"); });
    // The value is stored before the slots run, so an exception from a slot passes through
    // set_value() without undoing the store.
    EXPECT_THROW(p.set_value(1.0, true), std::runtime_error);
    EXPECT_EQ(p.get_value(), 1.0);
    // An unchanged value sends no signal, so the throwing slot does not run this time.
    EXPECT_FALSE(p.set_value(1.0, true));  // the guard was released
}

TEST(SciPropertyTest, FreeStandingElementCopyOwnsItsSignal) {
    // Held by pointer so that the source can be destroyed while the copy is still in use.
    auto source = std::make_unique<sci_property_element_value<bool>>(false);
    recorder<bool> source_seen(source->value_changed());
    sci_property_element_value<bool> copy(*source);
    recorder<bool> copy_seen(copy.value_changed());

    EXPECT_TRUE(copy.set_value(true, true));
    EXPECT_EQ(copy_seen.values(), std::vector<bool>{true});
    EXPECT_EQ(source_seen.count(), 0u);
    EXPECT_FALSE(source->get_value());

    source.reset();  // the copy does not depend on its source
    EXPECT_TRUE(copy.set_value(false, true));
    EXPECT_EQ(copy_seen.count(), 2u);
}

TEST(SciPropertyTest, WritersAndReadersOnSeveralThreads) {
    length_property p(0.0, "m");
    p.set_validator([](double v) { return std::clamp(v, 0.0, 1000.0); });
    // Atomic because the slot can run on several writer threads at once.
    std::atomic<int> signalled{0};
    auto connection = p.value_changed().connect([&](double v) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1000.0);
        ++signalled;
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&p, t] {
            for (int i = 0; i < 2000; ++i) {
                // The offers go well past the limit: thread 3 ends at 3 * 500 + 1999 = 3499. A
                // reader that met an unvalidated value would see more than 1000.
                p.set_value(t * 500.0 + i, true);
                const double v = p.get_value();
                EXPECT_TRUE(v >= 0.0 && v <= 1000.0);
                p.set_unit(i % 2 ? "m" : "mm", true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The number of signals depends on how the threads interleave, since a value equal to the one
    // held is silent, so only their presence can be checked.
    EXPECT_GT(signalled.load(), 0);
    const std::string unit = p.get_unit();
    EXPECT_TRUE(unit == "m" || unit == "mm");
}

// The value types the system keeps in properties build and behave alike.
template <class T>
struct sample_values;
// Each specialization gives two values that must differ: the typed test starts from a() and
// expects setting b() to count as a change.
template <>
struct sample_values<bool> {
    static bool a() { return false; }
    static bool b() { return true; }
};
template <>
struct sample_values<unsigned int> {
    static unsigned int a() { return 100; }
    // The largest 32-bit unsigned value, beyond the range of a signed 32-bit int.
    static unsigned int b() { return 4294967295u; }
};
template <>
struct sample_values<std::string> {
    static std::string a() { return ""; }
    static std::string b() { return "cantilever"; }
};
template <>
struct sample_values<std::filesystem::path> {
    static std::filesystem::path a() { return "/tmp/a"; }
    static std::filesystem::path b() { return "/tmp/b"; }
};
template <>
struct sample_values<std::vector<std::filesystem::path>> {
    static std::vector<std::filesystem::path> a() { return {}; }
    static std::vector<std::filesystem::path> b() { return {"/tmp/a", "/tmp/b"}; }
};
using system_key = kelvora::kvostd::util::uuid_base<kelvora::kvostd::core::system_tag_key>;
template <>
struct sample_values<system_key> {
    static system_key a() { return {}; }
    static system_key b() { return system_key::from_string("7ac70b04-cc95-480b-9e9a-3a83b37eb21e"); }
};

template <class T>
class SciPropertyValueTypeTest : public testing::Test {};

using value_types = testing::Types<bool, unsigned int, std::string, std::filesystem::path,
                                   std::vector<std::filesystem::path>, system_key>;
// The suite runs once for each type in the list. A type added there also needs its own
// sample_values, because the primary template is declared without a body.
TYPED_TEST_SUITE(SciPropertyValueTypeTest, value_types);

TYPED_TEST(SciPropertyValueTypeTest, SetsCopiesAndSignals) {
    using values = sample_values<TypeParam>;
    sci_property_base<sci_property_element_value<TypeParam>> p(values::a());
    recorder<TypeParam> seen(p.value_changed());
    EXPECT_FALSE(p.set_value(values::a(), true));
    EXPECT_TRUE(p.set_value(values::b(), true));
    // The braces build a list of one element for every type. Parentheses would ask for 4294967295
    // elements in the unsigned int case.
    EXPECT_EQ(seen.values(), std::vector<TypeParam>{values::b()});
    sci_property_base<sci_property_element_value<TypeParam>> copy(p);
    EXPECT_EQ(copy.get_value(), values::b());
}

TEST(SciPropertyTest, UnsignedValuesWithUnit) {
    sci_property_base<sci_property_element_value<std::uint64_t>, sci_property_element_unit<std::string>> points(512u,
                                                                                                                "pts");
    // A property built without arguments starts with a false flag and an empty unit.
    sci_property_base<sci_property_element_value<bool>, sci_property_element_unit<std::string>> flag;
    EXPECT_EQ(points.get_value(), 512u);
    EXPECT_EQ(points.get_unit(), "pts");
    EXPECT_FALSE(flag.get_value());
    EXPECT_EQ(flag.get_unit(), "");
}

}  // namespace
