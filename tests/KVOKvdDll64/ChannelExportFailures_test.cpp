// Every group, channel, axis and channel-data export against a missing
// group and a missing channel: the message, the order of the checks and the
// failure result.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ChannelExportFixture.h"

namespace {

using kvokvd_test::LastError;
using kvokvd_test::ReportsMessage;
using ::testing::HasSubstr;

using ExportTest = kvokvd_test::ChannelExportTest;

// One export, called with (handle, group, channel); the result is what it
// returned as a double (0 for exports without result).
struct ExportCall {
    // Labels failures and is also matched against the slot_only list, so it must be spelled the
    // same in both places.
    const char* name;
    // Using double for all results lets one signature hold every row. The failure result 0
    // converts exactly, which is all the tests compare.
    std::function<double(std::uint64_t, std::uint64_t, std::uint64_t)> call;
    // Starts the group message and, unless channel_stem says otherwise, the
    // channel message.
    std::string stem;
    // "-" for exports without channel check.
    std::string channel_stem = {};
};

// Adapts an export with a result. The callable is captured by value, so the returned function
// stays usable after the temporary lambda in the table is gone.
template <class F>
std::function<double(std::uint64_t, std::uint64_t, std::uint64_t)> Returning(F f) {
    return [f](std::uint64_t h, std::uint64_t g, std::uint64_t c) { return static_cast<double>(f(h, g, c)); };
}

// Adapts an export without result. The fixed 0.0 satisfies the tests' check for a zero result, so
// for these rows only the error message proves the failure.
template <class F>
std::function<double(std::uint64_t, std::uint64_t, std::uint64_t)> Void(F f) {
    return [f](std::uint64_t h, std::uint64_t g, std::uint64_t c) {
        f(h, g, c);
        return 0.0;
    };
}

// Builds the table that drives the two tests over all group and channel exports. Each row fixes
// every argument except handle, group and channel, so a test can choose which of these three is
// missing. A new row also changes the count expected in
// EveryExportReportsAMissingGroupBeforeAMissingChannel.
std::vector<ExportCall> AllGroupAndChannelExports() {
    using U = std::uint64_t;
    // The three buffers are static because the lambdas in the table run after this function has
    // returned. Having static storage, they also need no capture. The rows share them, so their
    // contents mean nothing to the tests.
    static char text[64];
    static std::int32_t ints[64];
    static double doubles[64];
    // Marks rows whose export takes no channel id. An empty channel_stem would mean something
    // else, namely that the channel message starts like the group message.
    const std::string no_channel = "-";
    // Rows with three values leave channel_stem empty through its default initializer. The signal
    // axis name setter is the only row with a channel stem of its own. Stems are compared as text,
    // so each must match the export's message letter for letter, as with SetChannelCount, which
    // shares the stem of GetChannelCount.
    return {
        // groups
        {"DeleteGroup", Void([](U h, U g, U) { DeleteGroup(h, g); }), "Unable to delete group.", no_channel},
        {"GetLogicalGroupId", Returning([](U h, U g, U) { return GetLogicalGroupId(h, g); }),
         "Unable to get logical group id.", no_channel},
        {"SetLogicalGroupId", Void([](U h, U g, U) { SetLogicalGroupId(h, g, 5); }), "Unable to set logical group id.",
         no_channel},
        {"GetGroupName", Void([](U h, U g, U) { GetGroupName(h, g, text, sizeof text); }), "Unable to get group name.",
         no_channel},
        {"SetGroupName", Void([](U h, U g, U) { SetGroupName(h, g, "x"); }), "Unable to set group name.", no_channel},
        // channels
        {"SetChannelCount", Void([](U h, U g, U) { SetChannelCount(h, g, 5); }), "Unable to get channel count.",
         no_channel},
        {"GetChannelCount", Returning([](U h, U g, U) { return GetChannelCount(h, g); }),
         "Unable to get channel count.", no_channel},
        {"HasChannelBuffer", Returning([](U h, U g, U c) { return HasChannelBuffer(h, g, c); }),
         "Unable to evaluate channel."},
        {"DeleteChannelBuffer", Void([](U h, U g, U c) { DeleteChannelBuffer(h, g, c); }), "Unable to delete channel."},
        {"SetChannelXYDimension", Void([](U h, U g, U c) { SetChannelXYDimension(h, g, c, 2, 2); }),
         "Unable to set channel xy dimension."},
        {"SetChannelData_Points", Void([](U h, U g, U c) { SetChannelData_Points(h, g, c, 8); }),
         "Unable to set channel points."},
        {"GetChannelData_Points", Returning([](U h, U g, U c) { return GetChannelData_Points(h, g, c); }),
         "Unable to get channel points."},
        {"GetChannelData_PointsPerLine",
         Returning([](U h, U g, U c) { return GetChannelData_PointsPerLine(h, g, c, 0); }),
         "Unable to get channel points."},
        {"SetChannelData_Lines", Void([](U h, U g, U c) { SetChannelData_Lines(h, g, c, 8); }),
         "Unable to set channel lines."},
        {"GetChannelData_Lines", Returning([](U h, U g, U c) { return GetChannelData_Lines(h, g, c); }),
         "Unable to get channel lines."},
        // axes
        {"SetChannelData_PointAxisName", Void([](U h, U g, U c) { SetChannelData_PointAxisName(h, g, c, "x"); }),
         "Unable to set channel point axis name."},
        {"GetChannelData_PointAxisName",
         Void([](U h, U g, U c) { GetChannelData_PointAxisName(h, g, c, text, sizeof text); }),
         "Unable to get channel point axis name."},
        {"SetChannelData_PointAxisUnit", Void([](U h, U g, U c) { SetChannelData_PointAxisUnit(h, g, c, "x"); }),
         "Unable to set channel point axis unit."},
        {"GetChannelData_PointAxisUnit",
         Void([](U h, U g, U c) { GetChannelData_PointAxisUnit(h, g, c, text, sizeof text); }),
         "Unable to get channel point axis unit."},
        {"SetChannelData_PointAxisMin", Void([](U h, U g, U c) { SetChannelData_PointAxisMin(h, g, c, 1.0); }),
         "Unable to set channel point axis min."},
        {"GetChannelData_PointAxisMin", Returning([](U h, U g, U c) { return GetChannelData_PointAxisMin(h, g, c); }),
         "Unable to get channel point axis min."},
        {"GetChannelData_PointAxisMinPerLine",
         Returning([](U h, U g, U c) { return GetChannelData_PointAxisMinPerLine(h, g, c, 0); }),
         "Unable to get channel point axis min."},
        {"SetChannelData_PointAxisRange", Void([](U h, U g, U c) { SetChannelData_PointAxisRange(h, g, c, 1.0); }),
         "Unable to set channel point axis range."},
        {"GetChannelData_PointAxisRange",
         Returning([](U h, U g, U c) { return GetChannelData_PointAxisRange(h, g, c); }),
         "Unable to get channel point axis range."},
        {"GetChannelData_PointAxisRangePerLine",
         Returning([](U h, U g, U c) { return GetChannelData_PointAxisRangePerLine(h, g, c, 0); }),
         "Unable to get channel point axis range."},
        {"SetChannelData_LineAxisName", Void([](U h, U g, U c) { SetChannelData_LineAxisName(h, g, c, "x"); }),
         "Unable to set channel line axis name."},
        {"GetChannelData_LineAxisName",
         Void([](U h, U g, U c) { GetChannelData_LineAxisName(h, g, c, text, sizeof text); }),
         "Unable to get channel line axis name."},
        {"SetChannelData_LineAxisUnit", Void([](U h, U g, U c) { SetChannelData_LineAxisUnit(h, g, c, "x"); }),
         "Unable to set channel line axis unit."},
        {"GetChannelData_LineAxisUnit",
         Void([](U h, U g, U c) { GetChannelData_LineAxisUnit(h, g, c, text, sizeof text); }),
         "Unable to get channel line axis unit."},
        {"SetChannelData_LineAxisMin", Void([](U h, U g, U c) { SetChannelData_LineAxisMin(h, g, c, 1.0); }),
         "Unable to set channel line axis min."},
        {"GetChannelData_LineAxisMin", Returning([](U h, U g, U c) { return GetChannelData_LineAxisMin(h, g, c); }),
         "Unable to get channel line axis min."},
        {"SetChannelData_LineAxisRange", Void([](U h, U g, U c) { SetChannelData_LineAxisRange(h, g, c, 1.0); }),
         "Unable to set channel line axis range."},
        {"GetChannelData_LineAxisRange", Returning([](U h, U g, U c) { return GetChannelData_LineAxisRange(h, g, c); }),
         "Unable to get channel line axis range."},
        {"SetChannelData_SignalAxisName", Void([](U h, U g, U c) { SetChannelData_SignalAxisName(h, g, c, "x"); }),
         "Unable to set channel signal axis name.", "Unable to set channel sigal axis name."},
        {"GetChannelData_SignalAxisName",
         Void([](U h, U g, U c) { GetChannelData_SignalAxisName(h, g, c, text, sizeof text); }),
         "Unable to get channel signal axis name."},
        {"SetChannelData_SignalAxisUnit", Void([](U h, U g, U c) { SetChannelData_SignalAxisUnit(h, g, c, "x"); }),
         "Unable to set channel signal axis unit."},
        {"GetChannelData_SignalAxisUnit",
         Void([](U h, U g, U c) { GetChannelData_SignalAxisUnit(h, g, c, text, sizeof text); }),
         "Unable to get channel signal axis unit."},
        {"SetChannelData_SignalAxisMin", Void([](U h, U g, U c) { SetChannelData_SignalAxisMin(h, g, c, 1.0); }),
         "Unable to set channel signal axis min."},
        {"GetChannelData_SignalAxisMin", Returning([](U h, U g, U c) { return GetChannelData_SignalAxisMin(h, g, c); }),
         "Unable to get channel signal axis min."},
        {"SetChannelData_SignalAxisRange", Void([](U h, U g, U c) { SetChannelData_SignalAxisRange(h, g, c, 1.0); }),
         "Unable to set channel signal axis range."},
        {"GetChannelData_SignalAxisRange",
         Returning([](U h, U g, U c) { return GetChannelData_SignalAxisRange(h, g, c); }),
         "Unable to get channel signal axis range."},
        // channel data; a bad line-operation key is checked only after the
        // group and the channel
        {"SetChannelData_LineRaw", Void([](U h, U g, U c) { SetChannelData_LineRaw(h, g, c, 0, ints); }),
         "Unable to set channel line."},
        {"SetChannelData_LineReal", Void([](U h, U g, U c) { SetChannelData_LineReal(h, g, c, 0, doubles); }),
         "Unable to set channel line."},
        {"GetChannelData_LineRaw", Void([](U h, U g, U c) { GetChannelData_LineRaw(h, g, c, 0, 6, ints); }),
         "Unable to get channel line."},
        {"GetChannelData_LineReal", Void([](U h, U g, U c) { GetChannelData_LineReal(h, g, c, 0, -1, doubles); }),
         "Unable to get channel line."},
        {"SetChannelData_PixelRaw", Void([](U h, U g, U c) { SetChannelData_PixelRaw(h, g, c, 0, 0, 4); }),
         "Unable to set channel pixel."},
        {"SetChannelData_PixelReal", Void([](U h, U g, U c) { SetChannelData_PixelReal(h, g, c, 0, 0, 1.0); }),
         "Unable to set channel pixel."},
        {"GetChannelData_PixelRaw", Returning([](U h, U g, U c) { return GetChannelData_PixelRaw(h, g, c, 0, 0, 6); }),
         "Unable to get channel pixel."},
        {"GetChannelData_PixelReal",
         Returning([](U h, U g, U c) { return GetChannelData_PixelReal(h, g, c, 0, 0, 6); }),
         "Unable to get channel pixel."},
    };
}

// Each row is called with more than one thing missing, and the message shows which check came
// first. Handle, group and channel all missing gives the handle error; group and channel missing
// gives the group error. A channel error appears only when handle and group are both good.
TEST_F(ExportTest, EveryExportReportsAMissingGroupBeforeAMissingChannel) {
    const auto exports = AllGroupAndChannelExports();
    // Guards against a row getting lost, which the loop below could not notice. The five others
    // are called in ExportsWithoutGroupIdRefuseAnUnknownHandle.
    EXPECT_EQ(exports.size(), 49u);  // all 54 but the five that take no group id
    for (const ExportCall& e : exports) {
        // All rows share the same assertions, so without the name a failure would not say which
        // export it belongs to.
        SCOPED_TRACE(e.name);
        // Group 7 does not exist, and neither would channel 3 there.
        EXPECT_EQ(e.call(handle_, kMissingGroup, kMissingChannel), 0.0);
        // For the first row the whole text is "Unable to delete group. No group with given index
        // available. Index: 7".
        EXPECT_THAT(LastError(), ReportsMessage(e.stem + " No group with given index available. Index: 7"));

        // Rows without a channel check must stop here. They ignore the channel, so with group 0
        // they would succeed, and DeleteGroup, the first row, would remove the group the later
        // rows need.
        if (e.channel_stem == "-") continue;
        // For most rows channel_stem is empty and the group stem is used again.
        const std::string channel_stem = e.channel_stem.empty() ? e.stem : e.channel_stem;
        // Group 0 exists, so only the channel is missing now.
        EXPECT_EQ(e.call(handle_, 0, kMissingChannel), 0.0);
        EXPECT_THAT(LastError(), ReportsMessage(channel_stem + " No channel with given name available. Index: 3"));

        // An unknown handle fails before anything else.
        EXPECT_EQ(e.call(handle_ + 1, kMissingGroup, kMissingChannel), 0.0);
        // The handle error has no stem, so it reads the same for every export.
        EXPECT_THAT(LastError(), ReportsMessage("fileHandle does not exist"));
    }
    // The failures changed nothing.
    EXPECT_EQ(GetGroupCount(handle_), 1u);
    // The SetChannelCount row asked for 5 channels, so a count of 2 shows that the refused call
    // had no effect.
    EXPECT_EQ(GetChannelCount(handle_, 0), 2u);
    // Two rows asked for other point counts, SetChannelData_Points for 8 and SetChannelXYDimension
    // for 2, against the four points set up.
    EXPECT_EQ(GetChannelData_Points(handle_, 0, 0), kPoints);
    EXPECT_EQ(GetChannelData_Lines(handle_, 0, 0), kLines);
    EXPECT_EQ(LastError(), "");
}

// An empty slot has no buffer: the exports that need one report the channel
// as missing, the ones that check only the slot work on it.
TEST_F(ExportTest, AnEmptySlotIsAMissingChannelWhereABufferIsNeeded) {
    // These names must equal the name fields of the table. A name that matches no row would leave
    // its export among those expected to report a missing channel.
    const std::vector<std::string> slot_only = {"HasChannelBuffer", "DeleteChannelBuffer", "SetChannelXYDimension"};
    for (const ExportCall& e : AllGroupAndChannelExports()) {
        // Group rows would succeed on group 0 here, and deleting it would take away the slot under
        // test.
        if (e.channel_stem == "-") continue;
        SCOPED_TRACE(e.name);
        // True for every export not listed above, so a row added to the table is expected to need
        // a buffer unless its name is put into slot_only.
        const bool needs_buffer = std::find(slot_only.begin(), slot_only.end(), std::string(e.name)) == slot_only.end();
        // Emptied again for every row, so that no row depends on what an earlier one left in the
        // slot.
        DeleteChannelBuffer(handle_, 0, 1);  // channel 1 stays empty
        // The return value is not looked at; the error text alone separates the two kinds of
        // export.
        e.call(handle_, 0, 1);
        if (needs_buffer) {
            const std::string channel_stem = e.channel_stem.empty() ? e.stem : e.channel_stem;
            // The wording is the same as for a channel that does not exist, only with index 1, so
            // a caller cannot tell an empty slot from a missing channel by the message.
            EXPECT_THAT(LastError(), ReportsMessage(channel_stem + " No channel with given name available. Index: 1"));
        } else {
            // Deleting a buffer that is already gone is therefore not an error, and asking whether
            // there is one is not either.
            EXPECT_EQ(LastError(), "");
        }
    }
}

TEST_F(ExportTest, MessagesOfTheChecksWithoutGroupOrChannel) {
    // A second group makes the name search below go through more than one entry before it gives
    // up.
    CreateGroup(handle_, 16);
    // The existing group is called "Group0", so the lower-case name shows that the search respects
    // case. The failure result 0 is also the number by which these tests address that group, so
    // only the error text reveals the miss.
    EXPECT_EQ(GetGroupId(handle_, "group0"), 0u);
    EXPECT_THAT(LastError(),
                ReportsMessage("Unable to get group index. No group with given name available. Index: group0"));

    // The argument as passed, in unsigned decimal.
    EXPECT_EQ(GetChannelCount(handle_, ~std::uint64_t{0}), 0u);
    // All 64 bits set print as 18446744073709551615; a signed conversion would print -1.
    EXPECT_THAT(LastError(), ReportsMessage("Unable to get channel count. No group with given index available. "
                                            "Index: 18446744073709551615"));

    // The range checks run before the handle is looked up.
    for (const std::uint64_t handle : {handle_, std::uint64_t{999}}) {
        // 65537 is one above the highest value allowed.
        SetChannelData_Points(handle, 0, 0, 65537);
        EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel points. Value out of range. Min 0, Max 65536"));
        // The missing group is not reported either, so the range check also comes before the group
        // check.
        SetChannelData_Lines(handle, kMissingGroup, 0, 65537);
        EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel lines. Value out of range. Min 0, Max 65536"));
    }
    // The calls with the good handle were refused as well, so the channel keeps its size.
    EXPECT_EQ(GetChannelData_Points(handle_, 0, 0), kPoints);
    EXPECT_EQ(GetChannelData_Lines(handle_, 0, 0), kLines);
}

// Covers the five exports left out of the table because they take no group id. Handle 0 stands for
// the unknown handle.
TEST_F(ExportTest, ExportsWithoutGroupIdRefuseAnUnknownHandle) {
    // Only a valid target for GetAllGroupIds, so that the handle is the only thing wrong with the
    // call.
    std::uint64_t ids[4] = {};
    // The comma expressions give the two exports without result a 0.0, so all five fit one
    // signature. The lambdas capture ids by reference and must not outlive this test.
    const std::vector<std::pair<const char*, std::function<double()>>> calls = {
        {"GetGroupCount", [&] { return static_cast<double>(GetGroupCount(0)); }},
        {"GetAllGroupIds", [&] { return (GetAllGroupIds(0, ids), 0.0); }},
        {"CreateGroup", [&] { return static_cast<double>(CreateGroup(0, 16)); }},
        {"GetGroupId", [&] { return static_cast<double>(GetGroupId(0, "Group0")); }},
        {"DeleteAllGroups", [&] { return (DeleteAllGroups(0), 0.0); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0.0);
        // CreateGroup and GetGroupId get otherwise usable arguments, so the handle is what they
        // refuse.
        EXPECT_THAT(LastError(), ReportsMessage("fileHandle does not exist"));
    }
}

// A null text is refused after the handle, group and channel checks and
// changes nothing.
TEST_F(ExportTest, NullTextsAreRefusedAfterTheOtherChecks) {
    // A null name is an error of its own here, not a search that finds nothing.
    EXPECT_EQ(GetGroupId(handle_, nullptr), 0u);
    EXPECT_THAT(LastError(), ReportsMessage("Null text argument"));

    SetGroupName(handle_, 0, nullptr);
    EXPECT_THAT(LastError(), ReportsMessage("Null text argument"));
    // Both the group and the text are bad, and the group is the one reported.
    SetGroupName(handle_, kMissingGroup, nullptr);
    EXPECT_THAT(LastError(), HasSubstr("Unable to set group name. No group"));

    // Gives the unit a known value first, so a null that cleared or replaced it would show in the
    // check at the end.
    SetChannelData_SignalAxisUnit(handle_, 0, 0, "N");
    SetChannelData_SignalAxisUnit(handle_, 0, 0, nullptr);
    EXPECT_THAT(LastError(), ReportsMessage("Null text argument"));
    // The same order for channels: the missing channel is reported before the null text.
    SetChannelData_SignalAxisName(handle_, 0, kMissingChannel, nullptr);
    EXPECT_THAT(LastError(), HasSubstr("Unable to set channel sigal axis name. No channel"));

    // The six setters have the same signature, so plain function pointers are enough and no
    // adapter is needed.
    const std::vector<void (*)(std::uint64_t, std::uint64_t, std::uint64_t, const char*)> text_setters = {
        SetChannelData_PointAxisName, SetChannelData_PointAxisUnit,  SetChannelData_LineAxisName,
        SetChannelData_LineAxisUnit,  SetChannelData_SignalAxisName, SetChannelData_SignalAxisUnit,
    };
    for (const auto setter : text_setters) {
        // Group 0 and channel 0 exist, so the text is the only thing left to refuse.
        setter(handle_, 0, 0, nullptr);
        EXPECT_THAT(LastError(), ReportsMessage("Null text argument"));
    }
    // Axis 2 is the signal axis. Its unit has survived two null writes by now, the direct one
    // above and the one in the loop.
    EXPECT_EQ(Channel0().GetAxisUnit(2), "N");
    // Confirms that the refused SetGroupName left the old name in place.
    EXPECT_EQ(DataSet().GetGroupName(0), "Group0");
}

}  // namespace
