// The channel axis exports: each reaches its own axis and field, texts
// follow the buffer contract, and the point axis min and range reach every
// line axis.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ChannelExportFixture.h"

namespace {

using kvokvd_test::LastError;
using kvokvd_test::ReportsMessage;

using AxisExportTest = kvokvd_test::ChannelExportTest;

using TextSetter = void (*)(std::uint64_t, std::uint64_t, std::uint64_t, const char*);
using TextGetter = void (*)(std::uint64_t, std::uint64_t, std::uint64_t, char*, std::uint64_t);
using ValueSetter = void (*)(std::uint64_t, std::uint64_t, std::uint64_t, double);
using ValueGetter = double (*)(std::uint64_t, std::uint64_t, std::uint64_t);

// One row per axis: the index the channel's own accessors take, and the eight exports that should
// reach it. Handle and two further indices lead every signature; the tests here pass 0 for both.
struct AxisExports {
    std::size_t axis;
    TextSetter set_name;
    TextGetter get_name;
    TextSetter set_unit;
    TextGetter get_unit;
    ValueSetter set_min;
    ValueGetter get_min;
    ValueSetter set_range;
    ValueGetter get_range;
};

// The entries must follow the order of the fields. Name and unit share their types, as do min and
// range, so a swapped pair would compile and show only as a wrong value in the test.
const AxisExports kAxes[] = {
    {0, SetChannelData_PointAxisName, GetChannelData_PointAxisName, SetChannelData_PointAxisUnit,
     GetChannelData_PointAxisUnit, SetChannelData_PointAxisMin, GetChannelData_PointAxisMin,
     SetChannelData_PointAxisRange, GetChannelData_PointAxisRange},
    {1, SetChannelData_LineAxisName, GetChannelData_LineAxisName, SetChannelData_LineAxisUnit,
     GetChannelData_LineAxisUnit, SetChannelData_LineAxisMin, GetChannelData_LineAxisMin, SetChannelData_LineAxisRange,
     GetChannelData_LineAxisRange},
    {2, SetChannelData_SignalAxisName, GetChannelData_SignalAxisName, SetChannelData_SignalAxisUnit,
     GetChannelData_SignalAxisUnit, SetChannelData_SignalAxisMin, GetChannelData_SignalAxisMin,
     SetChannelData_SignalAxisRange, GetChannelData_SignalAxisRange},
};

// For texts of at most 63 bytes, as the last byte is needed for the zero. A getter that refuses
// the buffer writes nothing into it.
std::string Text(TextGetter get, std::uint64_t handle) {
    char text[64];
    get(handle, 0, 0, text, sizeof text);
    return text;
}

// Every export writes and reads its own axis and field, and no other.
TEST_F(AxisExportTest, EachExportReachesItsOwnAxisAndField) {
    // All axes are written before one is read, so an export that hits a wrong axis overwrites a
    // value or leaves one missing. The numbers differ throughout: axis 1 gets min 11 and range 21,
    // axis 2 gets 12 and 22.
    for (const AxisExports& a : kAxes) {
        const std::string tag = std::to_string(a.axis);
        a.set_name(handle_, 0, 0, ("name" + tag).c_str());
        a.set_unit(handle_, 0, 0, ("unit" + tag).c_str());
        a.set_min(handle_, 0, 0, 10.0 + a.axis);
        a.set_range(handle_, 0, 0, 20.0 + a.axis);
    }
    // Stops here on an error, since the comparisons below would only repeat it.
    ASSERT_EQ(LastError(), "");
    for (const AxisExports& a : kAxes) {
        SCOPED_TRACE(a.axis);
        const std::string tag = std::to_string(a.axis);
        EXPECT_EQ(Channel0().GetAxisName(a.axis), "name" + tag);
        EXPECT_EQ(Channel0().GetAxisUnit(a.axis), "unit" + tag);
        EXPECT_EQ(Channel0().GetAxisMin(a.axis), 10.0 + a.axis);
        EXPECT_EQ(Channel0().GetAxisRange(a.axis), 20.0 + a.axis);

        // New values go in past the exports, so the getters cannot pass by returning what the
        // setters left. Axis 1 now has min 31 and range 41.
        Channel0().SetAxisName(a.axis, "Name" + tag);
        Channel0().SetAxisUnit(a.axis, "Unit" + tag);
        Channel0().SetAxisMin(a.axis, 30.0 + a.axis);
        Channel0().SetAxisRange(a.axis, 40.0 + a.axis);
    }
    // A loop of its own for the same reason as above: each getter is called only when all three
    // axes hold their new values.
    for (const AxisExports& a : kAxes) {
        SCOPED_TRACE(a.axis);
        const std::string tag = std::to_string(a.axis);
        EXPECT_EQ(Text(a.get_name, handle_), "Name" + tag);
        EXPECT_EQ(Text(a.get_unit, handle_), "Unit" + tag);
        EXPECT_EQ(a.get_min(handle_, 0, 0), 30.0 + a.axis);
        EXPECT_EQ(a.get_range(handle_, 0, 0), 40.0 + a.axis);
    }
    EXPECT_EQ(LastError(), "");
}

TEST_F(AxisExportTest, TextsNeedRoomForTheirTerminatingZero) {
    SetChannelData_SignalAxisUnit(handle_, 0, 0, "N");
    // "N" takes two bytes with its zero. One byte too few and no room at all are refused alike,
    // and both messages name the full size of 2.
    for (const std::uint64_t size : {1u, 0u}) {
        SCOPED_TRACE(size);
        char unit[4] = {'x', 'x', 'x', 'x'};
        GetChannelData_SignalAxisUnit(handle_, 0, 0, unit, size);
        EXPECT_THAT(LastError(),
                    ReportsMessage("Unable to get channel signal axis unit. Buffer to small. Minimum buffer size: 2"));
        // The untouched filling shows that a refused call does not write a shortened text either.
        EXPECT_EQ(std::string(unit, 4), "xxxx");
    }
    char unit[4] = {'x', 'x', 'x', 'x'};
    GetChannelData_SignalAxisUnit(handle_, 0, 0, unit, 2);
    EXPECT_EQ(LastError(), "");
    // The explicit length makes the comparison go past the zero; without it the expected string
    // would end after "N". The two x show that nothing is written behind the terminator.
    EXPECT_EQ(std::string(unit, 4), std::string("N\0xx", 4));

    // An empty name is one zero byte.
    char name[2] = {'x', 'x'};
    GetChannelData_LineAxisName(handle_, 0, 0, name, 0);
    EXPECT_THAT(LastError(),
                ReportsMessage("Unable to get channel line axis name. Buffer to small. Minimum buffer size: 1"));
    GetChannelData_LineAxisName(handle_, 0, 0, name, 1);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(std::string(name, 2), std::string("\0x", 2));
}

// UTF-8 texts pass byte for byte, control characters included; a text that
// is not UTF-8 would not read back from a saved file and is refused.
TEST_F(AxisExportTest, TextsAreStoredAsTheirBytes) {
    // A hex escape takes in every hex digit that follows it. These end where intended because m
    // and h are none; a letter from a to f in that place would need a split literal.
    const std::string unit = "\xC2\xB5m";         // µm in UTF-8
    const std::string name = "H\xC3\xB6he \x01";  // Höhe in UTF-8
    SetChannelData_PointAxisUnit(handle_, 0, 0, unit.c_str());
    SetChannelData_PointAxisName(handle_, 0, 0, name.c_str());
    EXPECT_EQ(Text(GetChannelData_PointAxisUnit, handle_), unit);
    EXPECT_EQ(Text(GetChannelData_PointAxisName, handle_), name);
    EXPECT_EQ(LastError(), "");

    SetChannelData_PointAxisName(handle_, 0, 0, "H\xF6he");  // Latin-1, not UTF-8
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel point axis name. Text is not valid UTF-8."));
    // The refused text leaves the earlier name in place.
    EXPECT_EQ(Text(GetChannelData_PointAxisName, handle_), name);
}

TEST_F(AxisExportTest, PointAxisMinAndRangeReachEveryLine) {
    SetChannelData_PointAxisMin(handle_, 0, 0, 5.0);
    SetChannelData_PointAxisRange(handle_, 0, 0, 2.5);
    // Set last and to other numbers, so a line axis value that leaked into the point axis would
    // show as 7 or 9 instead of 5 or 2.5.
    SetChannelData_LineAxisMin(handle_, 0, 0, 7.0);
    SetChannelData_LineAxisRange(handle_, 0, 0, 9.0);
    for (std::uint64_t line = 0; line < kLines; ++line) {
        EXPECT_EQ(GetChannelData_PointAxisMinPerLine(handle_, 0, 0, line), 5.0);
        EXPECT_EQ(GetChannelData_PointAxisRangePerLine(handle_, 0, 0, line), 2.5);
    }
    EXPECT_EQ(LastError(), "");

    // A line's own axis, as a physical write leaves it.
    Channel0().SetLineAxisMin(3, -1.0);
    EXPECT_EQ(GetChannelData_PointAxisMinPerLine(handle_, 0, 0, 3), -1.0);
    EXPECT_EQ(GetChannelData_PointAxisMin(handle_, 0, 0), 5.0);

    // kLines is one past the last line. The getter has no other way to return a failure than 0.0,
    // a value no line holds here, so the error text has to be checked with it.
    EXPECT_EQ(GetChannelData_PointAxisRangePerLine(handle_, 0, 0, kLines), 0.0);
    EXPECT_EQ(LastError(), "invalid vector<T> subscript");
    EXPECT_EQ(GetChannelData_PointAxisMinPerLine(handle_, 0, 0, kLines), 0.0);
    EXPECT_EQ(LastError(), "invalid vector<T> subscript");
}

TEST_F(AxisExportTest, SettersNotifyOnlyAChange) {
    int range_changes = 0;
    int unit_changes = 0;
    Channel0().OnAxisRangeChanged.add_slot([&] { ++range_changes; });
    Channel0().OnAxisUnitChanged.add_slot([&] { ++unit_changes; });

    SetChannelData_SignalAxisRange(handle_, 0, 0, 3.0);
    SetChannelData_SignalAxisRange(handle_, 0, 0, 3.0);
    EXPECT_EQ(range_changes, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SetChannelData_SignalAxisRange(handle_, 0, 0, nan);
    SetChannelData_SignalAxisRange(handle_, 0, 0, nan);
    // NaN compares unequal even to itself, so writing it twice counts as two changes: 1 + 2 = 3.
    EXPECT_EQ(range_changes, 3);
    // For the same reason an equality check could not confirm the stored value.
    EXPECT_TRUE(std::isnan(GetChannelData_SignalAxisRange(handle_, 0, 0)));

    SetChannelData_SignalAxisUnit(handle_, 0, 0, "V");
    SetChannelData_SignalAxisUnit(handle_, 0, 0, "V");
    EXPECT_EQ(unit_changes, 1);
    EXPECT_EQ(LastError(), "");
}

}  // namespace
