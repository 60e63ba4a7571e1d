// ozu: own translation unit (helpers named like those of other tests in this folder)
// Arguments that would crash the caller or corrupt the next save: null output
// buffers of the text getters, and line breaks in texts that end up in the
// header, which INI text cannot hold.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"
#include "KVOKvdDll64/support/KvdRoundTrip.h"
#include "support/temp_dir.h"

namespace {

using kvokvd_test::LastFailure;
using kvokvd_test::WalkKvdContent;
using ::testing::EndsWith;

// A saved-to-be file with one of everything that has a text: group 0 with a
// channel, an info group with an item, and a meta-info group with an item.
class UnsafeArgumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        KVOGetLastError();
        path_ = (dir_ / "texts.kvd").string();
        h_ = CreateKvdFile(path_.c_str());
        // 32-bit samples and named axes: saved, they read back unchanged.
        SetChannelCount(h_, CreateGroup(h_, 32), 1);
        SetChannelXYDimension(h_, 0, 0, 3, 2);
        SetChannelData_PointAxisName(h_, 0, 0, "Z");
        SetChannelData_LineAxisName(h_, 0, 0, "Line");
        SetChannelData_SignalAxisName(h_, 0, 0, "Deflection");
        const std::int32_t line[] = {4, -8, 12};
        SetChannelData_LineRaw(h_, 0, 0, 1, line);
        SetChannelData_SignalAxisUnit(h_, 0, 0, "V");
        CreateInfoItem(h_, CreateInfoGroupWithName(h_, "Scan"), "Image size", "10");
        meta_group_ = AddMetaInfoItemGroup(h_, GetMetaInfoTreeRootHandle(h_), "Calibration");
        meta_item_ = AddMetaInfoItem(h_, meta_group_, "Spring constant", "0.2");
        ASSERT_EQ(LastFailure(), "");
    }
    void TearDown() override { CloseKvdFile(h_); }

    ozu_test::temp_dir dir_;
    std::string path_;
    std::uint64_t h_ = 0;
    std::uint64_t meta_group_ = 0;
    std::uint64_t meta_item_ = 0;
};

struct TextGetter {
    const char* name;
    std::function<void(std::uint64_t h, std::uint64_t metaItem, char* buffer, std::uint64_t size)> call;
};

TEST_F(UnsafeArgumentTest, NullBufferOfEveryTextGetterFailsAndWritesNothing) {
    const std::vector<TextGetter> getters = {
        {"GetGroupName", [](auto h, auto, char* b, auto n) { GetGroupName(h, 0, b, n); }},
        {"GetInfoGroupName", [](auto h, auto, char* b, auto n) { GetInfoGroupName(h, 0, b, n); }},
        {"GetInfoItemName", [](auto h, auto, char* b, auto n) { GetInfoItemName(h, 0, 0, b, n); }},
        {"GetInfoItemValue", [](auto h, auto, char* b, auto n) { GetInfoItemValue(h, 0, 0, b, n); }},
        {"GetMetaInfoItemName", [](auto h, auto item, char* b, auto n) { GetMetaInfoItemName(h, item, b, n); }},
        {"GetMetaInfoItemValue", [](auto h, auto item, char* b, auto n) { GetMetaInfoItemValue(h, item, b, n); }},
        {"GetChannelData_PointAxisName", [](auto h, auto, char* b, auto n) { GetChannelData_PointAxisName(h, 0, 0, b, n); }},
        {"GetChannelData_PointAxisUnit", [](auto h, auto, char* b, auto n) { GetChannelData_PointAxisUnit(h, 0, 0, b, n); }},
        {"GetChannelData_LineAxisName", [](auto h, auto, char* b, auto n) { GetChannelData_LineAxisName(h, 0, 0, b, n); }},
        {"GetChannelData_LineAxisUnit", [](auto h, auto, char* b, auto n) { GetChannelData_LineAxisUnit(h, 0, 0, b, n); }},
        {"GetChannelData_SignalAxisName", [](auto h, auto, char* b, auto n) { GetChannelData_SignalAxisName(h, 0, 0, b, n); }},
        {"GetChannelData_SignalAxisUnit", [](auto h, auto, char* b, auto n) { GetChannelData_SignalAxisUnit(h, 0, 0, b, n); }},
    };
    for (const TextGetter& getter : getters) {
        SCOPED_TRACE(getter.name);
        getter.call(h_, meta_item_, nullptr, 256);
        EXPECT_EQ(LastFailure(), "Null buffer argument");
        // A size of 0 is too small for any text, null or not.
        getter.call(h_, meta_item_, nullptr, 0);
        EXPECT_THAT(LastFailure(), ::testing::HasSubstr("Buffer to small"));
        char buffer[256] = "unchanged";
        getter.call(h_, meta_item_, buffer, sizeof buffer);
        EXPECT_EQ(LastFailure(), "");
    }
}

struct HeaderTextSetter {
    const char* name;
    const char* stem;
    std::function<void(std::uint64_t h, std::uint64_t metaGroup, std::uint64_t metaItem, const char* text)> call;
};

// Each text would end its header line and start another: the reopened file
// lost its groups, samples or info items, or read its samples shifted.
TEST_F(UnsafeArgumentTest, LineBreaksInHeaderTextsAreRefusedAndChangeNothing) {
    const std::vector<HeaderTextSetter> setters = {
        {"SetGroupName", "Unable to set group name.", [](auto h, auto, auto, const char* t) { SetGroupName(h, 0, t); }},
        {"SetChannelData_PointAxisName", "Unable to set channel point axis name.",
         [](auto h, auto, auto, const char* t) { SetChannelData_PointAxisName(h, 0, 0, t); }},
        {"SetChannelData_PointAxisUnit", "Unable to set channel point axis unit.",
         [](auto h, auto, auto, const char* t) { SetChannelData_PointAxisUnit(h, 0, 0, t); }},
        {"SetChannelData_LineAxisName", "Unable to set channel line axis name.",
         [](auto h, auto, auto, const char* t) { SetChannelData_LineAxisName(h, 0, 0, t); }},
        {"SetChannelData_LineAxisUnit", "Unable to set channel line axis unit.",
         [](auto h, auto, auto, const char* t) { SetChannelData_LineAxisUnit(h, 0, 0, t); }},
        {"SetChannelData_SignalAxisName", "Unable to set channel signal axis name.",
         [](auto h, auto, auto, const char* t) { SetChannelData_SignalAxisName(h, 0, 0, t); }},
        {"SetChannelData_SignalAxisUnit", "Unable to set channel signal axis unit.",
         [](auto h, auto, auto, const char* t) { SetChannelData_SignalAxisUnit(h, 0, 0, t); }},
        {"CreateInfoGroupWithName", "Unable to create info.",
         [](auto h, auto, auto, const char* t) { CreateInfoGroupWithName(h, t); }},
        {"SetInfoGroupName", "Unable to set info name.",
         [](auto h, auto, auto, const char* t) { SetInfoGroupName(h, 0, t); }},
        {"CreateInfoItem name", "Unable to create info item.",
         [](auto h, auto, auto, const char* t) { CreateInfoItem(h, 0, t, "v"); }},
        {"CreateInfoItem value", "Unable to create info item.",
         [](auto h, auto, auto, const char* t) { CreateInfoItem(h, 0, "New", t); }},
        {"SetInfoItemName", "Unable to set info item name.",
         [](auto h, auto, auto, const char* t) { SetInfoItemName(h, 0, 0, t); }},
        {"SetInfoItemValue", "Unable to set info item value.",
         [](auto h, auto, auto, const char* t) { SetInfoItemValue(h, 0, 0, t); }},
        {"SetMetaInfoItemName", "Unable to set info item name.",
         [](auto h, auto, auto item, const char* t) { SetMetaInfoItemName(h, item, t); }},
        {"SetMetaInfoItemValue", "Unable to set info item value.",
         [](auto h, auto, auto item, const char* t) { SetMetaInfoItemValue(h, item, t); }},
        {"AddMetaInfoItem name", "Unable to add info item.",
         [](auto h, auto group, auto, const char* t) { AddMetaInfoItem(h, group, t, "v"); }},
        {"AddMetaInfoItem value", "Unable to add info item.",
         [](auto h, auto group, auto, const char* t) { AddMetaInfoItem(h, group, "New", t); }},
        {"AddMetaInfoItemGroup", "Unable to add info item group.",
         [](auto h, auto group, auto, const char* t) { AddMetaInfoItemGroup(h, group, t); }},
    };
    // The texts of the faults seen: a header section smuggled in through a
    // name, and a marker line through a value.
    const std::vector<std::string> texts = {"A\r\n[DataSet]\r\nGroupCount=0", "v\r\n#!\r\n", "unit\n", "\rX"};

    const std::vector<std::string> content = WalkKvdContent(h_);
    for (const HeaderTextSetter& setter : setters) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(setter.name) + " with a text of " + std::to_string(text.size()) + " bytes");
            setter.call(h_, meta_group_, meta_item_, text.c_str());
            EXPECT_EQ(LastFailure(), std::string(setter.stem) + " Text contains a line break.");
            EXPECT_EQ(WalkKvdContent(h_), content);
        }
    }

    SaveKvdFile(h_);
    ASSERT_EQ(LastFailure(), "");
    const std::uint64_t reopened = OpenKvdFile(path_.c_str());
    ASSERT_NE(reopened, 0u) << LastFailure();
    EXPECT_EQ(WalkKvdContent(reopened), content);
    CloseKvdFile(reopened);
}

}  // namespace
