// Every file the library opens holds the channels and samples its header
// declares, and saves to a file that opens again with the same content:
// checked over a few thousand damaged variants of small files
// made with the write exports (bit flips, inserted and deleted bytes, changed
// header digits, truncation), from a fixed seed so that a failure repeats.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/KvdFixture.h"
#include "KVOKvdDll64/support/KvdRoundTrip.h"
#include "KVOKvdDll64/support/KvdSampleFiles.h"
#include "support/temp_dir.h"

namespace {

using kvokvd_test::CheckRoundTrip;
using kvokvd_test::ReadBytes;
using kvokvd_test::WalkKvdContent;
using kvokvd_test::WriteBytes;

// The changes a damaged file shows: one to three of them per case.
std::string Mutated(std::string bytes, std::mt19937& random) {
    // Bytes that change the meaning of a header line.
    static const std::string kTelling = "0123456789=[]\r\n#!-:\\ ";
    auto position = [&](std::size_t size) {
        return size == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    const int changes = std::uniform_int_distribution<int>(1, 3)(random);
    for (int n = 0; n < changes && !bytes.empty(); ++n) {
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
            case 0:  // a bit flip
                bytes[position(bytes.size())] ^= static_cast<char>(1 << std::uniform_int_distribution<int>(0, 7)(random));
                break;
            case 1: {  // inserted bytes, telling or arbitrary
                const std::size_t at = position(bytes.size() + 1);
                const int count = std::uniform_int_distribution<int>(1, 4)(random);
                for (int i = 0; i < count; ++i) {
                    const bool telling = std::uniform_int_distribution<int>(0, 3)(random) != 0;
                    const char c = telling ? kTelling[position(kTelling.size())]
                                           : static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), c);
                }
                break;
            }
            case 2: {  // deleted bytes
                const std::size_t at = position(bytes.size());
                const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 8)(random);
                bytes.erase(at, count);
                break;
            }
            case 3: {  // a digit of the header changed, or a number made longer
                const std::size_t header_end = std::min(bytes.find("#!"), bytes.size());
                std::vector<std::size_t> digits;
                for (std::size_t i = 0; i < header_end; ++i) {
                    if (bytes[i] >= '0' && bytes[i] <= '9') digits.push_back(i);
                }
                if (digits.empty()) break;
                const std::size_t at = digits[position(digits.size())];
                const char digit = static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random));
                if (std::uniform_int_distribution<int>(0, 2)(random) == 0)
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), digit);
                else
                    bytes[at] = digit;
                break;
            }
            default:  // truncated
                bytes.resize(position(bytes.size()));
                break;
        }
    }
    return bytes;
}

// Every case saves a file: a folder in memory, where there is one, keeps the
// disk's flushes out of the test's time.
std::optional<ozu_test::scoped_env> TemporaryFilesInMemory() {
    if (::access("/dev/shm", W_OK) != 0) return std::nullopt;
    return std::make_optional<ozu_test::scoped_env>("TMPDIR", "/dev/shm");
}

TEST(DamagedKvdFileTest, DamagedFilesThatOpenSaveAndReopenUnchanged) {
    const auto in_memory = TemporaryFilesInMemory();
    ozu_test::temp_dir dir;
    const std::vector<std::string> paths = kvokvd_test::WriteSampleFiles(dir.path().string());
    ASSERT_EQ(paths.size(), 6u) << KVOGetLastError();
    std::vector<std::string> fixtures;
    for (const std::string& path : paths) fixtures.push_back(ReadBytes(path));
    constexpr int kCasesPerFixture = 600;
    const std::string damaged = (dir / "damaged.kvd").string();
    const std::string copy = (dir / "copy.kvd").string();

    std::mt19937 random(20261214);
    int opened = 0;
    int with_header = 0;
    // Variants whose damage lies in samples only: the header and the length
    // as they were.
    int samples_only = 0;
    int samples_only_opened = 0;
    std::vector<std::string> faults;
    int fault_count = 0;
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        // The fixture itself first: it must survive undamaged.
        for (int n = 0; n <= kCasesPerFixture; ++n) {
            const std::string bytes = n == 0 ? fixtures[f] : Mutated(fixtures[f], random);
            WriteBytes(damaged, bytes);
            const std::size_t marker = bytes.find("#!");
            if (marker != std::string::npos && marker != 0) ++with_header;
            const auto outcome = CheckRoundTrip(damaged, copy);
            if (outcome.opened) ++opened;
            const std::size_t fixture_marker = fixtures[f].find("#!");
            if (bytes.size() == fixtures[f].size() && fixture_marker != std::string::npos &&
                bytes.compare(0, fixture_marker + 2, fixtures[f], 0, fixture_marker + 2) == 0) {
                ++samples_only;
                if (outcome.opened) ++samples_only_opened;
            }
            if (outcome.fault.empty()) continue;
            ++fault_count;
            if (faults.size() < 5) faults.push_back("fixture " + std::to_string(f) + " case " + std::to_string(n) +
                                                    ": " + outcome.fault);
        }
    }
    std::string summary;
    for (const std::string& fault : faults) summary += fault + "\n";
    EXPECT_EQ(fault_count, 0) << "of " << opened << " files that opened; first faults:\n" << summary;
    // Damaged samples are still samples: such a file opens, whatever they say.
    EXPECT_GT(samples_only, 0);
    EXPECT_EQ(samples_only_opened, samples_only);
    // Many variants that keep a header before the marker stay readable, so
    // the check is not vacuous. A block of another length (bytes inserted,
    // deleted or cut off) or a changed count that places samples no longer
    // matches its header, and is refused.
    EXPECT_GT(opened, with_header * 2 / 5) << "of " << with_header << " with a header";
}

// What a host writes through the exports at the edges of what they accept
// (logical ids, non-ASCII texts, raw samples) is what the saved file holds.
TEST(DamagedKvdFileTest, FileOfEdgeValuesReopensAsMade) {
    ozu_test::temp_dir dir;
    const std::string path = (dir / "edges.kvd").string();
    const std::uint64_t made = CreateKvdFile(path.c_str());
    kvokvd_test::FillEdges(made);
    ASSERT_FALSE(KVOHasLastError()) << KVOGetLastError();
    const std::vector<std::string> content = WalkKvdContent(made);
    SaveKvdFile(made);
    ASSERT_FALSE(KVOHasLastError()) << KVOGetLastError();
    CloseKvdFile(made);
    const std::uint64_t reopened = OpenKvdFile(path.c_str());
    ASSERT_NE(reopened, 0u) << KVOGetLastError();
    EXPECT_EQ(WalkKvdContent(reopened), content);
    CloseKvdFile(reopened);
}

// Files that once opened but saved to files that did not.
TEST(DamagedKvdFileTest, FilesOnceSavedUnreadableNowRoundTrip) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string padding = "[Padding]\r\nKey=" + std::string(300, 'x') + "\r\n\r\n";
    const std::vector<Case> cases = {
        // Nameless groups cost no byte of the saved file, which is smaller
        // than the count.
        {"meta-info count beyond its names",
         "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nInfoSetCount=150\r\nInfoSet0=A\r\n\r\n" + padding + "#!"},
        // Empty slots likewise.
        {"channel slots beyond the file's size",
         "[DataSet]\r\nVersion=2\r\nGroupCount=1\r\nGr0-Count=300\r\n\r\n" + padding + "#!"},
        // A reader knows a title by its first three characters: two titles
        // of one group name made two groups whose saved titles were one key,
        // and the section reopened untitled ("Tool" for "Scan").
        {"info group titled twice",
         "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nSetInfos=DataSet-Info\r\n\r\n[DataSet-Info]\r\n"
         "-- Scan --=--------\r\nX-Pos=1\r\n-- SCAN -!=--------\r\nY-Pos=2\r\n\r\n" +
             padding + "#!"},
        // An old key reads as today's: two groups held one key, which the
        // save moved to the later one.
        {"info key given again by its old name",
         "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nSetInfos=DataSet-Info\r\n\r\n[DataSet-Info]\r\n"
         "-- Scan --=--------\r\nX-Pos=1\r\n-- Tip --=--------\r\noffsetx=2\r\n\r\n" +
             padding + "#!"},
        // Nameless groups cost no byte: a file of a few dozen bytes holds a
        // tree as large as the ceiling allows, which a host must still walk
        // in time linear in its size.
        {"many nameless top-level groups",
         "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nInfoSetCount=16384\r\n\r\n#!"},
        // A group without a name had its parent's section: it read its
        // parent's items, and saved its own and its count over them.
        {"meta-info group without a name",
         "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nInfoSetCount=1\r\nInfoSet0=A\r\n\r\n"
         "[DataSet\\A]\r\nSubSectionCount=1\r\nk=1\r\n\r\n[DataSet\\A\\]\r\nSubSectionCount=1\r\n\r\n" +
             padding + "#!"},
        // Not UTF-8, so read in the old code page; the title's last three
        // bytes cut a character in two, and the saved header, no longer
        // UTF-8 either, read back with every letter encoded twice.
        {"info title cut through a character",
         "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nSetInfos=DataSet-Info\r\n\r\n[DataSet-Info]\r\n"
         "-- Tool \xD3\xCC=--------\r\nTip voltage=0.5\r\n\r\n" +
             padding + "#!"},
    };
    ozu_test::temp_dir dir;
    const std::string path = (dir / "case.kvd").string();
    const std::string copy = (dir / "copy.kvd").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        const auto outcome = CheckRoundTrip(path, copy);
        EXPECT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.fault, "");
    }
}

}  // namespace
