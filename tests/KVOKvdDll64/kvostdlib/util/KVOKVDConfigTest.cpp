/*
 * Runs CKVOKVDConfig::ReadHeader over in-memory streams and checks its return value, the read
 * position it leaves and the ini content the store then holds. A header ends at the two bytes
 * "#!": the text before them is decoded and parsed, and the stream is left right behind them.
 * MakeFile places the marker at chosen offsets and ExpectedValue cuts out the value that must be
 * read, while the other tests use short literal files. Content put into a store before the call
 * shows whether that call kept or replaced it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostdlib/util/KVOKVDConfig.h"

namespace kelvora::kvostdlib::util {
namespace {

const std::atomic<bool> kConfigNoCancel{false};

// A kvd file of `size` bytes whose header is "[S]\r\nk=<value>\r\n" filling
// bytes 0 to `marker` - 1, followed by "#!" and a block that would define the
// key "q" if the header were read past the marker. `extra` bytes are then put
// at given offsets (a stray '#', a second marker).
struct Layout {
    std::size_t size;
    std::size_t marker;
    // Written last, so an entry here overwrites whatever stood at its offset.
    std::vector<std::pair<std::size_t, char>> extra;
};

// Needs `marker` to be at least 9 and below `size`: the head takes bytes 0 to 6 and the line end
// before the marker two more, so a smaller marker would overwrite "k=".
std::string MakeFile(const Layout& layout) {
    std::string file(layout.size, 'z');
    const std::string head = "[S]\r\nk=";
    file.replace(0, head.size(), head);
    file[layout.marker - 2] = '\r';
    file[layout.marker - 1] = '\n';
    file[layout.marker] = '#';
    if (layout.marker + 1 < layout.size) file[layout.marker + 1] = '!';
    const std::string tail = "\r\nq=1\r\n";
    // The tail goes in only where it fits. With size 1001 and marker 999 it would end at 1008, so
    // that file stops right after the '!' at byte 1000.
    if (layout.marker + 2 + tail.size() <= layout.size) file.replace(layout.marker + 2, tail.size(), tail);
    for (const auto& [offset, byte] : layout.extra) file[offset] = byte;
    return file;
}

// 7 is the length of "[S]\r\nk=". For marker 999 the value is the 990 bytes from 7 to 996. Cutting
// it from the file keeps stray bytes in it, such as the "#x" at 999 in the case with marker 1500.
std::string ExpectedValue(const std::string& file, std::size_t marker) {
    return file.substr(7, marker - 2 - 7);
}

struct ScanCase {
    const char* what;
    Layout layout;
    std::size_t expected_header;  // the marker's offset
};

TEST(KVOKVDConfigTest, MarkerScanOverChunkBoundaries) {
    // The offsets are chosen around chunks of 1000 bytes: marker 999 puts '#' at the end of the
    // first chunk and '!' at the start of the second, while 998 fits both into the first.
    const std::vector<ScanCase> cases = {
        {"marker split over the first two chunks", {1500, 999, {}}, 999},
        {"marker inside the second chunk", {1500, 1200, {}}, 1200},
        {"split marker whose '!' is the last byte", {1001, 999, {}}, 999},
        {"'#' ending a chunk without '!' after it", {1700, 1500, {{999, '#'}, {1000, 'x'}}}, 1500},
        {"marker inside the first chunk, another later", {1500, 400, {{1200, '#'}, {1201, '!'}}}, 400},
        {"split marker wins over a marker inside the next chunk", {1500, 999, {{1002, '#'}, {1003, '!'}}}, 999},
        {"marker as the last two bytes of a chunk", {1500, 998, {}}, 998},
        {"marker exactly at a chunk start", {2500, 2000, {}}, 2000},
    };
    // The files are mostly no multiple of 1000 bytes long, so a last chunk can come up short and
    // set failbit. With the exception mask on, that would throw, yet the result must be the same.
    for (const bool throwing : {false, true}) {
        for (const auto& c : cases) {
            const std::string file = MakeFile(c.layout);
            std::istringstream stream(file);
            if (throwing) stream.exceptions(std::ios::failbit | std::ios::badbit);
            CKVOKVDConfig store;
            ASSERT_TRUE(store.ReadHeader(stream, kConfigNoCancel)) << c.what;
            // tellg gives -1 on a failed stream, so this also shows that a short read left no fail
            // state behind.
            EXPECT_EQ(static_cast<std::size_t>(stream.tellg()), c.expected_header + 2) << c.what;
            auto& content = store.GetIniContent();
            ASSERT_TRUE(content.SelectSection("S")) << c.what;
            const auto entries = content.GetActiveSection().GetEntriesInOrder();
            // A second entry would be "q", taken from behind the marker.
            ASSERT_EQ(entries.size(), 1u) << c.what;
            EXPECT_EQ(entries[0].value, ExpectedValue(file, c.expected_header)) << c.what;
        }
    }
}

TEST(KVOKVDConfigTest, NoHeaderFound) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty stream", ""},
        {"one byte", "#"},
        {"no marker", std::string(2500, 'a')},
        {"lone '#' at the end", std::string(999, 'a') + "#"},
        {"lone '#' ending the second chunk", std::string(1999, 'a') + "#"},
        {"'#' and '!' apart", std::string(999, 'a') + "#a!"},
    };
    for (const bool throwing : {false, true}) {
        for (const auto& [what, file] : cases) {
            std::istringstream stream(file);
            if (throwing) stream.exceptions(std::ios::failbit | std::ios::badbit);
            CKVOKVDConfig store;
            // Still there afterwards: a search that finds no marker must not clear the content.
            store.GetIniContent().SelectCreateSection("Kept");
            EXPECT_FALSE(store.ReadHeader(stream, kConfigNoCancel)) << what;
            EXPECT_EQ(store.GetIniContent().Render(), "[Kept]\r\n\r\n") << what;
        }
    }
}

TEST(KVOKVDConfigTest, FileStartingWithTheMarkerHasNoHeader) {
    std::istringstream stream(std::string("#![S]\r\nk=1\r\n"));
    // ReadHeader searches from the start of the stream, not from the current position, and here it
    // goes back to 0 because there is no header to skip.
    stream.seekg(5);
    CKVOKVDConfig store;
    EXPECT_FALSE(store.ReadHeader(stream, kConfigNoCancel));
    EXPECT_EQ(store.GetIniContent().Render(), "");
    EXPECT_EQ(stream.tellg(), 0);
}

TEST(KVOKVDConfigTest, SmallKvdFile) {
    // Two lines of 11 bytes, two blank lines of 2 and the marker make 28, so a found header leaves
    // the stream at its very end.
    const std::string file = "[DataSet]\r\nVersion=2\r\n\r\n\r\n#!";
    ASSERT_EQ(file.size(), 28u);
    std::istringstream stream(file);
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    stream.seekg(17);  // any start position
    CKVOKVDConfig store;
    store.GetIniContent().SelectCreateSection("Old");
    ASSERT_TRUE(store.ReadHeader(stream, kConfigNoCancel));
    EXPECT_EQ(stream.tellg(), 28);
    // "Old" is gone because a found header replaces the content, and the two blank lines are
    // rendered as one.
    EXPECT_EQ(store.GetIniContent().Render(), "[DataSet]\r\nVersion=2\r\n\r\n");
    EXPECT_EQ(store.GetIniContent().GetActiveSection().GetValue("version", ""), "2");

    store.Clear();
    EXPECT_EQ(store.GetIniContent().Render(), "");
    // Clear also drops the selection, so asking for an active section throws until another one is
    // selected.
    EXPECT_THROW(store.GetIniContent().GetActiveSection(), std::runtime_error);
}

TEST(KVOKVDConfigTest, HeaderIsDecoded) {
    // Byte-order mark dropped; a Windows-1252 byte becomes UTF-8.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xEF\xBB\xBF[S]\r\nk=v\r\n#!", "[S]\r\nk=v\r\n\r\n"},
        {"[S]\r\nunit=\xB5m\r\n#!", "[S]\r\nunit=\xC2\xB5m\r\n\r\n"},
    };
    for (const auto& [file, rendered] : cases) {
        std::istringstream stream(file);
        CKVOKVDConfig store;
        ASSERT_TRUE(store.ReadHeader(stream, kConfigNoCancel));
        EXPECT_EQ(store.GetIniContent().Render(), rendered);
    }
}

TEST(KVOKVDConfigTest, UnicodeByteOrderMarksFailAndLeaveTheContent) {
    // The last mark contains null bytes and needs its explicit length; built from the plain
    // literal, the string would be empty.
    for (const std::string& bom : {std::string("\xFF\xFE"), std::string("\xFE\xFF"), std::string("\0\0\xFE\xFF", 4)}) {
        std::istringstream stream(bom + std::string("[\0S\0]\0\r\0\n\0", 10) + "#!");
        CKVOKVDConfig store;
        store.GetIniContent().SelectCreateSection("Old");
        store.GetIniContent().GetActiveSection().SetValue("k", "1");
        try {
            store.ReadHeader(stream, kConfigNoCancel);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Not yet handled");
        }
        // The exception must come before the old content is touched, so section and value are both
        // still there.
        EXPECT_EQ(store.GetIniContent().Render(), "[Old]\r\nk=1\r\n\r\n");
    }
}

TEST(KVOKVDConfigTest, CancelLeavesTheContentEmpty) {
    const std::atomic<bool> cancel{true};
    std::istringstream stream(std::string("[S]\r\nk=1\r\n#!"));
    CKVOKVDConfig store;
    store.GetIniContent().SelectCreateSection("Old");
    // Cancelling does not show in the return value: the marker is still found and the stream moved
    // behind it (10 bytes of header plus 2), but the old content is dropped and nothing is parsed.
    // Callers have to look at the flag themselves.
    EXPECT_TRUE(store.ReadHeader(stream, cancel));
    EXPECT_EQ(store.GetIniContent().Render(), "");
    EXPECT_EQ(stream.tellg(), 12);
}

TEST(KVOKVDConfigTest, FailedStreamFindsNothing) {
    std::istringstream stream(std::string("[S]\r\nk=1\r\n#!"));
    // With badbit set beforehand the search reports no header instead of throwing.
    stream.setstate(std::ios::badbit);
    CKVOKVDConfig store;
    EXPECT_FALSE(store.ReadHeader(stream, kConfigNoCancel));
    EXPECT_EQ(store.GetIniContent().Render(), "");
}

}  // namespace
}  // namespace kelvora::kvostdlib::util
