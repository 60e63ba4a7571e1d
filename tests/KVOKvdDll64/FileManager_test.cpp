// Whole kvd files between disk and a file handle: what opening accepts,
// what saving writes, and that a failed save never costs the previous file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/get_error_info.hpp>

#include "FileManager.h"
#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"
#include "KVOKvdDll64/support/KvdFixture.h"
#include "kvostdlib/string/NumberText.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/ReplaceFile.h"
#include "support/shared_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvostdlib::string::FormatDouble;
using kelvora::kvovexalib::dataset::CDataSet;
using kelvora::kvovexalib::dataset::CInfoSetItem;
using kvokvd_test::CrLfLines;
using kvokvd_test::ReadBytes;
using kvokvd_test::Samples;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Closes its file when the scope ends, also when a failed assertion leaves the test early. File
// numbers are reused, and a test below expects to get number 1, so a handle left open would
// disturb later tests.
class ScopedFileHandle {
public:
    explicit ScopedFileHandle(std::uint64_t handle) : handle_(handle) {}
    // Two copies would close the same number twice, and by then it could belong to another file.
    ScopedFileHandle(const ScopedFileHandle&) = delete;
    ScopedFileHandle& operator=(const ScopedFileHandle&) = delete;
    ~ScopedFileHandle() { CloseKvdFile(handle_); }
    std::uint64_t get() const { return handle_; }
    // Refers to the open file's own data set, so changes made through it are what the next save
    // writes. The reference must not be used after the handle is closed.
    CDataSet& data_set() const { return GetFileHandleStruct(handle_).data_set; }

private:
    std::uint64_t handle_;
};

using kvokvd_test::LastError;

// Compared with the expected names after a save, this shows whether a temporary file was left
// beside the target. The set sorts the names because directory iteration has no fixed order.
std::set<std::string> FolderListing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void DumpItems(std::ostream& out, const CInfoSetItem::ItemList& items, const std::string& indent) {
    for (const auto& item : items) {
        out << indent << (item->IsGroup() ? "group " : "item ") << item->GetName() << " = " << item->GetValue() << "\n";
        // Goes depth first and indents by two more spaces per level, so the text shows the shape
        // of the tree and not just its items.
        DumpItems(out, item->GetSubItems(), indent + "  ");
    }
}

// Everything a kvd file keeps of a data set, groups in ascending id but
// without the ids themselves (a saved file numbers its groups afresh).
std::string Dump(const CDataSet& data_set) {
    std::ostringstream out;
    // The id is used for the lookup but left out of the text, so groups 0 and 2 of one data set
    // can match groups 0 and 1 of another.
    for (const int id : data_set.GetAllGroupIds()) {
        const auto group = data_set.GetGroup(static_cast<std::uint64_t>(id));
        out << "group " << group->GetName() << " logical " << group->GetLogicalId() << " slots "
            << group->GetChannelCount() << "\n";
        for (std::uint64_t slot = 0; slot < group->GetChannelCount(); ++slot) {
            const auto buffer = group->GetChannel(slot);
            // An empty slot gets a line of its own, so a save that moved later channels down into
            // the gap would change the dump.
            if (!buffer) {
                out << "  slot " << slot << " empty\n";
                continue;
            }
            out << "  slot " << slot << " " << buffer->GetName() << " " << buffer->GetPoints() << "x"
                << buffer->GetLines() << " bits " << buffer->GetSaveBits() << " current " << buffer->GetCurrentLine()
                << "\n";
            for (std::size_t axis = 0; axis < 3; ++axis) {
                // FormatDouble writes six significant digits, as the file does. A value read as
                // 1.23456789e-06 therefore dumps the same before saving as after reading back
                // 1.23457e-06.
                out << "    axis " << buffer->GetAxisName(axis) << " [" << buffer->GetAxisUnit(axis) << "] "
                    << FormatDouble(buffer->GetAxisMin(axis)) << " + " << FormatDouble(buffer->GetAxisRange(axis))
                    << "\n";
            }
            for (std::uint64_t line = 0; line < buffer->GetLines(); ++line) {
                out << "    line " << line << " points " << buffer->GetLinePoints(line) << " axis "
                    << FormatDouble(buffer->GetLineAxisMin(line)) << " + "
                    << FormatDouble(buffer->GetLineAxisRange(line)) << " samples";
                std::vector<int> samples;
                // Fetches internal values, not file samples: a 16-bit sample of 7 appears as 7 *
                // 16384 = 114688. Filler beyond a line's valid points does not appear.
                buffer->GetLine(line, samples);
                for (const int sample : samples) out << " " << sample;
                out << "\n";
            }
        }
    }
    out << "info\n";
    DumpItems(out, data_set.GetInfoSet().GetGroups(), "  ");
    out << "meta\n";
    DumpItems(out, data_set.GetMetaInfoSet().GetGroups(), "  ");
    return out.str();
}

// Channel section lines of a small channel; `extra` goes before the
// sample-format keys.
std::string ChannelSection(const std::string& name, const std::string& frame, int points, int lines, int bits,
                           std::initializer_list<std::string_view> extra = {}) {
    std::string text = "[" + name + "]\r\nVersion=2\r\nPoints=" + std::to_string(points) +
                       "\r\nLines=" + std::to_string(lines) + "\r\nFrame=" + frame + "\r\n";
    text += CrLfLines(extra);
    // The empty line ends the section. A caller whose header stops here adds one more line break
    // before the sample block marker.
    text += "SaveMode=Binary\r\nSaveBits=" + std::to_string(bits) + "\r\nSaveSign=Signed\r\nSaveOrder=Intel\r\n\r\n";
    return text;
}

class KvdFileTest : public ::testing::Test {
protected:
    // The last error outlives a test, so one left by an earlier test is taken here and cannot be
    // mistaken for a failure of the first call.
    void SetUp() override { KVOGetLastError(); }

    // Opens `path`; the test fails when the open reports an error.
    std::uint64_t Open(const fs::path& path) {
        const std::uint64_t handle = OpenKvdFile(path.c_str());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return the handle.
        EXPECT_EQ(LastError(), "") << path;
        return handle;
    }

    // As a fixture member the folder outlives the handles that a test body declares.
    ozu_test::temp_dir dir_;
};

// ------------------------------------------------------------ reading

// The marker is found when its '#' ends the first 1000-byte chunk of the
// scan and its '!' is the file's last byte.
TEST_F(KvdFileTest, MarkerAcrossTheScanChunks) {
    std::string header = CrLfLines({"[DataSet]", "Version=2", "GroupCount=0", "Pad="});
    // The four lines take 42 bytes, so 957 letters go in before the last line break to make 999.
    // The marker's '#' then is byte 1000 and its '!' byte 1001.
    header.insert(header.size() - 2, 999 - header.size(), 'x');
    ASSERT_EQ(header.size(), 999u);
    const auto path = dir_ / "chunk.kvd";
    kvokvd_test::WriteKvdFile(path, header, "");
    ASSERT_EQ(fs::file_size(path), 1001u);
    const ScopedFileHandle handle(Open(path));
    EXPECT_EQ(GetKvdVersion(handle.get()), 2u);
    auto& content = GetFileHandleStruct(handle.get()).config.GetIniContent();
    ASSERT_TRUE(content.SelectSection("DataSet"));
    // The padded value comes back whole, 957 letters long, so the header was read right up to the
    // marker.
    EXPECT_EQ(content.GetActiveSection().GetValue("Pad", "").size(), 999u - 42u);
}

TEST_F(KvdFileTest, LfOnlyHeaderReadsLikeCrLf) {
    const std::string crlf = CrLfLines({"[DataSet]", "Version=2", "GroupCount=1", "Gr0-Name=Curve", "Gr0-ID=1",
                                        "Gr0-Count=1", "Gr0-Ch0=DataSet-0:0", ""}) +
                             ChannelSection("DataSet-0:0", "Deflection", 2, 2, 16, {"Dim2Unit=V", "Dim2Range=10"});
    std::string lf;
    for (const char c : crlf) {
        // Strips the header alone. The samples are binary, where a byte equal to '\r' would be
        // data.
        if (c != '\r') lf += c;
    }
    const std::string samples = Samples(2, {-32768, 32767, 1, -1});
    kvokvd_test::WriteKvdFile(dir_ / "crlf.kvd", crlf + "\r\n", samples);
    kvokvd_test::WriteKvdFile(dir_ / "lf.kvd", lf + "\n", samples);
    const ScopedFileHandle a(Open(dir_ / "crlf.kvd"));
    const ScopedFileHandle b(Open(dir_ / "lf.kvd"));
    // Sample 32767 becomes 32767 * 16384 = 536854528. The line break at the end makes sure the
    // line stops after two samples.
    EXPECT_THAT(Dump(a.data_set()), HasSubstr("samples -536870912 536854528\n"));
    // A missing name reads as "Noname" and a missing minimum as 0.
    EXPECT_THAT(Dump(a.data_set()), HasSubstr("axis Noname [V] 0 + 10\n"));
    EXPECT_EQ(Dump(a.data_set()), Dump(b.data_set()));
}

TEST_F(KvdFileTest, ShortSampleBlockFailsAndFreesTheNumber) {
    const std::string header =
        CrLfLines({"[DataSet]", "Version=2", "GroupCount=1", "Gr0-Count=1", "Gr0-Ch0=DataSet-0:0", ""}) +
        ChannelSection("DataSet-0:0", "Short", 2, 2, 16) + "\r\n";
    const auto path = dir_ / "short.kvd";
    // Three samples make 6 bytes, and the extra letter makes 7, so the block ends in the middle of
    // the fourth sample.
    kvokvd_test::WriteKvdFile(path, header, Samples(2, {1, 2, 3}) + "x");  // 7 of 8 bytes
    EXPECT_EQ(OpenKvdFile(path.c_str()), 0u);
    EXPECT_EQ(LastError(), "Cannot read kvd file \"" + path.string() +
                               "\", section [DataSet-0:0]: Points=2 x Lines=2 samples of 2 bytes need more than the 7 "
                               "bytes left of the sample block");
    const ScopedFileHandle next(CreateKvdFile("next.kvd"));
    // The failed open must have given its number back, or the new file would get 2. This also
    // relies on earlier tests having closed their files.
    EXPECT_EQ(next.get(), 1u);

    // The same file with its last byte opens.
    kvokvd_test::WriteKvdFile(path, header, Samples(2, {1, 2, 3, 4}));
    const ScopedFileHandle complete(Open(path));
    // Number 1 is still held by the handle above, so this file gets the next one.
    EXPECT_EQ(complete.get(), 2u);
}

// The raw value of point p of line l of a channel of `bits`-bit samples, kept
// exactly by a file of that width.
std::int32_t ExactRaw(int bits, std::uint64_t channel, std::uint64_t l, std::uint64_t p) {
    // Mixes channel, line and point into a 32-bit pattern, wrapping around on overflow, so that
    // neighbouring samples differ and one read from the wrong place is noticed.
    const auto x = static_cast<std::uint32_t>((channel + 1) * 0x9E3779B9u ^ (l * 0x85EBCA6Bu + p * 0xC2B2AE35u));
    // The first mask keeps the top `bits` bits, for 8 bits 0xFF000000, since a file of that width
    // drops the rest. The second clears the two lowest bits, which matters for 32-bit samples
    // because the library keeps 30 bits. `bits` must be from 1 to 32, as a shift by 32 is
    // undefined.
    return static_cast<std::int32_t>(x & (0xFFFFFFFFu << (32 - bits)) & 0xFFFFFFFCu);
}

struct ChannelShape {
    int bits;
    std::uint64_t points;
    std::uint64_t lines;
};

// Every raw sample of group g's channel c is what ExactRaw says.
void ExpectExactSamples(std::uint64_t h, std::uint64_t g, std::uint64_t c, const ChannelShape& shape) {
    // The shape is checked first because the line buffer below is sized from the expected points,
    // not from what the file reports.
    ASSERT_EQ(GetChannelData_Points(h, g, c), shape.points);
    ASSERT_EQ(GetChannelData_Lines(h, g, c), shape.lines);
    std::vector<std::int32_t> line(shape.points);
    for (std::uint64_t l = 0; l < shape.lines; ++l) {
        GetChannelData_LineRaw(h, g, c, l, 0, line.data());
        for (std::uint64_t p = 0; p < shape.points; ++p)
            ASSERT_EQ(line[p], ExactRaw(shape.bits, g * 2 + c, l, p))
                << "group " << g << " line " << l << " point " << p;
    }
}

// A file of a few hundred kilobytes of samples in channels of all three
// widths: its channels share one block of memory, and every sample reads back
// exactly, also after one channel was dropped and another resized in it.
TEST_F(KvdFileTest, ChannelsOfAFileOfAllWidthsReadBackExactly) {
    // Each channel takes 200000 bytes: 1000 x 200 of one byte, 1000 x 100 of two and 500 x 100 of
    // four. With two channels per group that makes 1200000 bytes of samples.
    const ChannelShape shapes[] = {{8, 1000, 200}, {16, 1000, 100}, {32, 500, 100}};
    const auto path = dir_ / "widths.kvd";
    {
        // The inner block closes this handle before the file is opened again, so what is read
        // below comes from the disk.
        const ScopedFileHandle made(CreateKvdFile(path.c_str()));
        for (std::uint64_t g = 0; g < 3; ++g) {
            const ChannelShape& shape = shapes[g];
            CreateGroup(made.get(), shape.bits);
            SetChannelCount(made.get(), g, 2);
            for (std::uint64_t c = 0; c < 2; ++c) {
                SetChannelXYDimension(made.get(), g, c, shape.points, shape.lines);
                std::vector<std::int32_t> line(shape.points);
                for (std::uint64_t l = 0; l < shape.lines; ++l) {
                    // g * 2 + c numbers the channels through the whole file, so each of the six
                    // has its own pattern. ExpectExactSamples uses the same number.
                    for (std::uint64_t p = 0; p < shape.points; ++p) line[p] = ExactRaw(shape.bits, g * 2 + c, l, p);
                    SetChannelData_LineRaw(made.get(), g, c, l, line.data());
                }
            }
        }
        SaveKvdFile(made.get());
        ASSERT_EQ(LastError(), "");
    }
    // At least, not exactly, because the header comes on top of the samples.
    ASSERT_GE(fs::file_size(path), 2 * (200000 + 200000 + 200000));

    const ScopedFileHandle opened(Open(path));
    for (std::uint64_t g = 0; g < 3; ++g) {
        for (std::uint64_t c = 0; c < 2; ++c) ExpectExactSamples(opened.get(), g, c, shapes[g]);
    }
    EXPECT_EQ(LastError(), "");

    // One channel goes and another shrinks to 7 x 3, while the other four keep their samples.
    DeleteChannelBuffer(opened.get(), 1, 0);
    SetChannelXYDimension(opened.get(), 2, 1, 7, 3);
    // Picks from each group a channel that was not touched: channel 1 in group 1, where channel 0
    // was deleted, and channel 0 in the others.
    for (std::uint64_t g = 0; g < 3; ++g) ExpectExactSamples(opened.get(), g, g == 1 ? 1 : 0, shapes[g]);
    SaveKvdFile(opened.get());
    ASSERT_EQ(LastError(), "");
    const ScopedFileHandle reopened(Open(path));
    for (std::uint64_t g = 0; g < 3; ++g) ExpectExactSamples(reopened.get(), g, g == 1 ? 1 : 0, shapes[g]);
    // The deleted channel's slot stays empty in the saved file; channel 1 does not move down into
    // it.
    EXPECT_FALSE(HasChannelBuffer(reopened.get(), 1, 0));
    EXPECT_EQ(GetChannelData_Points(reopened.get(), 2, 1), 7u);
    EXPECT_EQ(LastError(), "");
}

TEST_F(KvdFileTest, PathIsOpenedByItsBytes) {
    // These bytes cannot occur in UTF-8, so a conversion of the path on its way to the system
    // would fail or change the name.
    const std::string name = (dir_ / "\xFF\xFE.kvd").string();  // not UTF-8
    const ScopedFileHandle created(CreateKvdFile(name.c_str()));
    SaveKvdFile(created.get());
    ASSERT_EQ(LastError(), "");
    // The folder has to show the very same bytes, which rules out a save and an open that merely
    // agree on an altered name.
    EXPECT_EQ(FolderListing(dir_.path()), std::set<std::string>{"\xFF\xFE.kvd"});
    const ScopedFileHandle opened(Open(name));
    EXPECT_EQ(GetKvdVersion(opened.get()), 2u);
}

// ------------------------------------------------------------ round trip

class KvdRoundTripTest : public KvdFileTest {
protected:
    // Three groups: 8-bit and version-3 16-bit channels around an empty
    // slot, a 16-bit channel, a 32-bit channel; two info groups and a
    // three-level meta-info tree.
    void WriteFixture(const fs::path& path) {
        // Gr0-Count is 3 but Gr0-Ch1 is absent, which is what makes slot 1 empty. Group 1 is there
        // to be deleted, so that the groups after it have to be renumbered.
        const std::string header =
            CrLfLines({"[DataSet]",
                       "Version=2",
                       "GroupCount=3",
                       "Gr0-Name=ForwardScan",
                       "Gr0-ID=0",
                       "Gr0-Count=3",
                       "Gr0-Ch0=DataSet-0:0",
                       "Gr0-Ch2=DataSet-0:2",
                       "Gr1-Name=Dropped",
                       "Gr1-ID=300",
                       "Gr1-Count=1",
                       "Gr1-Ch0=DataSet-1:0",
                       "Gr2-Name=Spectroscopy",
                       "Gr2-ID=1",
                       "Gr2-Count=1",
                       "Gr2-Ch0=DataSet-2:0",
                       "SetInfos=DataSet-Info",
                       "InfoSetCount=1",
                       "InfoSet0=Head",
                       ""}) +
            ChannelSection(
                "DataSet-0:0", "Topography", 3, 2, 8,
                {"CurLine=1", "Dim0Name=X", "Dim0Unit=m", "Dim0Range=1.23456789e-06", "Dim0Min=-5e-07", "Dim1Name=Y",
                 "Dim1Unit=m", "Dim1Range=2e-06", "Dim2Name=Z", "Dim2Unit=m", "Dim2Range=1e-06", "Dim2Min=-5e-07"}) +
            "[DataSet-0:2]\r\n" +
            CrLfLines({"Version=3", "Points=2", "Lines=2", "Frame=Error", "Dim0Range=4", "Dim0Min=1", "LineDim0Range=4",
                       "LineDim0Min=1", "LineDim0Points=2", "LineDim1Range=2.5", "LineDim1Min=0.5", "LineDim1Points=1",
                       "SaveBits=16", ""}) +
            ChannelSection("DataSet-1:0", "Gone", 1, 1, 16) +
            ChannelSection("DataSet-2:0", "Deflection", 4, 1, 32, {"Dim2Name=Force", "Dim2Unit=N"}) +
            CrLfLines({"[DataSet-Info]",
                       "-- Scan --=--------",
                       "Image size=10",
                       "Time/Line=1",
                       "-- Spec --=--------",
                       "ModName=Contact",
                       "",
                       "[DataSet\\Head]",
                       "SubSectionCount=1",
                       "SubSection0=Probe",
                       "Operator=Ann",
                       "",
                       "[DataSet\\Head\\Probe]",
                       "SubSectionCount=1",
                       "SubSection0=Tip",
                       "Type=Si",
                       "",
                       "[DataSet\\Head\\Probe\\Tip]",
                       "SubSectionCount=0",
                       "Radius=10 nm",
                       "",
                       ""});
        const std::string samples = Samples(1, {-128, 127, 0, 1, -1, 64}) + Samples(2, {100, -100, 7, 0}) +
                                    Samples(2, {5}) + Samples(4, {4, -4, 0x7FFFFFFC, -0x80000000LL});
        kvokvd_test::WriteKvdFile(path, header, samples);
    }
};

TEST_F(KvdRoundTripTest, SavedFileReadsBackAsItWasOpened) {
    const auto original = dir_ / "original.kvd";
    const auto copy = dir_ / "copy.kvd";
    WriteFixture(original);
    // Kept to show later that saving under another name leaves the first file alone.
    const std::string original_bytes = ReadBytes(original);
    const ScopedFileHandle opened(Open(original));
    ASSERT_EQ(opened.data_set().GetGroupCount(), 3u);
    // Groups 0 and 2 stay: the copy numbers them 0 and 1.
    ASSERT_TRUE(opened.data_set().DeleteGroup(1));
    // Taken after the deletion and before the save, so it describes exactly what the copy has to
    // contain.
    const std::string expected = Dump(opened.data_set());
    EXPECT_THAT(expected, HasSubstr("slot 1 empty"));
    // Sample 7 gives 7 * 16384 = 114688, and the filler after it is left out.
    EXPECT_THAT(expected, HasSubstr("line 1 points 1 axis 0.5 + 2.5 samples 114688\n"));
    EXPECT_THAT(expected, HasSubstr("axis X [m] -5e-07 + 1.23457e-06\n"));
    // The raw values 4, -4, 0x7FFFFFFC and -0x80000000 divided by 4, which covers both ends of the
    // internal range.
    EXPECT_THAT(expected, HasSubstr("samples 1 -1 536870911 -536870912\n"));
    // Six spaces place Tip on the third level, below Head and Probe.
    EXPECT_THAT(expected, HasSubstr("\n      group Tip"));
    EXPECT_THAT(expected, HasSubstr("item Radius = 10 nm\n"));

    // Changes where the next save goes while the handle keeps its contents.
    ChangeKvdFilename(opened.get(), copy.c_str());
    SaveKvdFile(opened.get());
    ASSERT_EQ(LastError(), "");
    EXPECT_EQ(ReadBytes(original), original_bytes);
    const std::string saved = ReadBytes(copy);
    // Spectroscopy was group 2 in the original and moves up into the number of the deleted group.
    EXPECT_THAT(saved, HasSubstr("Gr1-Name=Spectroscopy\r\n"));
    EXPECT_THAT(saved, Not(HasSubstr("Dropped")));

    const ScopedFileHandle reopened(Open(copy));
    EXPECT_EQ(reopened.data_set().GetAllGroupIds(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Dump(reopened.data_set()), expected);
    // Axis values travel as six significant digits.
    EXPECT_EQ(opened.data_set().GetChannel(0, 0)->GetAxisRange(0), 1.23456789e-06);
    // The opened data set still has the full value and the saved one the rounded value, which the
    // equal dumps cannot show.
    EXPECT_EQ(reopened.data_set().GetChannel(0, 0)->GetAxisRange(0), 1.23457e-06);

    // Saving an unchanged file again gives the same bytes.
    SaveKvdFile(reopened.get());
    ASSERT_EQ(LastError(), "");
    // Rounded values are written with the same digits again, so repeated saving does not drift.
    EXPECT_EQ(ReadBytes(copy), saved);
}

// View-set, processor-set and unknown sections are not written back.
TEST_F(KvdRoundTripTest, SavingDropsSectionsItDoesNotWrite) {
    const auto path = dir_ / "extra.kvd";
    kvokvd_test::WriteKvdFile(
        path, CrLfLines({"[DataSet]", "Version=2", "GroupCount=0", "", "[Private]", "Key=1", "", ""}), "");
    const ScopedFileHandle handle(Open(path));
    SaveKvdFile(handle.get());
    ASSERT_EQ(LastError(), "");
    // The whole file is compared: the private section is gone, an InfoSetCount is added, and the
    // marker ends the file because there are no samples.
    EXPECT_EQ(ReadBytes(path), "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nInfoSetCount=0\r\n\r\n\r\n#!");
}

// ------------------------------------------------------------ safe save

class KvdSafeSaveTest : public KvdFileTest {
protected:
    // A file with one 16-bit channel of 2 x 1 samples.
    void WriteOneChannel(const fs::path& path) {
        // The samples take the last 4 bytes of the file, right after the marker, which a test
        // below uses to choose where a write breaks off.
        kvokvd_test::WriteKvdFile(
            path,
            CrLfLines({"[DataSet]", "Version=2", "GroupCount=1", "Gr0-Count=1", "Gr0-Ch0=DataSet-0:0", ""}) +
                ChannelSection("DataSet-0:0", "C", 2, 1, 16) + "\r\n",
            Samples(2, {1, 2}));
    }
};

TEST_F(KvdSafeSaveTest, MissingFolderFailsToOpen) {
    const std::string path = (dir_ / "missing" / "new.kvd").string();
    // Creating the handle does not need the folder; the error expected below is that of the save.
    const ScopedFileHandle handle(CreateKvdFile(path.c_str()));
    SaveKvdFile(handle.get());
    EXPECT_EQ(LastError(), "Cannot save kvd file \"" + path + "\": No such file or directory");
    // The save does not create the missing folder either.
    EXPECT_EQ(FolderListing(dir_.path()), std::set<std::string>{});
}

TEST_F(KvdSafeSaveTest, FailedWriteKeepsThePreviousFile) {
    const auto path = dir_ / "keep.kvd";
    WriteOneChannel(path);
    const std::string before = ReadBytes(path);
    const ScopedFileHandle handle(Open(path));
    // The setter accepts a width that the file format does not have, so the error comes up during
    // the save and not here.
    handle.data_set().GetChannel(0, 0)->SetSaveBits(12);
    SaveKvdFile(handle.get());
    EXPECT_THAT(LastError(), HasSubstr("Invalid bit count: 12"));
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(FolderListing(dir_.path()), std::set<std::string>{"keep.kvd"});
    // The header store was rebuilt and the channels trimmed all the same.
    auto& content = GetFileHandleStruct(handle.get()).config.GetIniContent();
    ASSERT_TRUE(content.SelectSection("DataSet-0:0"));
    // The failed save has already put the new width into the header store in memory, so after such
    // a failure the store and the file on disk differ.
    EXPECT_EQ(content.GetActiveSection().GetValue("SaveBits", ""), "12");
}

// A write that fails says why. The process's file-size limit stands in for a
// full disk: both fail a write, which the stream reports only as "iostream
// error".
TEST_F(KvdSafeSaveTest, FailedWriteSaysWhy) {
    const auto path = dir_ / "large.kvd";
    WriteOneChannel(path);
    const std::string before = ReadBytes(path);
    const ScopedFileHandle handle(Open(path));
    // At 2 bytes each, 16384 samples make 32768 bytes, well above the limit of 8192 set below.
    SetChannelXYDimension(handle.get(), 0, 0, 4096, 4);  // 32 KiB of samples

    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t unlimited = limit.rlim_cur;
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error that the save can report.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the soft limit alone. The hard limit stays, so the old value can be restored without
    // special rights.
    limit.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    SaveKvdFile(handle.get());
    // Limit and signal handler are put back before the checks, because they hold for the whole
    // process and would affect the output of the test run and later tests too.
    limit.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, handler);

    EXPECT_EQ(LastError(), "Cannot save kvd file \"" + path.string() + "\": File too large");
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(FolderListing(dir_.path()), std::set<std::string>{"large.kvd"});
}

TEST_F(KvdSafeSaveTest, NewFileTakesThePermissionBits) {
    const auto existing = dir_ / "existing.kvd";
    WriteOneChannel(existing);
    fs::permissions(existing, fs::perms(0640));
    const ScopedFileHandle opened(Open(existing));
    SaveKvdFile(opened.get());
    ASSERT_EQ(LastError(), "");
    // The save puts a new file in place of the old one, so the bits have to be carried over; they
    // do not stay by themselves.
    EXPECT_EQ(fs::status(existing).permissions(), fs::perms(0640));

    // There is no earlier file to take the bits from here, so the mask decides: 0666 without 027
    // is 0640. The mask belongs to the process and is restored before an assertion can leave the
    // test.
    const mode_t old_mask = ::umask(027);
    const auto created_path = dir_ / "created.kvd";
    const ScopedFileHandle created(CreateKvdFile(created_path.c_str()));
    SaveKvdFile(created.get());
    ::umask(old_mask);
    ASSERT_EQ(LastError(), "");
    EXPECT_EQ(fs::status(created_path).permissions(), fs::perms(0640));
    EXPECT_EQ(FolderListing(dir_.path()), (std::set<std::string>{"created.kvd", "existing.kvd"}));
}

// Replacing a file needs write permission on its folder and not on the file, so the refusal has to
// come from a look at the target's own permission bits.
TEST_F(KvdSafeSaveTest, WriteProtectedTargetStaysAsItIs) {
    const auto path = dir_ / "protected.kvd";
    WriteOneChannel(path);
    const std::string before = ReadBytes(path);
    // Read-only for everyone, as marked on the design's platform: also root,
    // who could write it, leaves it as it is.
    fs::permissions(path, fs::perms(0444));
    const ScopedFileHandle handle(OpenKvdFile(path.c_str()));
    // Being read-only does not hinder opening; what has to fail is the save.
    ASSERT_NE(handle.get(), 0u);
    SaveKvdFile(handle.get());
    EXPECT_EQ(LastError(), "Cannot save kvd file \"" + path.string() + "\": Permission denied");
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0444));
    EXPECT_EQ(FolderListing(dir_.path()), std::set<std::string>{"protected.kvd"});
}

// A save cut short anywhere (a full disk) leaves the previous file byte for
// byte and nothing beside it, and reports the failure: in the header, in the
// samples, or at the sync of a complete file.
TEST_F(KvdSafeSaveTest, ASaveCutShortKeepsThePreviousFile) {
    const auto path = dir_ / "full.kvd";
    WriteOneChannel(path);
    const std::string before = ReadBytes(path);
    const ScopedFileHandle handle(Open(path));
    // With the wider samples a save that got through would change the bytes, so an equal file
    // really means that nothing was replaced.
    handle.data_set().GetChannel(0, 0)->SetSaveBits(32);

    const std::string ini = (dir_ / "store.ini").string();
    // Each byte of the path becomes one UTF-16 unit, which is correct for an ASCII path.
    kelvora::kvostdlib::util::CKVOConfig store(std::u16string(ini.begin(), ini.end()), false);
    store.GetIniContent().SelectCreateSection("Saved");
    store.GetIniContent().GetActiveSection().SetValue("Key", "new");
    // The file says "old" and the store in memory "new", so a save of the store that took effect
    // would be visible.
    kvokvd_test::WriteBytes(ini, "[Saved]\r\nKey=old\r\n\r\n");

    // Zero bytes fails at the very first write and 20 inside the first header lines. The
    // original's size less 4 is where its own samples begin. The last limit is far beyond the
    // file's size, so all the writes succeed and the failure is left to the sync.
    for (const std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{20}, before.size() - 4, std::uint64_t{1} << 40}) {
        SCOPED_TRACE(bytes);
        // The simulated failure ends with each pass of the loop, so the save after the loop meets
        // none.
        const kelvora::kvostdlib::util::CScopedFileWriteFailure full_disk(bytes);
        SaveKvdFile(handle.get());
        EXPECT_EQ(LastError(), "Cannot save kvd file \"" + path.string() + "\": No space left on device");
        EXPECT_EQ(ReadBytes(path), before);
        // The store is saved under the same failure but called directly, so the exception arrives
        // here and not as a last error.
        EXPECT_THROW(store.SaveKeys(), std::ios_base::failure);
        EXPECT_EQ(ReadBytes(ini), "[Saved]\r\nKey=old\r\n\r\n");
        EXPECT_EQ(FolderListing(dir_.path()), (std::set<std::string>{"full.kvd", "store.ini"}));
    }
    // The same handle saves after four failures, which shows that a failed save leaves the data
    // set usable.
    SaveKvdFile(handle.get());
    ASSERT_EQ(LastError(), "");
    EXPECT_THAT(ReadBytes(path), HasSubstr("SaveBits=32\r\n"));
    store.SaveKeys();
    EXPECT_EQ(ReadBytes(ini), "[Saved]\r\nKey=new\r\n\r\n");
}

// Saving through a symbolic link replaces the file the link names: the link
// stays a link, the file keeps its permission bits, and the new file is made
// beside the target, not beside the link. A link to a file not yet there
// creates it.
TEST_F(KvdSafeSaveTest, SavingThroughALinkReplacesItsTarget) {
    const auto data = dir_ / "data";
    fs::create_directory(data);
    const auto target = data / "grid.kvd";
    WriteOneChannel(target);
    fs::permissions(target, fs::perms(0640));
    const auto link = dir_ / "link.kvd";
    // A relative link is resolved from the link's own folder, not from the working directory, and
    // the save has to follow it the same way.
    fs::create_symlink("data/grid.kvd", link);
    const auto dangling = dir_ / "dangling.kvd";
    fs::create_symlink("data/later.kvd", dangling);

    const ScopedFileHandle handle(Open(link));
    handle.data_set().GetChannel(0, 0)->SetSaveBits(32);
    SaveKvdFile(handle.get());
    ASSERT_EQ(LastError(), "");
    // symlink_status looks at the link itself; status would follow it and report the file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), "data/grid.kvd");
    EXPECT_THAT(ReadBytes(target), HasSubstr("SaveBits=32\r\n"));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

    const ScopedFileHandle created(CreateKvdFile(dangling.c_str()));
    SaveKvdFile(created.get());
    ASSERT_EQ(LastError(), "");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
    EXPECT_TRUE(fs::is_regular_file(data / "later.kvd"));
    // Both folders are listed because a leftover could lie beside the link as well as beside the
    // target.
    EXPECT_EQ(FolderListing(dir_.path()), (std::set<std::string>{"data", "dangling.kvd", "link.kvd"}));
    EXPECT_EQ(FolderListing(data), (std::set<std::string>{"grid.kvd", "later.kvd"}));
}

// A kvd file in a folder that a group shares keeps its group when it is
// saved, and its owner where the saver may give it (root), so that the
// group's other members can still save it.
TEST_F(KvdSafeSaveTest, ASavedFileKeepsItsGroupAndWhereItMayItsOwner) {
    const std::optional<gid_t> group = ozu_test::second_group();
    if (!group) GTEST_SKIP() << "this user has no second group to give a file, and only root may give another";
    // Root can give the file to another user, so the owner can be seen to be kept. Any other user
    // can only use its own id, and the owner check then merely confirms that.
    const uid_t owner = ::geteuid() == 0 ? ozu_test::nobody_user : ::geteuid();
    const auto path = dir_ / "shared.kvd";
    WriteOneChannel(path);
    ASSERT_EQ(::chown(path.c_str(), owner, *group), 0);
    fs::permissions(path, fs::perms(0664));
    const ScopedFileHandle handle(Open(path));
    handle.data_set().GetChannel(0, 0)->SetSaveBits(32);
    SaveKvdFile(handle.get());
    ASSERT_EQ(LastError(), "");
    EXPECT_THAT(ReadBytes(path), HasSubstr("SaveBits=32\r\n"));
    struct stat saved {};
    ASSERT_EQ(::stat(path.c_str(), &saved), 0);
    // The file on disk is a new one, which would belong to the saver by default, so group and
    // owner must have been set on it.
    EXPECT_EQ(saved.st_gid, *group);
    EXPECT_EQ(saved.st_uid, owner);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0664));
}

// A user who may write a file of a group it is not in cannot give the new
// file that group: the save fails and the file stays as it was.
TEST_F(KvdSafeSaveTest, AGroupTheSaverCannotGiveFailsTheSave) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of a group that another user is not in";
    const gid_t group = *ozu_test::second_group();
    const auto shared = dir_ / "shared";
    fs::create_directory(shared);
    // Everyone may create files in the folder, and the file below is writable for everyone too, so
    // missing write permission cannot be the cause of the failure.
    fs::permissions(shared, fs::perms::all);
    const auto path = shared / "shared.kvd";
    WriteOneChannel(path);
    ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
    fs::permissions(path, fs::perms(0666));
    const std::string before = ReadBytes(path);

    // Runs as a user outside the file's group and hands the result back as an exit code, so each
    // value has to fit into a byte. 0 means that the replacement went through.
    const int saved = ozu_test::exit_code_as(ozu_test::nobody_user, ozu_test::nobody_group, [&] {
        try {
            // Called directly and not through an export, so that the exception and the errno
            // attached to it can be examined.
            kelvora::kvostdlib::util::ReplaceFile(path.string(), [](std::ostream& stream) { stream << "new"; });
        } catch (const kelvora::kvostdlib::util::CKVOFileOpenException& e) {
            const int* error = boost::get_error_info<boost::errinfo_errno>(e);
            // 254 stands for the expected exception without an errno and 253 for any other
            // exception, which keeps both apart from EPERM.
            return error != nullptr ? *error : 254;
        } catch (...) {
            return 253;
        }
        return 0;
    });
    EXPECT_EQ(saved, EPERM);
    EXPECT_EQ(ReadBytes(path), before);
    struct stat kept {};
    ASSERT_EQ(::stat(path.c_str(), &kept), 0);
    // The file is still the old one, with its old group; it was not replaced by one in the saver's
    // group.
    EXPECT_EQ(kept.st_gid, group);
    EXPECT_EQ(FolderListing(shared), std::set<std::string>{"shared.kvd"});
}

// The folder is synced once the new file has the name; a sync that fails
// fails the save, which says why, although the file then holds the new
// bytes.
TEST_F(KvdSafeSaveTest, AFolderSyncThatFailsFailsTheSave) {
    const auto path = dir_ / "synced.kvd";
    WriteOneChannel(path);
    const ScopedFileHandle handle(Open(path));
    handle.data_set().GetChannel(0, 0)->SetSaveBits(32);
    {
        // Fails the folder sync within this block alone. Writing the file and giving it its name
        // still work.
        const kelvora::kvostdlib::util::CScopedFolderSyncFailure broken_folder;
        SaveKvdFile(handle.get());
    }
    EXPECT_EQ(LastError(), "Cannot save kvd file \"" + path.string() + "\": Input/output error");
    // By the time the folder is synced the old file has been replaced, so the failure is reported
    // without going back to the previous bytes. A caller cannot conclude from this error that the
    // file is unchanged.
    EXPECT_THAT(ReadBytes(path), HasSubstr("SaveBits=32\r\n"));
    EXPECT_EQ(FolderListing(dir_.path()), std::set<std::string>{"synced.kvd"});
}

}  // namespace
