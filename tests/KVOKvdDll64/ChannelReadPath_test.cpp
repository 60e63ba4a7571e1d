// A host reading force curves from a kvd file through libKVOKvdDll.so, the
// way OZU's curve reader does: lines, the valid points of each line, each
// line raw with line operation 0, then the signal axis min, range and unit,
// checking the last-error flag after every call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/KvdFixture.h"
#include "support/temp_dir.h"

namespace {

// The signal axis of the fixture's curves and the physical values its
// samples stand for; line 1 holds only three valid points.
constexpr double kSignalMin = -2.0e-9;
// With the minimum of -2e-9 this puts the top of the axis at 2e-9.
constexpr double kSignalRange = 4.0e-9;
const std::vector<std::vector<double>> kCurves = {
    {-2.0e-9, -1.0e-9, 0.0, 1.25e-9, 2.0e-9},
    {3.0e-10, -7.5e-10, 1.9e-9},
};
// The axis range is divided into this many steps, so internal step 0 stands for the minimum and
// the last step for minimum plus range.
constexpr double kInternalSteps = 1073741823.0;  // 2^30 - 1
// Internal values are signed and run from -2^29 to 2^29 - 1; adding this offset turns them into a
// step count that starts at 0.
constexpr double kInternalOffset = 536870912.0;  // 2^29

// The nearest 16-bit file sample for a physical value (16-bit samples are
// the top 16 of the 30 internal bits).
std::int64_t Sample16(double physical) {
    // Scales the place on the axis to a step count and then shifts it to the signed internal
    // value. For -2e-9 that is 0 - 536870912, which divided by 16384 gives the sample -32768.
    const double internal = (physical - kSignalMin) / kSignalRange * kInternalSteps - kInternalOffset;
    // The clamp matters at the top of the axis: 2e-9 gives the internal value 536870911, which
    // divided by 16384 rounds to 32768, one more than a 16-bit sample can hold. It is stored as
    // 32767 instead.
    return std::clamp<std::int64_t>(std::llround(internal / 16384.0), -32768, 32767);
}

void WriteFixture(const std::filesystem::path& path) {
    const std::string header = kvokvd_test::CrLfLines({
        "[DataSet]",
        "Version=2",
        "GroupCount=1",
        "Gr0-Name=Spectroscopy",
        "Gr0-Count=1",
        "Gr0-Ch0=DataSet-0:0",
        "",
        "[DataSet-0:0]",
        "Version=3",
        "Points=5",
        "Lines=2",
        "Frame=Spectroscopy",
        "Dim0Name=Distance",
        "Dim0Unit=m",
        "Dim2Name=Deflection",
        "Dim2Unit=N",
        "Dim2Range=4e-09",
        "Dim2Min=-2e-09",
        "LineDim0Points=5",
        "LineDim1Points=3",
        "SaveBits=16",
        "",
    });
    std::string samples;
    for (const auto& curve : kCurves) {
        for (std::size_t point = 0; point < 5; ++point) {
            const double value = point < curve.size() ? curve[point] : kSignalMin;
            samples += kvokvd_test::Samples(2, {Sample16(value)});
        }
    }
    kvokvd_test::WriteKvdFile(path, header, samples);
}

// The exports a host binds by name, with the prototype header's types.
class HostBinding {
public:
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call. If loading fails,
    // the constructor returns early and the function pointers keep their null initializers, which
    // complete() then reports.
    HostBinding() : library_(::dlopen(KVOKVD_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
        if (library_ == nullptr) return;
        open = Bind<decltype(OpenKvdFile)>("OpenKvdFile");
        close = Bind<decltype(CloseKvdFile)>("CloseKvdFile");
        has_error = Bind<decltype(KVOHasLastError)>("KVOHasLastError");
        get_error = Bind<decltype(KVOGetLastError)>("KVOGetLastError");
        lines = Bind<decltype(GetChannelData_Lines)>("GetChannelData_Lines");
        points_per_line = Bind<decltype(GetChannelData_PointsPerLine)>("GetChannelData_PointsPerLine");
        line_raw = Bind<decltype(GetChannelData_LineRaw)>("GetChannelData_LineRaw");
        signal_min = Bind<decltype(GetChannelData_SignalAxisMin)>("GetChannelData_SignalAxisMin");
        signal_range = Bind<decltype(GetChannelData_SignalAxisRange)>("GetChannelData_SignalAxisRange");
        signal_unit = Bind<decltype(GetChannelData_SignalAxisUnit)>("GetChannelData_SignalAxisUnit");
    }
    // A copy would hold the same library handle and close it a second time.
    HostBinding(const HostBinding&) = delete;
    HostBinding& operator=(const HostBinding&) = delete;
    ~HostBinding() {
        if (library_ != nullptr) ::dlclose(library_);
    }

    bool complete() const {
        // A name that the library does not export leaves its pointer null, so this has to be asked
        // before the first call through any of them.
        return open && close && has_error && get_error && lines && points_per_line && line_raw && signal_min &&
               signal_range && signal_unit;
    }

    // The host's check after every call: the flag, then the text.
    void Check() const { ASSERT_FALSE(has_error()) << get_error(); }

    decltype(&OpenKvdFile) open = nullptr;
    decltype(&CloseKvdFile) close = nullptr;
    decltype(&KVOHasLastError) has_error = nullptr;
    decltype(&KVOGetLastError) get_error = nullptr;
    decltype(&GetChannelData_Lines) lines = nullptr;
    decltype(&GetChannelData_PointsPerLine) points_per_line = nullptr;
    decltype(&GetChannelData_LineRaw) line_raw = nullptr;
    decltype(&GetChannelData_SignalAxisMin) signal_min = nullptr;
    decltype(&GetChannelData_SignalAxisRange) signal_range = nullptr;
    decltype(&GetChannelData_SignalAxisUnit) signal_unit = nullptr;

private:
    template <class Function>
    Function* Bind(const char* name) const {
        // dlsym yields an untyped address; the type comes from the header's declaration through
        // the template argument, so calls are checked against that prototype at compile time.
        return reinterpret_cast<Function*>(::dlsym(library_, name));
    }

    void* library_;
};

TEST(ChannelReadPathTest, HostRebuildsThePhysicalCurvesFromRawLines) {
    ozu_test::temp_dir dir;
    const auto path = dir / "curves.kvd";
    WriteFixture(path);

    const HostBinding host;
    ASSERT_TRUE(host.complete()) << ::dlerror();
    const std::uint64_t file = host.open(path.c_str());
    host.Check();
    ASSERT_NE(file, 0u);

    constexpr std::uint64_t group = 0;
    constexpr std::uint64_t channel = 0;
    const std::uint64_t line_count = host.lines(file, group, channel);
    host.Check();
    ASSERT_EQ(line_count, kCurves.size());

    std::vector<std::vector<std::int32_t>> raw_lines;
    for (std::uint64_t line = 0; line < line_count; ++line) {
        const std::uint64_t n = host.points_per_line(file, group, channel, line);
        host.Check();
        // The buffer has room for the valid points of this line, 5 and then 3, and not for the
        // channel's full width.
        std::vector<std::int32_t> raw(n);
        host.line_raw(file, group, channel, line, 0, raw.data());
        host.Check();
        raw_lines.push_back(raw);
    }
    const double min = host.signal_min(file, group, channel);
    host.Check();
    const double range = host.signal_range(file, group, channel);
    host.Check();
    char unit[256];
    host.signal_unit(file, group, channel, unit, sizeof unit);
    host.Check();
    // What is compared below has already been copied into local variables, so the file can be
    // closed first.
    host.close(file);

    // Exact comparison works because the header's decimal text and the constant name the same
    // number and so parse to the same double.
    EXPECT_EQ(min, kSignalMin);
    EXPECT_EQ(range, kSignalRange);
    EXPECT_STREQ(unit, "N");
    // One step of a 16-bit sample on this axis.
    const double step = range * 16384.0 / kInternalSteps;
    for (std::size_t line = 0; line < kCurves.size(); ++line) {
        SCOPED_TRACE(line);
        ASSERT_EQ(raw_lines[line].size(), kCurves[line].size());
        for (std::size_t point = 0; point < kCurves[line].size(); ++point) {
            // A raw value carries the 30 internal bits at the top of 32, so its two lowest bits
            // are zero and the division is exact. Sample -32768 arrives as -2147483648 and becomes
            // -536870912.
            const double internal = raw_lines[line][point] / 4;
            // The inverse of the scaling in Sample16.
            const double physical = min + (internal + kInternalOffset) * range / kInternalSteps;
            // Rounding alone costs half a step, but the clamped top value costs almost a whole
            // one: 32767 comes back 16383 internal steps below 2e-9, where one 16-bit step is
            // 16384.
            EXPECT_NEAR(physical, kCurves[line][point], step) << "point " << point;
        }
    }
}

// What a writer builds through the exports comes back from the saved file.
TEST(ChannelReadPathTest, FileBuiltThroughTheExportsReadsBack) {
    ozu_test::temp_dir dir;
    const std::string path = (dir / "built.kvd").string();
    const std::uint64_t created = CreateKvdFile(path.c_str());
    const std::uint64_t group = CreateGroup(created, 32);
    SetGroupName(created, group, "Spectroscopy");
    SetLogicalGroupId(created, group, 1);
    // Slot 0 gets no dimension below and so stays without a buffer, which the reopened file has to
    // show too.
    SetChannelCount(created, group, 2);
    SetChannelXYDimension(created, group, 1, 3, 2);
    SetChannelData_SignalAxisUnit(created, group, 1, "V");
    SetChannelData_SignalAxisMin(created, group, 1, -10.0);
    SetChannelData_SignalAxisRange(created, group, 1, 20.0);
    const double line[3] = {-10.0, 2.5, 10.0};
    SetChannelData_LineReal(created, group, 1, 1, line);
    SaveKvdFile(created);
    CloseKvdFile(created);
    ASSERT_FALSE(KVOHasLastError()) << KVOGetLastError();

    const std::uint64_t opened = OpenKvdFile(path.c_str());
    ASSERT_FALSE(KVOHasLastError()) << KVOGetLastError();
    EXPECT_EQ(GetGroupId(opened, "Spectroscopy"), 0u);
    EXPECT_EQ(GetLogicalGroupId(opened, 0), 1u);
    EXPECT_EQ(GetChannelCount(opened, 0), 2u);
    EXPECT_FALSE(HasChannelBuffer(opened, 0, 0));
    char unit[8];
    GetChannelData_SignalAxisUnit(opened, 0, 1, unit, sizeof unit);
    EXPECT_STREQ(unit, "V");
    double out[3] = {};
    GetChannelData_LineReal(opened, 0, 1, 1, 0, out);
    // The ends of the axis fall on whole internal steps and come back exactly. The value 2.5 lies
    // at step 671088639.375, so it may be off by up to one step, about 1.9e-8.
    EXPECT_THAT(out, ::testing::ElementsAre(-10.0, ::testing::DoubleNear(2.5, 20.0 / kInternalSteps), 10.0));
    EXPECT_FALSE(KVOHasLastError()) << KVOGetLastError();
    CloseKvdFile(opened);
}

}  // namespace
