// The kvd library binding against the real library, which the build puts
// beside this test program; fixtures are written through the library's own
// write-side exports.

#include "kvostd/io/kvo_kvd_dll_wrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::io::kvo_kvd_dll_exception_pl;
using kelvora::kvostd::io::kvo_kvd_dll_wrapper;
using kelvora::kvostd::util::kvo_exception;
using kelvora::kvostd::util::log_level;
using library_error = kvo_exception<kvo_kvd_dll_exception_pl>;
using testing::HasSubstr;

// The ends of the sample range, where the rounding to 30 bits must neither wrap nor clip.
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// The library's text of the error `call` raises; fails the test when it
// raises nothing or something else. The library reports the diagnostic
// information of its exception (throw site and type besides the message),
// so tests look for the message within it.
std::string library_error_of(const std::function<void()>& call) {
    try {
        // An exception of another type is not caught here; it leaves the test body and googletest
        // reports it as a failure.
        call();
    } catch (const library_error& e) {
        return e.what();
    }
    // The failure is not fatal, so the caller goes on with an empty string.
    ADD_FAILURE() << "no library error";
    return {};
}

// Holds the folder for the fixture files. It is a member, so it outlives the wrappers that a test
// body declares as locals.
class KvoKvdDllWrapperTest : public testing::Test {
protected:
    // Stops the test before its body when the library cannot be used.
    void SetUp() override { ASSERT_TRUE(kvo_kvd_dll_wrapper::is_available()); }

    ozu_test::temp_dir folder_;
};

TEST_F(KvoKvdDllWrapperTest, ReadsLinesAndSignalAxisAsWritten) {
    ozu_test::kvd_fixture fixture;
    ozu_test::kvd_fixture_channel samples;
    // The points per line have to agree with the four values given for each line.
    samples.points = 4;
    samples.lines.assign(3, {int_min, -1, 0, int_max});
    samples.signal_min = -1e-6;
    samples.signal_range = 2e-6;
    samples.signal_unit = "m";
    // This channel has two lines without any samples, to show that a line may exist and still be
    // empty.
    ozu_test::kvd_fixture_channel empty;
    empty.lines.assign(2, {});
    // One group with two channels: the samples are read at (0, 0) and the empty channel at (0, 1).
    fixture.groups = {{{samples, empty}}};
    ozu_test::write_kvd_fixture(folder_ / "lines.kvd", fixture);

    kvo_kvd_dll_wrapper wrapper(folder_ / "lines.kvd");
    // 0 is the handle of a wrapper that has no file open, so an opened file must have another.
    EXPECT_NE(wrapper.file_handle(), 0u);
    EXPECT_EQ(wrapper.get_lines(0, 0), 3u);
    EXPECT_EQ(wrapper.get_points_per_line(0, 0, 2), 4u);
    // The library keeps 30-bit samples: raw values come back as multiples
    // of 4, rounded down, over the whole 32-bit range.
    const std::vector<std::int32_t> stored = {int_min, -4, 0, int_max - 3};
    // Rounding goes towards minus infinity, not towards zero: -1 becomes -4, and 2147483647
    // becomes 2147483644. The smallest value is already a multiple of 4 and stays.
    for (std::uint64_t line = 0; line < 3; ++line) EXPECT_EQ(wrapper.get_line_raw(0, 0, line, 0), stored) << line;
    EXPECT_EQ(wrapper.get_signal_axis_min(0, 0), -1e-6);
    EXPECT_EQ(wrapper.get_signal_axis_range(0, 0), 2e-6);
    EXPECT_EQ(wrapper.get_signal_axis_unit(0, 0), "m");

    EXPECT_EQ(wrapper.get_lines(0, 1), 2u);
    EXPECT_EQ(wrapper.get_points_per_line(0, 1, 0), 0u);
    // Reading a line of length zero gives an empty vector and, as the next check shows, leaves no
    // error pending.
    EXPECT_TRUE(wrapper.get_line_raw(0, 1, 0, 0).empty());
    EXPECT_FALSE(wrapper.has_last_error());
    wrapper.close_file();
}

// Texts up to the buffer sizes (255 and 8191 characters with the NUL) come
// back whole; one character more is the library's buffer error.
TEST_F(KvoKvdDllWrapperTest, TextsFillTheirBuffersExactly) {
    ozu_test::kvd_fixture fixture;
    // Each length gets a group of its own, so the unit of 255 characters is read from group 0 and
    // the one of 256 from group 1.
    for (std::size_t length : {255, 256}) {
        ozu_test::kvd_fixture_channel channel;
        channel.points = 1;
        channel.lines = {{0}};
        channel.signal_unit = std::string(length, 'u');
        fixture.groups.push_back({{channel}});
    }
    // The order of the items matters, because the cases below pick them by position.
    fixture.meta = {ozu_test::kvd_meta_group(
        "Texts", {
                     ozu_test::kvd_meta_item(std::string(255, 'n'), "short name"),
                     ozu_test::kvd_meta_item(std::string(256, 'n'), "long name"),
                     ozu_test::kvd_meta_item("short value", std::string(8191, 'v')),
                     ozu_test::kvd_meta_item("long value", std::string(8192, 'v')),
                 })};
    ozu_test::write_kvd_fixture(folder_ / "texts.kvd", fixture);

    kvo_kvd_dll_wrapper wrapper(folder_ / "texts.kvd");
    // The root's first child is the group "Texts", and the first child of that group is the first
    // item.
    const std::uint64_t group = wrapper.select_first_child_meta_info_item(wrapper.get_meta_info_tree_root_handle());
    std::vector<std::uint64_t> items = {wrapper.select_first_child_meta_info_item(group)};
    // Three steps reach the fourth and last item; one more would be a library error. Stepping uses
    // handles alone, so the texts that are too long do no harm until they are fetched.
    for (int i = 1; i < 4; ++i) items.push_back(wrapper.select_next_meta_info_item(items.back()));

    // One read with its outcome: an empty error means that the text has to come back whole.
    struct text_case {
        const char* label;
        std::function<std::string()> read;
        std::string text;   // when it is read whole
        std::string error;  // otherwise
    };
    // The readers refer to the wrapper and to items, so both must stay alive and unchanged until
    // the loop has run. The size named in each error is the length plus the NUL, as in 256 + 1 =
    // 257.
    const std::vector<text_case> cases = {
        {"unit of 255", [&] { return wrapper.get_signal_axis_unit(0, 0); }, std::string(255, 'u'), ""},
        {"unit of 256", [&] { return wrapper.get_signal_axis_unit(1, 0); }, "",
         "Unable to get channel signal axis unit. Buffer to small. Minimum buffer size: 257"},
        {"name of 255", [&] { return wrapper.get_meta_info_item_name(items[0]); }, std::string(255, 'n'), ""},
        {"name of 256", [&] { return wrapper.get_meta_info_item_name(items[1]); }, "",
         "Unable to get info item name. Buffer to small. Minimum buffer size: 257"},
        {"value of 8191", [&] { return wrapper.get_meta_info_item_value(items[2]); }, std::string(8191, 'v'), ""},
        {"value of 8192", [&] { return wrapper.get_meta_info_item_value(items[3]); }, "",
         "Unable to get info item value. Buffer to small. Minimum buffer size: 8193"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.error.empty()) {
            EXPECT_EQ(c.read(), c.text);
        } else {
            // The cases share one wrapper, so each good read that follows a failed one also shows
            // that an error does not spoil later calls.
            EXPECT_THAT(library_error_of([&] { c.read(); }), HasSubstr(c.error));
        }
    }
    wrapper.close_file();
}

// The file has one group with one channel of one line, and a meta-info tree of one group with one
// item, so any other index or a further step is out of range.
TEST_F(KvoKvdDllWrapperTest, LibraryErrorsBecomeExceptionsWithTheLibrarysText) {
    ozu_test::kvd_fixture fixture;
    ozu_test::kvd_fixture_channel channel;
    channel.points = 2;
    channel.lines = {{1, 2}};
    fixture.groups = {{{channel}}};
    fixture.meta = {ozu_test::kvd_meta_group("Group", {ozu_test::kvd_meta_item("Item", "value")})};
    ozu_test::write_kvd_fixture(folder_ / "one.kvd", fixture);

    // A missing file: the handle stays 0, and the library still holds the
    // text after it was fetched.
    kvo_kvd_dll_wrapper missing;
    // The wrapper is made without a file and opened afterwards. If the constructor had thrown, no
    // object would be left whose handle and error state could be checked.
    const std::string open_error = library_error_of([&] { missing.open_file(folder_ / "missing.kvd"); });
    EXPECT_NE(open_error, "");
    EXPECT_EQ(missing.file_handle(), 0u);
    EXPECT_EQ(missing.get_last_error(), open_error);
    // Text and flag are separate: fetching the text clears the flag but keeps the text.
    EXPECT_FALSE(missing.has_last_error());

    kvo_kvd_dll_wrapper wrapper(folder_ / "one.kvd");
    // Index 9 is far beyond the single group, and the message has to name the index that was asked
    // for.
    EXPECT_THAT(library_error_of([&] { wrapper.get_lines(9, 0); }),
                HasSubstr("Unable to get channel lines. No group with given index available. Index: 9"));
    EXPECT_EQ(wrapper.get_lines(0, 0), 1u);  // the fetch cleared the flag

    // The root of the meta-info tree.
    EXPECT_EQ(wrapper.get_meta_info_tree_root_handle(), 1u);
    // The root has a name and children like another group, but asking it for a value is an error.
    EXPECT_EQ(wrapper.get_meta_info_item_name(1), "Root");
    EXPECT_TRUE(wrapper.is_meta_info_item_a_group(1));
    EXPECT_EQ(wrapper.get_meta_info_item_child_count(1), 1u);
    EXPECT_THAT(library_error_of([&] { wrapper.get_meta_info_item_value(1); }),
                HasSubstr("Unable to get info item value from ROOT item"));
    const std::uint64_t group = wrapper.select_first_child_meta_info_item(1);
    const std::uint64_t item = wrapper.select_first_child_meta_info_item(group);
    EXPECT_EQ(wrapper.get_meta_info_item_name(group), "Group");
    EXPECT_FALSE(wrapper.is_meta_info_item_a_group(item));
    EXPECT_EQ(wrapper.get_meta_info_item_value(item), "value");
    // The end of a row of siblings is reported as an error, not as a zero handle. Code that steps
    // through siblings therefore needs the child count or must be ready to catch.
    EXPECT_THAT(library_error_of([&] { wrapper.select_next_meta_info_item(item); }),
                HasSubstr("No further items in this node available!"));

    // Closing twice, or with no file, raises nothing; the closed handle is
    // gone in the library.
    wrapper.close_file();
    wrapper.close_file();
    // A wrapper that never had a file behaves like a closed one: closing does nothing, and a read
    // is refused by the library.
    kvo_kvd_dll_wrapper never_opened;
    never_opened.close_file();
    EXPECT_THAT(library_error_of([&] { wrapper.get_lines(0, 0); }), HasSubstr("fileHandle does not exist"));
    EXPECT_THAT(library_error_of([&] { never_opened.get_lines(0, 0); }), HasSubstr("fileHandle does not exist"));
}

// With no file open each get_lines fails, which gives an error without any fixture. Two failures
// must give two records, and closing must add none.
TEST_F(KvoKvdDllWrapperTest, EachLibraryErrorIsLoggedOnceAtItsThrowSite) {
    kvo_kvd_dll_wrapper wrapper;
    const auto records = ozu_test::everything_logged_while([&] {
        // The returned text is not needed; the helper swallows the exception and fails the test if
        // none comes.
        for (int i = 0; i < 2; ++i) library_error_of([&] { wrapper.get_lines(0, 0); });
        wrapper.close_file();
    });
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.logger_name, "kvostd");
        EXPECT_EQ(record.level, log_level::error);
        // rfind with position 0 tests whether the message starts with the prefix.
        EXPECT_EQ(record.message.rfind("Exception - ", 0), 0u) << record.message;
        // The record quotes the throwing expression as it is written in the source, so rewording
        // that expression in the wrapper means changing this text as well.
        EXPECT_NE(record.message.find("util::kvo_exception<kvo_kvd_dll_exception_pl>{get_last_error()}"),
                  std::string::npos)
            << record.message;
    }
}

// Every error reaches the thread whose call caused it: readers of good files
// never see the failures of a thread that keeps asking for a missing group.
TEST_F(KvoKvdDllWrapperTest, ErrorsReachOnlyTheThreadThatCausedThem) {
    constexpr int readers = 4;
    constexpr int rounds = 40;
    for (int r = 0; r < readers; ++r) {
        ozu_test::kvd_fixture fixture;
        ozu_test::kvd_fixture_channel channel;
        channel.points = 3;
        // Reader r gets r + 1 lines of three samples; reader 2, for example, has three lines of 8,
        // 12, 16. The samples are multiples of 4, so the library gives them back unrounded. Line
        // count, samples, unit and meta value differ between the files, so an answer meant for
        // another thread is noticed.
        channel.lines.assign(static_cast<std::size_t>(r + 1), {4 * r, 4 * r + 4, 4 * r + 8});
        channel.signal_unit = "V" + std::to_string(r);
        fixture.groups = {{{channel}}};
        fixture.meta = {ozu_test::kvd_meta_group("G", {ozu_test::kvd_meta_item("Reader", std::to_string(r))})};
        ozu_test::write_kvd_fixture(folder_ / ("reader" + std::to_string(r) + ".kvd"), fixture);
    }

    // The threads count their findings in atomics, and the main thread checks them after the
    // joins.
    std::atomic<bool> readers_done{false};
    std::atomic<int> reader_failures{0};
    std::atomic<int> wrong_values{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        // r is copied because the loop changes it while the thread runs. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, r] {
            const std::vector<std::int32_t> expected = {4 * r, 4 * r + 4, 4 * r + 8};
            for (int round = 0; round < rounds; ++round) {
                try {
                    // The file is opened anew in each round, so opening and closing also run at
                    // the same time as the other threads' calls.
                    kvo_kvd_dll_wrapper wrapper(folder_ / ("reader" + std::to_string(r) + ".kvd"));
                    const std::uint64_t lines = wrapper.get_lines(0, 0);
                    if (lines != static_cast<std::uint64_t>(r + 1)) ++wrong_values;
                    for (std::uint64_t line = 0; line < lines; ++line)
                        if (wrapper.get_line_raw(0, 0, line, 0) != expected) ++wrong_values;
                    if (wrapper.get_signal_axis_unit(0, 0) != "V" + std::to_string(r)) ++wrong_values;
                    const std::uint64_t group = wrapper.select_first_child_meta_info_item(1);
                    const std::uint64_t item = wrapper.select_first_child_meta_info_item(group);
                    if (wrapper.get_meta_info_item_value(item) != std::to_string(r)) ++wrong_values;
                    wrapper.close_file();
                } catch (...) {
                    // An exception that left a thread function would end the whole program, so it
                    // is counted instead.
                    ++reader_failures;
                }
            }
        });
    }
    // Plain integers are enough: the asker alone changes them, and they are read after it has been
    // joined.
    int asked = 0;
    int raised = 0;
    int wrong_texts = 0;
    std::thread asker([&] {
        kvo_kvd_dll_wrapper wrapper(folder_ / "reader0.kvd");
        const std::string expected = "Unable to get channel lines. No group with given index available. Index: 9";
        // The asker keeps failing for as long as the readers run, and at least 50 times even if
        // they finish early.
        do {
            ++asked;
            try {
                wrapper.get_lines(9, 0);
            } catch (const library_error& e) {
                ++raised;
                if (std::string(e.what()).find(expected) == std::string::npos) ++wrong_texts;
            }
        } while (!readers_done || asked < 50);
        wrapper.close_file();
    });
    // The order matters. The readers are joined before the flag is set, so the errors go on until
    // the last read; joining the asker before setting the flag would wait forever.
    for (auto& thread : threads) thread.join();
    readers_done = true;
    asker.join();

    EXPECT_EQ(reader_failures, 0);
    EXPECT_EQ(wrong_values, 0);
    // Each request must have raised its own error; one that went to another thread would leave
    // raised behind asked.
    EXPECT_EQ(raised, asked);
    EXPECT_EQ(wrong_texts, 0);
}

}  // namespace
