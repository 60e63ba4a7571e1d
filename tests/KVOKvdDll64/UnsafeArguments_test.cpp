// Arguments that would crash the caller or corrupt the next save: null output
// buffers of the text getters, null arrays, and texts that end up in the
// header but would not read back (line breaks, ill-formed UTF-8, "#!", what
// a name or a line's end cannot keep).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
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

// The meta-info group and item of a file made by FillTexts.
struct MetaHandles {
    std::uint64_t group = 0;
    std::uint64_t item = 0;
};

// One of everything that has a text: group 0 with a channel, an info group
// with an item, and a meta-info group with an item. 32-bit samples and named
// axes: saved, they read back unchanged.
MetaHandles FillTexts(std::uint64_t h) {
    SetChannelCount(h, CreateGroup(h, 32), 1);
    SetChannelXYDimension(h, 0, 0, 3, 2);
    SetChannelData_PointAxisName(h, 0, 0, "Z");
    SetChannelData_LineAxisName(h, 0, 0, "Line");
    SetChannelData_SignalAxisName(h, 0, 0, "Deflection");
    const std::int32_t line[] = {4, -8, 12};
    SetChannelData_LineRaw(h, 0, 0, 1, line);
    SetChannelData_SignalAxisUnit(h, 0, 0, "V");
    CreateInfoItem(h, CreateInfoGroupWithName(h, "Scan"), "Image size", "10");
    MetaHandles meta;
    meta.group = AddMetaInfoItemGroup(h, GetMetaInfoTreeRootHandle(h), "Calibration");
    meta.item = AddMetaInfoItem(h, meta.group, "Spring constant", "0.2");
    return meta;
}

// A saved-to-be file of FillTexts.
class UnsafeArgumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        KVOGetLastError();
        path_ = (dir_ / "texts.kvd").string();
        h_ = CreateKvdFile(path_.c_str());
        const MetaHandles meta = FillTexts(h_);
        meta_group_ = meta.group;
        meta_item_ = meta.item;
        ASSERT_EQ(LastFailure(), "");
    }
    void TearDown() override { CloseKvdFile(h_); }

    ozu_test::temp_dir dir_;
    std::string path_;
    std::uint64_t h_ = 0;
    std::uint64_t meta_group_ = 0;
    std::uint64_t meta_item_ = 0;
};

struct NamedTextGetter {
    const char* name;
    std::function<void(std::uint64_t h, std::uint64_t metaItem, char* buffer, std::uint64_t size)> call;
};

TEST_F(UnsafeArgumentTest, NullBufferOfEveryTextGetterFailsAndWritesNothing) {
    const std::vector<NamedTextGetter> getters = {
        {"GetGroupName", [](auto h, auto, char* b, auto n) { GetGroupName(h, 0, b, n); }},
        {"GetInfoGroupName", [](auto h, auto, char* b, auto n) { GetInfoGroupName(h, 0, b, n); }},
        {"GetInfoItemName", [](auto h, auto, char* b, auto n) { GetInfoItemName(h, 0, 0, b, n); }},
        {"GetInfoItemValue", [](auto h, auto, char* b, auto n) { GetInfoItemValue(h, 0, 0, b, n); }},
        {"GetMetaInfoItemName", [](auto h, auto item, char* b, auto n) { GetMetaInfoItemName(h, item, b, n); }},
        {"GetMetaInfoItemValue", [](auto h, auto item, char* b, auto n) { GetMetaInfoItemValue(h, item, b, n); }},
        {"GetChannelData_PointAxisName",
         [](auto h, auto, char* b, auto n) { GetChannelData_PointAxisName(h, 0, 0, b, n); }},
        {"GetChannelData_PointAxisUnit",
         [](auto h, auto, char* b, auto n) { GetChannelData_PointAxisUnit(h, 0, 0, b, n); }},
        {"GetChannelData_LineAxisName",
         [](auto h, auto, char* b, auto n) { GetChannelData_LineAxisName(h, 0, 0, b, n); }},
        {"GetChannelData_LineAxisUnit",
         [](auto h, auto, char* b, auto n) { GetChannelData_LineAxisUnit(h, 0, 0, b, n); }},
        {"GetChannelData_SignalAxisName",
         [](auto h, auto, char* b, auto n) { GetChannelData_SignalAxisName(h, 0, 0, b, n); }},
        {"GetChannelData_SignalAxisUnit",
         [](auto h, auto, char* b, auto n) { GetChannelData_SignalAxisUnit(h, 0, 0, b, n); }},
    };
    for (const NamedTextGetter& getter : getters) {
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

struct ArrayExport {
    const char* name;
    // Moves entries of `array` for the channel or the file's groups.
    std::function<void(std::uint64_t h, std::uint64_t group, void* array)> call;
    // What the call does with no entry to move: a line of no samples is no
    // line to get.
    std::string failure_without_entries;
};

TEST_F(UnsafeArgumentTest, NullArrayOfEveryArrayExportFailsAndMovesNothing) {
    const std::vector<ArrayExport> exports = {
        {"GetAllGroupIds", [](auto h, auto, void* a) { GetAllGroupIds(h, static_cast<std::uint64_t*>(a)); }, ""},
        {"SetChannelData_LineRaw",
         [](auto h, auto g, void* a) { SetChannelData_LineRaw(h, g, 0, 1, static_cast<const std::int32_t*>(a)); }, ""},
        {"SetChannelData_LineReal",
         [](auto h, auto g, void* a) { SetChannelData_LineReal(h, g, 0, 1, static_cast<const double*>(a)); }, ""},
        {"GetChannelData_LineRaw",
         [](auto h, auto g, void* a) { GetChannelData_LineRaw(h, g, 0, 1, 0, static_cast<std::int32_t*>(a)); },
         "Unable to get channel line. Unknown error"},
        {"GetChannelData_LineReal",
         [](auto h, auto g, void* a) { GetChannelData_LineReal(h, g, 0, 1, 0, static_cast<double*>(a)); },
         "Unable to get channel line. Unknown error"},
    };
    const std::vector<std::string> content = WalkKvdContent(h_);
    for (const ArrayExport& e : exports) {
        SCOPED_TRACE(e.name);
        e.call(h_, 0, nullptr);
        EXPECT_EQ(LastFailure(), "Null array argument");
        EXPECT_EQ(WalkKvdContent(h_), content);
    }

    // Nothing to move: a file without groups, a channel of lines without
    // points.
    const std::uint64_t empty = CreateKvdFile((dir_ / "empty.kvd").c_str());
    SetChannelCount(empty, CreateGroup(empty, 32), 1);
    SetChannelXYDimension(empty, 0, 0, 0, 2);
    ASSERT_EQ(LastFailure(), "");
    const std::uint64_t no_groups = CreateKvdFile((dir_ / "none.kvd").c_str());
    for (const ArrayExport& e : exports) {
        SCOPED_TRACE(std::string(e.name) + " with no entry to move");
        e.call(std::string(e.name) == "GetAllGroupIds" ? no_groups : empty, 0, nullptr);
        EXPECT_EQ(LastFailure(), e.failure_without_entries);
    }
    CloseKvdFile(empty);
    CloseKvdFile(no_groups);
}

struct HeaderTextSetter {
    const char* name;
    const char* stem;
    std::function<void(std::uint64_t h, std::uint64_t metaGroup, std::uint64_t metaItem, const char* text)> call;
};

// A line break would end its header line and start another: the reopened
// file lost its groups, samples or info items, or read its samples shifted.
// Ill-formed UTF-8 changed the file's other texts or itself.
TEST_F(UnsafeArgumentTest, LineBreaksAndIllFormedUtf8InHeaderTextsAreRefusedAndChangeNothing) {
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
    struct UnsafeText {
        std::string text;
        const char* reason;
    };
    const char* const line_break = " Text contains a line break.";
    const char* const not_utf8 = " Text is not valid UTF-8.";
    const std::vector<UnsafeText> texts = {
        // The texts of the faults seen: a header section smuggled in through
        // a name, and a marker line through a value.
        {"A\r\n[DataSet]\r\nGroupCount=0", line_break},
        {"v\r\n#!\r\n", line_break},
        {"unit\n", line_break},
        {"\rX", line_break},
        // Written as they were, these made the whole header Windows-1252 text
        // (every other "µ" of the file read back as "Âµ"), or came back as
        // U+FFFD: Latin-1 "µm", a cut-off sequence, an overlong "/", an
        // encoded surrogate and a value above U+10FFFF.
        {"\xB5m", not_utf8},
        {"ab\xC3", not_utf8},
        {"\xC0\xAF", not_utf8},
        {"\xED\xA0\x80", not_utf8},
        {"\xF4\x90\x80\x80", not_utf8},
    };

    const std::vector<std::string> content = WalkKvdContent(h_);
    for (const HeaderTextSetter& setter : setters) {
        for (const UnsafeText& unsafe : texts) {
            SCOPED_TRACE(std::string(setter.name) + " with a text of " + std::to_string(unsafe.text.size()) + " bytes");
            setter.call(h_, meta_group_, meta_item_, unsafe.text.c_str());
            EXPECT_EQ(LastFailure(), std::string(setter.stem) + unsafe.reason);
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

// Where a setter puts its text in the header, which decides what reads back.
enum class TextPlace { value, infoTitle, infoItemName, metaItemName };

struct PlacedTextSetter {
    const char* name;
    const char* stem;
    TextPlace place;
    std::function<void(std::uint64_t h, MetaHandles meta, const char* text)> call;
};

// Every text a setter accepts reads back unchanged after a save and an open;
// a text that would not ("#!" ends the header, "=" ends a name, the reader
// drops white space at a line's end, ...) is refused when it is set, with the
// setter's message and the text, and changes nothing.
TEST_F(UnsafeArgumentTest, HeaderTextsAreRefusedOrReadBackUnchanged) {
    const std::vector<PlacedTextSetter> setters = {
        {"SetGroupName", "Unable to set group name.", TextPlace::value,
         [](auto h, auto, const char* t) { SetGroupName(h, 0, t); }},
        {"SetChannelData_PointAxisName", "Unable to set channel point axis name.", TextPlace::value,
         [](auto h, auto, const char* t) { SetChannelData_PointAxisName(h, 0, 0, t); }},
        {"SetChannelData_SignalAxisUnit", "Unable to set channel signal axis unit.", TextPlace::value,
         [](auto h, auto, const char* t) { SetChannelData_SignalAxisUnit(h, 0, 0, t); }},
        {"CreateInfoGroupWithName", "Unable to create info.", TextPlace::infoTitle,
         [](auto h, auto, const char* t) { CreateInfoGroupWithName(h, t); }},
        {"SetInfoGroupName", "Unable to set info name.", TextPlace::infoTitle,
         [](auto h, auto, const char* t) { SetInfoGroupName(h, 0, t); }},
        {"CreateInfoItem name", "Unable to create info item.", TextPlace::infoItemName,
         [](auto h, auto, const char* t) { CreateInfoItem(h, 0, t, "v"); }},
        {"SetInfoItemName", "Unable to set info item name.", TextPlace::infoItemName,
         [](auto h, auto, const char* t) { SetInfoItemName(h, 0, 0, t); }},
        {"SetInfoItemValue", "Unable to set info item value.", TextPlace::value,
         [](auto h, auto, const char* t) { SetInfoItemValue(h, 0, 0, t); }},
        {"AddMetaInfoItem name", "Unable to add info item.", TextPlace::metaItemName,
         [](auto h, auto meta, const char* t) { AddMetaInfoItem(h, meta.group, t, "v"); }},
        {"SetMetaInfoItemName", "Unable to set info item name.", TextPlace::metaItemName,
         [](auto h, auto meta, const char* t) { SetMetaInfoItemName(h, meta.item, t); }},
        {"SetMetaInfoItemValue", "Unable to set info item value.", TextPlace::value,
         [](auto h, auto meta, const char* t) { SetMetaInfoItemValue(h, meta.item, t); }},
        // A top-level group: within a group, sub-groups read back before
        // the items, whatever the order they were made in.
        {"AddMetaInfoItemGroup", "Unable to add info item group.", TextPlace::value,
         [](auto h, auto, const char* t) { AddMetaInfoItemGroup(h, GetMetaInfoTreeRootHandle(h), t); }},
    };
    const std::string marker = "Text contains \"#!\", which would end the file's header.";
    const std::string equals = "Text contains \"=\", which would end the name in the file's header.";
    const std::string blank = "Text ends in white space, which the file's header drops.";
    const std::string bracket = "Text begins with \"[\", which the file's header may read as a section.";
    struct Text {
        std::string text;
        // Why each place refuses it; empty: it reads back.
        std::map<TextPlace, std::string> refused;
    };
    const std::vector<Text> texts = {
        {"Force#!1",
         {{TextPlace::value, marker},
          {TextPlace::infoTitle, marker},
          {TextPlace::infoItemName, marker},
          {TextPlace::metaItemName, marker}}},
        {"a=b", {{TextPlace::infoTitle, equals}, {TextPlace::infoItemName, equals}, {TextPlace::metaItemName, equals}}},
        {"trailing ", {{TextPlace::value, blank}}},
        {"tab\t", {{TextPlace::value, blank}}},
        {" leading", {}},
        {"[x", {{TextPlace::infoItemName, bracket}, {TextPlace::metaItemName, bracket}}},
        {"x]", {}},
        // Control characters, an escape sequence, DEL and a character
        // outside the basic plane.
        {"\x01\x02\x1b[0m\x7f~\xF0\x9F\x94\xAC", {}},
        {"-- x --",
         {{TextPlace::infoItemName, "Text begins with \"-- \", which the file's header reads as an info title."}}},
        {"scansize",
         {{TextPlace::infoItemName, "Text is an old name, which the file's header reads as \"Image size\"."}}},
        {"SubSection1", {{TextPlace::metaItemName, "Text is a key by which the file's header lists sub-groups."}}},
        {"subsectioncount", {{TextPlace::metaItemName, "Text is a key by which the file's header lists sub-groups."}}},
    };

    const std::string path = (dir_ / "placed.kvd").string();
    for (const PlacedTextSetter& setter : setters) {
        for (const Text& t : texts) {
            SCOPED_TRACE(std::string(setter.name) + " with [" + t.text + "]");
            const kvokvd_test::ScopedKvdHandle h(CreateKvdFile(path.c_str()));
            const MetaHandles meta = FillTexts(h.get());
            ASSERT_EQ(LastFailure(), "");
            const std::vector<std::string> before = WalkKvdContent(h.get());
            setter.call(h.get(), meta, t.text.c_str());
            const auto refusal = t.refused.find(setter.place);
            if (refusal != t.refused.end()) {
                EXPECT_EQ(LastFailure(),
                          std::string(setter.stem) + " " + refusal->second + " Text: \"" + t.text + "\"");
                EXPECT_EQ(WalkKvdContent(h.get()), before);
                continue;
            }
            ASSERT_EQ(LastFailure(), "");
            const std::vector<std::string> content = WalkKvdContent(h.get());
            const std::string shown = "[" + t.text + "]";
            EXPECT_TRUE(std::any_of(content.begin(), content.end(),
                                    [&](const std::string& line) { return line.find(shown) != std::string::npos; }));
            SaveKvdFile(h.get());
            ASSERT_EQ(LastFailure(), "");
            const kvokvd_test::ScopedKvdHandle reopened(OpenKvdFile(path.c_str()));
            ASSERT_NE(reopened.get(), 0u) << LastFailure();
            EXPECT_EQ(WalkKvdContent(reopened.get()), content);
        }
    }
}

}  // namespace
