// Files the library cannot read as what their header declares are refused
// with a one-line reason, and nothing of them stays behind; files it can read
// hold exactly the samples their header places in each channel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"
#include "KVOKvdDll64/support/KvdDeclaredChannels.h"
#include "KVOKvdDll64/support/KvdFixture.h"
#include "KVOKvdDll64/support/KvdSampleFiles.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kvokvd_test::CompareWithDeclared;
using kvokvd_test::LastError;
using kvokvd_test::ReadBytes;
using kvokvd_test::ReadDeclaredContent;
using kvokvd_test::ScopedKvdHandle;
using kvokvd_test::WriteBytes;

// A measurement as the instrument saves one: eight 32-bit channels of a
// spectroscopy group, then a group of two 16-bit channels around an empty
// slot and one of an 8-bit channel. Every channel's samples differ from every
// other's.
void FillMeasurement(std::uint64_t h) {
    const auto fill = [h](std::uint64_t g, std::uint64_t c, std::uint64_t points, std::uint64_t lines) {
        SetChannelXYDimension(h, g, c, points, lines);
        std::vector<std::int32_t> values(points);
        for (std::uint64_t l = 0; l < lines; ++l) {
            for (std::uint64_t p = 0; p < points; ++p)
                values[p] = static_cast<std::int32_t>(((g * 8 + c + 1) << 24) | (l << 20) | (p << 16) | (p << 2));
            SetChannelData_LineRaw(h, g, c, l, values.data());
        }
    };
    const std::uint64_t spectroscopy = CreateGroup(h, 32);
    SetGroupName(h, spectroscopy, "Spectroscopy");
    SetChannelCount(h, spectroscopy, 8);
    for (std::uint64_t c = 0; c < 8; ++c) fill(spectroscopy, c, 6, 4);
    const std::uint64_t narrow = CreateGroup(h, 16);
    SetChannelCount(h, narrow, 3);
    fill(narrow, 0, 5, 2);
    fill(narrow, 2, 3, 2);
    const std::uint64_t narrowest = CreateGroup(h, 8);
    SetChannelCount(h, narrowest, 1);
    fill(narrowest, 0, 3, 3);
}

// `file` with key `key` of section `section` set to `value`: the key's line
// replaced, or added right after the section's name.
std::string WithKey(std::string file, const std::string& section, const std::string& key, const std::string& value) {
    const std::string name = "[" + section + "]\r\n";
    const std::size_t start = file.find(name);
    if (start == std::string::npos) throw std::runtime_error("no section " + section);
    const std::size_t end = file.find("\r\n\r\n", start);
    const std::size_t line = file.find("\r\n" + key + "=", start + name.size() - 2);
    if (line != std::string::npos && line < end) {
        const std::size_t value_start = line + 2 + key.size() + 1;
        file.replace(value_start, file.find("\r\n", value_start) - value_start, value);
    } else {
        file.insert(start + name.size(), key + "=" + value + "\r\n");
    }
    return file;
}

// `file` with the line of key `key` in section `section` cut out, or its key
// renamed to `renamed` when that is given.
std::string WithoutKey(std::string file, const std::string& section, const std::string& key,
                       const std::string& renamed = "") {
    const std::size_t start = file.find("[" + section + "]\r\n");
    const std::size_t line = file.find("\r\n" + key + "=", start);
    if (start == std::string::npos || line > file.find("\r\n\r\n", start))
        throw std::runtime_error("no key " + key + " in " + section);
    if (!renamed.empty()) return file.replace(line + 2, key.size(), renamed);
    return file.erase(line + 2, file.find("\r\n", line + 2) + 2 - (line + 2));
}

// `file` with the name of section `section` changed to `renamed`, or the
// whole section cut out when that is empty.
std::string WithoutSection(std::string file, const std::string& section, const std::string& renamed = "") {
    const std::string name = "[" + section + "]\r\n";
    const std::size_t start = file.find(name);
    if (start == std::string::npos) throw std::runtime_error("no section " + section);
    if (!renamed.empty()) return file.replace(start + 1, section.size(), renamed);
    return file.erase(start, file.find("\r\n\r\n", start) + 4 - start);
}

class KvdFileRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        KVOGetLastError();
        const ScopedKvdHandle made(CreateKvdFile(measurement_path().c_str()));
        FillMeasurement(made.get());
        SaveKvdFile(made.get());
        ASSERT_EQ(LastError(), "");
        measurement_ = ReadBytes(measurement_path());
        ASSERT_NE(measurement_.find("[DataSet-0:0]\r\nVersion=2\r\nPoints=6\r\nLines=4\r\n"), std::string::npos);
        ASSERT_NE(measurement_.find("[DataSet-2:0]\r\nVersion=2\r\nPoints=3\r\nLines=3\r\n"), std::string::npos);
    }

    fs::path measurement_path() const { return dir_ / "measurement.kvd"; }

    // Opens `path` and checks every channel against the header's
    // declarations; the handle stays open.
    std::uint64_t OpenAsDeclared(const fs::path& path) {
        const std::uint64_t h = OpenKvdFile(path.c_str());
        EXPECT_EQ(LastError(), "") << path;
        EXPECT_EQ(CompareWithDeclared(h, ReadDeclaredContent(ReadBytes(path))), "") << path;
        return h;
    }

    // Writes `bytes` to `path` and checks that opening it is refused with
    // `failure` after the file's name.
    void ExpectRefused(const fs::path& path, const std::string& bytes, const std::string& failure) {
        WriteBytes(path, bytes);
        const ScopedKvdHandle refused(OpenKvdFile(path.c_str()));
        EXPECT_EQ(refused.get(), 0u);
        EXPECT_EQ(LastError(), "Cannot read kvd file \"" + path.string() + "\"" + failure);
    }

    ozu_test::temp_dir dir_;
    std::string measurement_;
};

// Both layouts, a channel of per-line point counts (one above Points, read as
// Points), a data set without groups and files damaged where it places no
// sample open with exactly the samples each header places in each channel;
// saved, each opens as its saved header declares, and saves again to the
// same bytes.
TEST_F(KvdFileRefusalTest, GoodFilesOpenAsTheirHeadersDeclare) {
    const std::string overlong = kvokvd_test::OverlongLineFile();
    const std::string version1 = kvokvd_test::Version1File();
    std::string flipped = measurement_;
    flipped[flipped.size() - 5] ^= 0x5A;
    const std::string header_only = kvokvd_test::CrLfLines({"[DataSet]", "Version=2", "GroupCount=1",
                                                            "Gr0-Count=2", "Gr0-Ch1=DataSet-0:1", "", "[DataSet-0:1]",
                                                            "Version=2", ""}) +
                                    "#!";
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t groups;
    } cases[] = {
        {"samples flipped", flipped, 3},
        {"version of a channel misspelt", WithoutKey(measurement_, "DataSet-0:0", "Version", "Versiom"), 3},
        {"current line lost", WithoutKey(measurement_, "DataSet-2:0", "CurLine"), 3},
        {"axis range misspelt", WithoutKey(measurement_, "DataSet-1:2", "Dim0Range", "Dim0Rangf"), 3},
        {"group name lost", WithoutKey(measurement_, "DataSet", "Gr0-Name"), 3},
        {"version-1 channel without width", WithoutKey(version1, "B", "SaveBits"), 2},
        {"no samples, no shape", header_only, 1},
        {"no samples, section lost", WithoutSection(header_only, "DataSet-0:1"), 1},
        {"measurement", measurement_, 3},
        {"version 1", version1, 2},
        {"per-line points", overlong, 1},
        {"per-line points beyond 64 bits", WithKey(overlong, "DataSet-0:0", "LineDim0Points", std::string(30, '9')), 1},
        {"no groups", kvokvd_test::CrLfLines({"[DataSet]", "Version=2", "GroupCount=0", ""}) + "#!", 0},
        {"no group count", kvokvd_test::CrLfLines({"[DataSet]", "Version=2", ""}) + "#!", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "good.kvd";
        WriteBytes(path, c.bytes);
        const ScopedKvdHandle h(OpenAsDeclared(path));
        ASSERT_NE(h.get(), 0u);
        EXPECT_EQ(GetGroupCount(h.get()), c.groups);

        const fs::path saved = dir_ / "saved.kvd";
        ChangeKvdFilename(h.get(), saved.c_str());
        SaveKvdFile(h.get());
        ASSERT_EQ(LastError(), "");
        const std::string first = ReadBytes(saved);
        const ScopedKvdHandle reopened(OpenAsDeclared(saved));
        SaveKvdFile(reopened.get());
        ASSERT_EQ(LastError(), "");
        EXPECT_EQ(ReadBytes(saved), first);
    }
    // What the library writes it reads back byte for byte: a file without
    // 8-bit channels (which are written back with 16 bits) saves to its own
    // bytes once opened.
    const fs::path edges = dir_ / "edges.kvd";
    ASSERT_TRUE(kvokvd_test::SaveMadeFile(edges.string(), kvokvd_test::FillEdges)) << LastError();
    const std::string made = ReadBytes(edges);
    const ScopedKvdHandle h(OpenAsDeclared(edges));
    SaveKvdFile(h.get());
    ASSERT_EQ(LastError(), "");
    EXPECT_EQ(ReadBytes(edges), made);
}

TEST_F(KvdFileRefusalTest, FilesThatCannotBeReadAsDeclaredAreRefused) {
    const std::string version1 = kvokvd_test::Version1File();
    const std::string overlong = kvokvd_test::OverlongLineFile();
    const std::string measurement = measurement_;
    const std::string many_groups = WithKey(measurement, "DataSet", "GroupCount", "4294967297");
    const std::size_t marker = measurement.find("\r\n#!");
    std::mt19937 random(177);
    std::string noise(3000, '\0');
    for (char& byte : noise) byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    for (std::size_t at = noise.find("#!"); at != std::string::npos; at = noise.find("#!")) noise[at] = '?';
    const auto channel = [&](const char* section, const char* key, const std::string& value) {
        return WithKey(measurement, section, key, value);
    };
    const std::string not_a_kvd_file = "not a kvd file: no header before a \"#!\" marker";

    const struct {
        const char* name;
        std::string bytes;
        std::string failure;  // after the file's name
    } cases[] = {
        // Counts beyond the format, negative or not numbers at all.
        {"points and lines of 2^32 - 1",
         WithKey(channel("DataSet-0:0", "Points", "4294967295"), "DataSet-0:0", "Lines", "4294967295"),
         ", section [DataSet-0:0], key Points: 4294967295 is larger than 2147483647"},
        {"points of 2^64 - 1", channel("DataSet-0:0", "Points", "18446744073709551615"),
         ", section [DataSet-0:0], key Points: 18446744073709551615 is larger than 2147483647"},
        {"points beyond 64 bits", channel("DataSet-0:3", "Points", "99999999999999999999"),
         ", section [DataSet-0:3], key Points: 99999999999999999999 is larger than 2147483647"},
        {"negative lines", channel("DataSet-0:7", "Lines", "-1"), ", section [DataSet-0:7], key Lines: -1 is negative"},
        {"points in words", channel("DataSet-0:0", "Points", "six"),
         ", section [DataSet-0:0], key Points: six is not a whole number"},
        {"points with a blank", channel("DataSet-0:0", "Points", " 6"),
         ", section [DataSet-0:0], key Points:  6 is not a whole number"},
        {"negative per-line points", WithKey(overlong, "DataSet-0:0", "LineDim1Points", "-2"),
         ", section [DataSet-0:0], key LineDim1Points: -2 is negative"},
        {"group count beyond the file", many_groups,
         ", section [DataSet], key GroupCount: 4294967297 is more than a file of " +
             std::to_string(many_groups.size()) + " bytes can hold"},
        {"negative group count", WithKey(measurement, "DataSet", "GroupCount", "-1"),
         ", section [DataSet], key GroupCount: -1 is negative"},
        {"group count in words", WithKey(measurement, "DataSet", "GroupCount", "two"),
         ", section [DataSet], key GroupCount: two is not a whole number"},
        {"slot count beyond the ceiling", WithKey(measurement, "DataSet", "Gr0-Count", "4294967296"),
         ", section [DataSet], key Gr0-Count: 4294967296 slots would take the file's groups beyond 1048576 channel "
         "slots"},
        {"negative slot count", WithKey(measurement, "DataSet", "Gr1-Count", "-3"),
         ", section [DataSet], key Gr1-Count: -3 is negative"},
        {"version 1, negative channel count", WithKey(version1, "DataSet", "ChannelCount", "-2"),
         ", section [DataSet], key ChannelCount: -2 is negative"},
        {"version 1, frame count in words", WithKey(version1, "DataSet", "FrameCount", "x"),
         ", section [DataSet], key FrameCount: x is not a whole number"},
        {"version 1, no channels", WithKey(version1, "DataSet", "ChannelCount", "0"),
         ", section [DataSet], key ChannelCount: a version-1 file needs at least 1"},
        // Widths and versions that are no such thing.
        {"width of 12 bits", channel("DataSet-1:0", "SaveBits", "12"),
         ", section [DataSet-1:0], key SaveBits: Invalid bit count: 12"},
        {"width of -1 bits", channel("DataSet-1:0", "SaveBits", "-1"),
         ", section [DataSet-1:0], key SaveBits: Invalid bit count: 18446744073709551615"},
        {"width in words", channel("DataSet-0:5", "SaveBits", "sixteen"),
         ", section [DataSet-0:5], key SaveBits: Invalid bit count: sixteen"},
        {"data set of version 3", WithKey(measurement, "DataSet", "Version", "3"),
         ", section [DataSet], key Version: version 3 is not one this library reads (1 or 2)"},
        {"channel of version 4", channel("DataSet-0:1", "Version", "4"),
         ", section [DataSet-0:1], key Version: version 4 is newer than this library reads (up to 3)"},
        // Counts larger than the data.
        {"points beyond the block", channel("DataSet-2:0", "Points", "4"),
         ", section [DataSet-2:0]: Points=4 x Lines=3 samples of 1 byte need more than the 9 bytes left of the "
         "sample block"},
        {"block cut short", measurement.substr(0, measurement.size() - 1),
         ", section [DataSet-2:0]: Points=3 x Lines=3 samples of 1 byte need more than the 8 bytes left of the "
         "sample block"},
        // No kvd file at all.
        {"no bytes", "", ": " + not_a_kvd_file},
        {"random bytes", noise, ": " + not_a_kvd_file},
        {"header only", measurement.substr(0, marker + 2), ": " + not_a_kvd_file},
        {"header cut inside a section",
         measurement.substr(0, measurement.find("Lines=", measurement.find("[DataSet-0:3]"))), ": " + not_a_kvd_file},
        {"marker first", "#!" + measurement, ": " + not_a_kvd_file},
        {"no data set", kvokvd_test::CrLfLines({"[Data]", "Version=2", "GroupCount=0", ""}) + "#!",
         ": not a kvd file: its header has no [DataSet] section"},
    };
    const fs::path path = dir_ / "bad.kvd";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(path, c.bytes, c.failure);
        // Nothing of it stays: the next file takes the first number left,
        // and each of its channels holds its own samples.
        const ScopedKvdHandle next(OpenAsDeclared(measurement_path()));
        EXPECT_EQ(next.get(), 1u);
    }
}

// A header damaged as a bad disk or copy damages it is refused, naming the
// section and key, and never read into another channel: a key that places
// samples lost or misspelt, a section lost or renamed, counts that place
// fewer or more samples than the block holds, a key given empty or twice,
// a NUL byte.
TEST_F(KvdFileRefusalTest, DamagedHeadersAreRefusedNamingSectionAndKey) {
    const std::string& measurement = measurement_;
    const std::string placing = ": the key is missing, and it places the samples of the block";
    struct Case {
        std::string name;
        std::string bytes;
        std::string failure;  // after the file's name
    };
    std::vector<Case> cases;
    // The first, a middle and the last channel, at 32, 16 and 8 bits.
    for (const char* section : {"DataSet-0:0", "DataSet-1:0", "DataSet-2:0"}) {
        for (const char* key : {"Points", "Lines", "SaveBits"}) {
            const std::string where = std::string(", section [") + section + "], key " + key;
            std::string misspelt = key;
            misspelt.back() = misspelt.back() == 's' ? 'z' : 's';
            cases.push_back(
                {std::string(key) + " missing in " + section, WithoutKey(measurement, section, key), where + placing});
            cases.push_back({std::string(key) + " misspelt in " + section,
                             WithoutKey(measurement, section, key, misspelt), where + placing});
            cases.push_back({std::string(key) + " empty in " + section, WithKey(measurement, section, key, ""),
                             where + ": the value is empty"});
        }
    }
    const std::size_t size = measurement.size();
    const std::string lacks =
        ", section [DataSet], key Gr0-Ch0: it names the section [DataSet-0:0], which the "
        "header lacks";
    const std::string with_nul = [&] {
        std::string bytes = measurement;
        bytes[bytes.find("Lines=", bytes.find("[DataSet-0:5]")) + 6] = '\0';
        return bytes;
    }();
    const std::string twice =
        measurement.substr(0, measurement.find("\r\n#!") + 2) +
        measurement.substr(measurement.find("[DataSet-0:3]"),
                           measurement.find("[DataSet-0:4]") - measurement.find("[DataSet-0:3]")) +
        measurement.substr(measurement.find("\r\n#!") + 2);
    const std::vector<Case> more = {
        {"section renamed", WithoutSection(measurement, "DataSet-0:0", "DataSet-0;0"), lacks},
        {"section lost", WithoutSection(measurement, "DataSet-0:0"), lacks},
        {"middle section lost", WithoutSection(measurement, "DataSet-1:2"),
         ", section [DataSet], key Gr1-Ch2: it names the section [DataSet-1:2], which the header lacks"},
        {"group's slot count lost", WithoutKey(measurement, "DataSet", "Gr0-Count"),
         ", section [DataSet], key Gr0-Count" + placing},
        {"group's slot count empty", WithKey(measurement, "DataSet", "Gr1-Count", ""),
         ", section [DataSet], key Gr1-Count: the value is empty"},
        {"group count lost", WithoutKey(measurement, "DataSet", "GroupCount"),
         ", section [DataSet], key GroupCount" + placing},
        {"trailing garbage after the block", measurement + "tail",
         ", offset " + std::to_string(size) + ": 4 bytes at the end of the sample block are no channel's samples"},
        {"fewer points in the first channel", WithKey(measurement, "DataSet-0:0", "Points", "5"),
         ", offset " + std::to_string(size - 16) +
             ": 16 bytes at the end of the sample block are no channel's samples"},
        {"fewer lines in the last channel", WithKey(measurement, "DataSet-2:0", "Lines", "2"),
         ", offset " + std::to_string(size - 3) + ": 3 bytes at the end of the sample block are no channel's samples"},
        // "16" became "8": the file is a byte shorter.
        {"narrower samples in the middle", WithKey(measurement, "DataSet-1:0", "SaveBits", "8"),
         ", offset " + std::to_string(size - 1 - 10) +
             ": 10 bytes at the end of the sample block are no channel's samples"},
        {"key given twice", WithKey(measurement, "DataSet-1:0", "points", "5"),
         ", section [DataSet-1:0], key Points: the key is given twice"},
        {"section given twice", twice, ", section [DataSet-0:3]: the section is given twice"},
        {"NUL byte in the header", with_nul,
         ", section [DataSet-0:5], key Lines, offset " + std::to_string(with_nul.find('\0')) +
             ": the header holds a NUL byte"},
        {"version-1 channel without points", WithoutKey(kvokvd_test::Version1File(), "B", "Points"),
         ", section [B], key Points" + placing},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    const fs::path path = dir_ / "damaged.kvd";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(path, c.bytes, c.failure);
        // The model of the header's declarations refuses it as well.
        EXPECT_NE(ReadDeclaredContent(c.bytes).unreadable, "");
    }
}

// Kibibytes of one "Vm..." line of /proc/self/status; -1 when it is missing.
long StatusKibibytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Lines cost memory (a state and a point axis each) without a byte of the
// file: a small header that asks for many lines of many channels is refused
// for its counts, having taken no more than a small multiple of its size.
TEST_F(KvdFileRefusalTest, HeaderAskingForManyLinesIsRefusedForItsCounts) {
    constexpr int kChannels = 100;
    constexpr int kLines = 16000;
    std::string header = "[DataSet]\r\nVersion=2\r\nGroupCount=1\r\nGr0-Count=" + std::to_string(kChannels) + "\r\n";
    for (int i = 0; i < kChannels; ++i) header += "Gr0-Ch" + std::to_string(i) + "=DataSet-0:0\r\n";
    header +=
        "\r\n[DataSet-0:0]\r\nVersion=2\r\nPoints=0\r\nLines=" + std::to_string(kLines) + "\r\nSaveBits=8\r\n\r\n";
    // Padding brings the file to 16 KiB: room for the lines of one channel.
    header += "[Padding]\r\nKey=" + std::string(16384 - header.size() - 23, 'x') + "\r\n\r\n";
    const std::string file = header + "\r\n#!";
    ASSERT_EQ(file.size(), 16384u);
    const fs::path path = dir_ / "many-lines.kvd";
    WriteBytes(path, file);

    // The peak resident set is reset so that it shows what the open takes.
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5" << std::flush;
    if (!clear_refs) GTEST_SKIP() << "the peak resident set cannot be reset here (/proc/self/clear_refs)";
    const long before = StatusKibibytes("VmRSS");
    const ScopedKvdHandle refused(OpenKvdFile(path.c_str()));
    const long peak = StatusKibibytes("VmHWM");
    ASSERT_GT(before, 0);
    EXPECT_EQ(refused.get(), 0u);
    EXPECT_EQ(LastError(), "Cannot read kvd file \"" + path.string() +
                               "\", section [DataSet-0:0], key Lines: 16000 more lines would give the file's "
                               "channels 32000 lines, more than a file of 16384 bytes can hold");
    // Every channel's lines in memory would be about 150 MB.
    EXPECT_LT(peak - before, 16 * 1024) << "KiB taken by a file of 16 KiB";
}

// A data set of more lines without points than its file would have bytes
// could not be opened again: the save refuses it and writes nothing.
TEST_F(KvdFileRefusalTest, SaveRefusesLinesItsFileCouldNotOpen) {
    const fs::path path = dir_ / "lines.kvd";
    WriteBytes(path, measurement_);
    const ScopedKvdHandle h(CreateKvdFile(path.c_str()));
    SetChannelCount(h.get(), CreateGroup(h.get(), 16), 2);
    SetChannelXYDimension(h.get(), 0, 0, 0, 300);
    SetChannelXYDimension(h.get(), 0, 1, 0, 2000);
    ASSERT_EQ(LastError(), "");
    SaveKvdFile(h.get());
    EXPECT_THAT(LastError(), ::testing::MatchesRegex("Cannot save kvd file \"" + path.string() +
                                                     "\", section \\[DataSet-0:1\\], key Lines: 2000 more lines "
                                                     "would give the file's channels 2300 lines, more than a file of "
                                                     "[0-9]+ bytes can hold"));
    EXPECT_EQ(ReadBytes(path), measurement_);

    // Lines the file can hold save and open again.
    SetChannelXYDimension(h.get(), 0, 1, 0, 100);
    SaveKvdFile(h.get());
    ASSERT_EQ(LastError(), "");
    const ScopedKvdHandle reopened(OpenAsDeclared(path));
    EXPECT_EQ(GetChannelData_Lines(reopened.get(), 0, 0), 300u);
    EXPECT_EQ(GetChannelData_Lines(reopened.get(), 0, 1), 100u);
}

// What a node at a path is: type, device number and inode.
struct NodeIdentity {
    mode_t type = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NodeIdentity&) const = default;
};

NodeIdentity IdentityOf(const fs::path& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {static_cast<mode_t>(status.st_mode & S_IFMT), status.st_rdev, status.st_ino};
}

// A FIFO, device or socket at a path is neither read nor saved over (the
// save used to rename a new file over the node): the open and the save fail
// naming it, and the node and its folder stay as they were.
void ExpectSpecialFileLeftAlone(const fs::path& path, const std::string& kind) {
    SCOPED_TRACE(path.string());
    const NodeIdentity node = IdentityOf(path);
    const fs::path link = path.parent_path() / "link.kvd";
    fs::create_symlink(path, link);
    for (const fs::path& named : {path, link}) {
        const ScopedKvdHandle refused(OpenKvdFile(named.c_str()));
        EXPECT_EQ(refused.get(), 0u);
        EXPECT_EQ(LastError(),
                  "Cannot open kvd file \"" + named.string() + "\": it is " + kind + ", not a regular file");

        const ScopedKvdHandle made(CreateKvdFile(named.c_str()));
        FillMeasurement(made.get());
        SaveKvdFile(made.get());
        EXPECT_EQ(LastError(),
                  "Cannot save kvd file \"" + named.string() + "\": it is " + kind + ", not a regular file");
    }
    EXPECT_EQ(IdentityOf(path), node);
    EXPECT_EQ(fs::read_symlink(link), path);
    fs::remove(link);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{path.filename()});
}

TEST(KvdSpecialFileTest, FifoAndSocketAreNeitherReadNorSavedOver) {
    KVOGetLastError();
    {
        ozu_test::temp_dir dir;
        const fs::path fifo = dir / "fifo.kvd";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
        ExpectSpecialFileLeftAlone(fifo, "a FIFO");
    }
    {
        ozu_test::temp_dir dir;
        const fs::path socket_path = dir / "socket.kvd";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, socket_path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        ExpectSpecialFileLeftAlone(socket_path, "a socket");
        ::close(listener);
    }
}

TEST(KvdSpecialFileTest, CharacterDeviceIsNeitherReadNorSavedOver) {
    KVOGetLastError();
    ozu_test::temp_dir dir;
    const fs::path device = dir / "null.kvd";
    // The node of /dev/null.
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a character device here (mknod: " << std::strerror(errno)
                     << "; it takes the right to make device nodes)";
    }
    ExpectSpecialFileLeftAlone(device, "a character device");
}

// A read that fails says where it stood and why.
TEST_F(KvdFileRefusalTest, ReadFailuresSayWhereAndWhy) {
    const fs::path folder = dir_ / "folder.kvd";
    fs::create_directory(folder);
    const ScopedKvdHandle refused(OpenKvdFile(folder.c_str()));
    EXPECT_EQ(refused.get(), 0u);
    EXPECT_EQ(LastError(), "Cannot read kvd file \"" + folder.string() + "\", offset 0: Is a directory");
}

}  // namespace
