/*
 * Checks the converter between a data buffer and its two stored forms, an ini section that
 * describes the channel and a binary block with its samples. LoadHeader comes first, since it sets
 * the size and sample width by which LoadData then reads the block; SaveHeader and SaveData go the
 * other way. Several tests reuse one buffer through short-lived converters, so whatever passes
 * from header to samples has to be kept in the buffer. The rest covers what happens at the edges:
 * bad versions and sizes, cut blocks, cancelling, older header versions, and limits that several
 * channels draw on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ios>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "KVOKvdDll64/support/HeaderText.h"
#include "KVOKvdDll64/support/LogCapture.h"
#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/DataBufferToKVOConfig.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "kvovexalib/dataset/SystemDecimalSeparator.h"

namespace kelvora::kvovexalib::dataset {
namespace {

using kvokvd_test::Bytes;
using kvokvd_test::ParseHeader;
using kvokvd_test::SectionLines;
using kvostdlib::util::CKVOConfig;
using kvostdlib::util::CKVOFileBadContentException;
using kvostdlib::util::CKVOFileVersionException;
using kvostdlib::util::tag_filename;
using kvostdlib::util::tag_fileversion;

const std::atomic<bool> kNoCancel{false};

// Starts with 2 points and 2 lines, so a refused load can be recognised by the size still being 2.
std::shared_ptr<CDataBuffer> NewBuffer() {
    return std::make_shared<CDataBuffer>(32, 2, 2, 0);
}

// Reads section "C" of `ini` into a new buffer.
std::shared_ptr<CDataBuffer> LoadSection(const std::string& ini, CFileReadLimits* limits = nullptr) {
    CKVOConfig config;
    ParseHeader(config, ini);
    auto buffer = NewBuffer();
    CDataBufferToKVOConfig(buffer, limits).LoadHeader(config, "C");
    return buffer;
}

// A channel of one line of `samples.size() / width` points, read from `block`.
std::vector<int> ReadSamples(unsigned bits, const std::string& block, std::size_t points) {
    auto buffer = LoadSection("[C]\nVersion=2\nLines=1\nPoints=" + std::to_string(points) +
                              "\nSaveBits=" + std::to_string(bits) + "\n");
    std::istringstream stream(block);
    CDataBufferToKVOConfig(buffer).LoadData(stream, kNoCancel);
    std::vector<int> line;
    // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(buffer->GetLine(0, line));
    return line;
}

// Sets the width on the buffer directly instead of loading a section, which is why 8-bit output
// can be tested here: a loaded 8-bit channel is written with 16 bits.
std::string WriteSamples(unsigned bits, const std::vector<int>& samples) {
    auto buffer = std::make_shared<CDataBuffer>(bits, samples.size(), 1, 0);
    buffer->SetLine(0, samples);
    std::ostringstream stream;
    CDataBufferToKVOConfig(buffer).SaveData(stream);
    return stream.str();
}

struct SampleCase {
    unsigned bits;
    std::string bytes;
    int internal;
};

TEST(DataBufferToKVOConfigTest, FileSamplesBecomeInternalSamples) {
    // Samples of each width are brought to a common 30-bit scale: 8 bits are multiplied by 2^22,
    // 16 bits by 2^14, and 32 bits are shifted right by 2. The lowest value of each width
    // therefore gives the same -536870912, for example -128 * 4194304. File bytes are
    // little-endian, so 0x01 0x00 is 1 and becomes 16384.
    const std::vector<SampleCase> cases = {
        {8, Bytes({0x80}), -536870912},
        {8, Bytes({0x7F}), 532676608},
        {8, Bytes({0xFF}), -4194304},
        {16, Bytes({0x00, 0x80}), -536870912},
        {16, Bytes({0xFF, 0x7F}), 536854528},
        {16, Bytes({0x01, 0x00}), 16384},
        {32, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {32, Bytes({0x04, 0x00, 0x00, 0x00}), 1},
        {32, Bytes({0x00, 0x00, 0x00, 0x80}), -536870912},
        {32, Bytes({0x78, 0x56, 0x34, 0x12}), 0x12345678 >> 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, sample " + std::to_string(c.internal));
        EXPECT_EQ(ReadSamples(c.bits, c.bytes, 1), std::vector<int>{c.internal});
    }
}

TEST(DataBufferToKVOConfigTest, InternalSamplesBecomeFileSamples) {
    // The way back shifts right by 22 or 14, or left by 2. 536870911 becomes 127, 32767 or
    // 0x7FFFFFFC, so a 32-bit file sample always ends in two zero bits. Shifting right keeps the
    // sign, so -1 stays -1 and is not rounded to 0.
    const std::vector<SampleCase> cases = {
        {8, Bytes({0x7F}), 536870911},
        {16, Bytes({0xFF, 0x7F}), 536870911},
        {32, Bytes({0xFC, 0xFF, 0xFF, 0x7F}), 536870911},
        {8, Bytes({0xFF}), -1},
        {16, Bytes({0xFF, 0xFF}), -1},
        {32, Bytes({0xFC, 0xFF, 0xFF, 0xFF}), -1},
        {8, Bytes({0x80}), -536870912},
        {16, Bytes({0x00, 0x80}), -536870912},
        {32, Bytes({0xE0, 0x59, 0xD1, 0x48}), 0x12345678},  // low bits shifted out of the top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, sample " + std::to_string(c.internal));
        EXPECT_EQ(WriteSamples(c.bits, {c.internal}), c.bytes);
    }
}

TEST(DataBufferToKVOConfigTest, SamplesAreLineMajorAndTakeExactlyTheirBytes) {
    auto buffer = LoadSection("[C]\nVersion=2\nPoints=3\nLines=2\nSaveBits=16\n");
    // Two lines of three 16-bit samples take 12 bytes; the thirteenth belongs to whatever follows
    // and must stay unread.
    std::istringstream stream(Bytes({0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0xAA}));
    CDataBufferToKVOConfig(buffer).LoadData(stream, kNoCancel);
    EXPECT_EQ(stream.tellg(), 12);

    std::vector<int> line;
    ASSERT_TRUE(buffer->GetLine(0, line));
    EXPECT_EQ(line, (std::vector<int>{1 << 14, 2 << 14, 3 << 14}));
    ASSERT_TRUE(buffer->GetLine(1, line));
    EXPECT_EQ(line, (std::vector<int>{4 << 14, 5 << 14, 6 << 14}));

    std::ostringstream out;
    CDataBufferToKVOConfig(buffer).SaveData(out);
    EXPECT_EQ(out.str(), stream.str().substr(0, 12));
}

std::string BitCountFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Returned as text so that a missing exception shows up as a mismatch in the caller's
    // comparison.
    return "no failure";
}

// A section's width is refused when it is read (see the file tests); a
// width a caller gives the buffer is refused before a sample moves.
TEST(DataBufferToKVOConfigTest, OnlyThreeSampleWidthsExist) {
    // The second width has all 64 bits set, so the message shows that the number is neither cut to
    // 32 bits nor printed as -1.
    for (const auto& [bits, expected] : std::vector<std::pair<std::uint64_t, std::string>>{
             {12, "Invalid bit count: 12"}, {~std::uint64_t{0}, "Invalid bit count: 18446744073709551615"}}) {
        SCOPED_TRACE(bits);
        auto buffer = LoadSection("[C]\nVersion=2\nPoints=1\nLines=1\nSaveBits=32\n");
        // Set after loading, because LoadHeader would refuse such a width itself and LoadData and
        // SaveData would not be reached.
        buffer->SetSaveBits(bits);
        std::istringstream in(Bytes({1, 2, 3, 4}));
        EXPECT_EQ(BitCountFailure([&] { CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel); }), expected);
        // The width is checked before the first read, so the stream has not moved; likewise
        // nothing has been written below.
        EXPECT_EQ(in.tellg(), 0);
        std::ostringstream out;
        EXPECT_EQ(BitCountFailure([&] { CDataBufferToKVOConfig(buffer).SaveData(out); }), expected);
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(DataBufferToKVOConfigTest, EightBitChannelsAreWrittenBackWithSixteen) {
    auto buffer = LoadSection("[C]\nVersion=2\nPoints=2\nLines=1\n");
    // A section without SaveBits is read as 8 bits.
    EXPECT_EQ(buffer->GetSaveBits(), 8u);
    std::istringstream in(Bytes({0x40, 0xC0}));
    CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel);
    EXPECT_EQ(buffer->GetSaveBits(), 16u);
    std::ostringstream out;
    CDataBufferToKVOConfig(buffer).SaveData(out);
    // 0x40 is 64, internally 64 * 2^22; shifted right by 14 that is 16384, or 0x4000, stored low
    // byte first. 0xC0 is -64 and becomes 0xC000 in the same way.
    EXPECT_EQ(out.str(), Bytes({0x00, 0x40, 0x00, 0xC0}));

    // Counterpart to the above: a 32-bit channel keeps its width when its samples are loaded.
    auto wide = LoadSection("[C]\nVersion=2\nPoints=1\nLines=1\nSaveBits=32\n");
    std::istringstream wide_in(Bytes({0, 0, 0, 0}));
    CDataBufferToKVOConfig(wide).LoadData(wide_in, kNoCancel);
    EXPECT_EQ(wide->GetSaveBits(), 32u);
}

TEST(DataBufferToKVOConfigTest, MissingSectionIsAnEmptyUnknownChannel) {
    CKVOConfig config;
    auto buffer = NewBuffer();
    // Loading from a missing section is no error. The buffer's 2 x 2 size is replaced by 0 x 0 and
    // names, units and ranges get their defaults.
    CDataBufferToKVOConfig(buffer).LoadHeader(config, "DataSet-0:0");
    EXPECT_EQ(buffer->GetPoints(), 0u);
    EXPECT_EQ(buffer->GetLines(), 0u);
    EXPECT_EQ(buffer->GetName(), "Unknown");
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(buffer->GetAxisName(k), "Noname");
        EXPECT_EQ(buffer->GetAxisUnit(k), "");
        EXPECT_EQ(buffer->GetAxisRange(k), 1.0);
        EXPECT_EQ(buffer->GetAxisMin(k), 0.0);
    }
    EXPECT_EQ(buffer->GetSaveBits(), 8u);
    // Selecting the section made it.
    EXPECT_NE(config.GetIniContent().FindSection("DataSet-0:0"), nullptr);

    // With no points there is nothing to read, so the two bytes stay in the stream, yet the steps
    // after reading still run and raise the width from 8 to 16.
    std::istringstream in(Bytes({1, 2}));
    CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel);
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_EQ(buffer->GetSaveBits(), 16u);
}

TEST(DataBufferToKVOConfigTest, LoadedSamplesAreMarkedCurrentAndAnnounced) {
    auto buffer = LoadSection("[C]\nVersion=2\nPoints=1\nLines=3\nSaveBits=8\nCurLine=2\nFrame=Height\n");
    EXPECT_EQ(buffer->GetName(), "Height");
    EXPECT_EQ(buffer->GetCurrentLine(), 0u);  // not before the samples are in
    int resets = 0;
    // Listeners get one reset for the whole channel, not one for each of the three lines.
    buffer->OnDataReset.add_slot([&] { ++resets; });
    std::istringstream in(Bytes({1, 2, 3}));
    CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(buffer->GetCurrentLine(), 2u);
    for (std::uint64_t l = 0; l < 3; ++l) EXPECT_EQ(buffer->GetLineState(l), 1);
}

TEST(DataBufferToKVOConfigTest, CancelStopsReadingLinesButFinishesTheChannel) {
    auto buffer = LoadSection("[C]\nVersion=2\nPoints=1\nLines=2\nSaveBits=8\nCurLine=1\n");
    // Set before the call, so not a single line is read. Marking the lines, setting the current
    // line and raising the width still happen, which means a cancelled channel looks like a loaded
    // one to its users.
    const std::atomic<bool> cancel{true};
    std::istringstream in(Bytes({1, 2}));
    CDataBufferToKVOConfig(buffer).LoadData(in, cancel);
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_EQ(buffer->GetLineState(1), 1);
    EXPECT_EQ(buffer->GetCurrentLine(), 1u);
    EXPECT_EQ(buffer->GetSaveBits(), 16u);
}

TEST(DataBufferToKVOConfigTest, ShortBlockFailsAndKeepsTheLinesRead) {
    auto buffer = LoadSection("[C]\nVersion=2\nPoints=2\nLines=2\nSaveBits=8\n");
    std::istringstream in(Bytes({0x01, 0x02, 0x03}));
    EXPECT_THROW(CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel), std::ios_base::failure);
    std::vector<int> line;
    ASSERT_TRUE(buffer->GetLine(0, line));
    EXPECT_EQ(line, (std::vector<int>{1 << 22, 2 << 22}));

    // A stream set to throw reports the failure itself.
    auto again = LoadSection("[C]\nVersion=2\nPoints=2\nLines=1\nSaveBits=8\n");
    std::istringstream throwing(Bytes({0x01}));
    throwing.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    EXPECT_THROW(CDataBufferToKVOConfig(again).LoadData(throwing, kNoCancel), std::ios_base::failure);
}

// A stream buffer over bytes that cannot seek, as a pipe.
class ForwardOnlyBuffer : public std::streambuf {
public:
    explicit ForwardOnlyBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        // The get area must point into the member and not the parameter, so it is set after the
        // move. It would dangle in a copy of this object.
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

// Byte `i` of a block: every byte differs from its neighbours and the top
// bit varies, so that sign extension and byte order show.
unsigned char BlockByte(std::size_t i) {
    // 167 is odd, so the product alone runs through all 256 byte values before repeating. Adding i
    // / 251 shifts the pattern slowly, so a chunk put in the wrong place by a multiple of 256
    // bytes is noticed too: byte 0 is 0, but byte 256 is 1.
    return static_cast<unsigned char>((i * 167 + i / 251) & 0xFF);
}

// What sample `index` of a block of `width`-byte samples means internally,
// put together independently of the reader.
int ExpectedSample(const std::string& block, std::size_t index, std::size_t width) {
    // Assembled low byte first in an unsigned type; the casts below then bring in the sign. A
    // single byte 0xFF becomes -1 and, times 2^22, -4194304.
    std::uint32_t raw = 0;
    for (std::size_t b = 0; b < width; ++b)
        raw |= static_cast<std::uint32_t>(static_cast<unsigned char>(block[index * width + b])) << (8 * b);
    if (width == 1) return static_cast<std::int8_t>(raw) * (1 << 22);
    if (width == 2) return static_cast<std::int16_t>(raw) * (1 << 14);
    return static_cast<std::int32_t>(raw) >> 2;
}

struct BlockCase {
    // Used as the name of the test instance, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    unsigned bits;
    std::uint64_t points;
    std::uint64_t lines;
    // Bytes of the block that are there; -1 for all of them.
    std::int64_t present;
    bool throwing;
    bool seekable;
};

// GoogleTest finds this overload through the namespace of BlockCase and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleBlockReadTest : public ::testing::TestWithParam<BlockCase> {};

// The block is read in large chunks, straight into the buffer where it can
// be; wherever a chunk ends, every whole line that arrived is kept, a line cut
// short and the lines after it keep what they held, and a complete channel
// leaves the stream right behind its samples.
TEST_P(SampleBlockReadTest, KeepsExactlyTheWholeLinesThatArrived) {
    const BlockCase& c = GetParam();
    const std::size_t width = c.bits / 8;
    const std::size_t lineBytes = static_cast<std::size_t>(c.points) * width;
    const std::size_t total = lineBytes * static_cast<std::size_t>(c.lines);
    const std::size_t present = c.present < 0 ? total : static_cast<std::size_t>(c.present);
    std::string block(total, '\0');
    for (std::size_t i = 0; i < total; ++i) block[i] = static_cast<char>(BlockByte(i));
    const std::string next = "next";
    // Bytes of a following block are added only when the channel is complete; a cut block is the
    // end of the stream.
    const std::string bytes = block.substr(0, present) + (present == total ? next : "");

    auto buffer = LoadSection("[C]\nVersion=2\nPoints=" + std::to_string(c.points) + "\nLines=" +
                              std::to_string(c.lines) + "\nSaveBits=" + std::to_string(c.bits) + "\n");
    // Fill comes after LoadSection, which gives the buffer its size. Points that still hold 7 at
    // the end were never written.
    buffer->Fill(7);
    std::istringstream seekable(bytes);
    ForwardOnlyBuffer forward(bytes);
    std::istream forward_stream(&forward);
    std::istream& in = c.seekable ? static_cast<std::istream&>(seekable) : forward_stream;
    if (c.throwing) in.exceptions(std::ios_base::failbit | std::ios_base::badbit);

    if (present == total) {
        CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel);
        // Reading on is the check that also works for the stream without seeking, where tellg
        // could not tell the position.
        std::string rest(next.size(), '\0');
        in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        EXPECT_EQ(rest, next);
    } else {
        EXPECT_THROW(CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel), std::ios_base::failure);
    }

    // Rounds down to complete lines. 100 bytes of 8000-byte lines give 0, and 530 lines plus 6
    // bytes give 530: the one full sample in those 6 bytes must not reach the buffer.
    const std::size_t whole = present / lineBytes;
    std::vector<int> line;
    for (std::uint64_t l = 0; l < c.lines; ++l) {
        ASSERT_TRUE(buffer->GetLine(l, line));
        for (std::uint64_t p = 0; p < c.points; ++p) {
            const int expected =
                l < whole ? ExpectedSample(block, static_cast<std::size_t>(l * c.points + p), width) : 7;
            ASSERT_EQ(line[p], expected) << "line " << l << " point " << p;
        }
    }
}

// Lines of 2,000 points; the reader moves about a megabyte at a time (131
// lines of 32-bit samples, 262 of 16-bit, 524 of 8-bit ones), so that every
// channel here takes several chunks and the cuts fall in the first or in a
// later one.
constexpr std::int64_t kLine32 = 2000 * 4;
// With 131 lines to a chunk, 600 lines of 32 bits take five chunks; the cut after 300 lines falls
// in the third and the one after 530 in the fifth. For 16 bits 700 lines end in the third chunk of
// 262, and for 8 bits 1050 lines end just inside the third chunk of 524. If the chunk size
// changes, these numbers must be chosen again.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SampleBlockReadTest,
    ::testing::Values(BlockCase{"bits32_complete", 32, 2000, 600, -1, false, true},
                      BlockCase{"bits32_complete_throwing", 32, 2000, 600, -1, true, true},
                      BlockCase{"bits32_complete_unseekable", 32, 2000, 600, -1, true, false},
                      BlockCase{"bits16_complete", 16, 2000, 1100, -1, true, true},
                      BlockCase{"bits8_complete", 8, 2000, 1100, -1, false, true},
                      BlockCase{"bits32_cut_in_first_line", 32, 2000, 600, 100, true, true},
                      BlockCase{"bits32_cut_at_a_line_end", 32, 2000, 600, kLine32 * 300, false, true},
                      BlockCase{"bits32_cut_in_a_later_chunk", 32, 2000, 600, kLine32 * 530 + 6, true, true},
                      BlockCase{"bits32_cut_unseekable", 32, 2000, 600, kLine32 * 270 + 2, false, false},
                      BlockCase{"bits16_cut_in_a_later_chunk", 16, 2000, 1100, 4000 * 700 + 3, true, true},
                      BlockCase{"bits8_cut_in_a_later_chunk", 8, 2000, 1100, 2000 * 1050 + 1, false, true}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

// A buffer of 2 points x 2 lines with every field set.
std::shared_ptr<CDataBuffer> KnownBuffer() {
    auto buffer = std::make_shared<CDataBuffer>(16, 2, 2, 0);
    buffer->SetName("Topography");
    const char* names[] = {"X", "Y", "Z"};
    const char* units[] = {"m", "m", "V"};
    const double mins[] = {0.0, -0.5, -1.0};
    for (std::size_t k = 0; k < 3; ++k) {
        buffer->SetAxisName(k, names[k]);
        buffer->SetAxisUnit(k, units[k]);
        // Has more digits than the header keeps, so the tests see the rounding to six significant
        // digits: 1.23456789e-6 is written as 1.23457e-06.
        buffer->SetAxisRange(k, 1.23456789e-6 * static_cast<double>(k + 1));
        buffer->SetAxisMin(k, mins[k]);
    }
    buffer->SetLine(1, {1, 2});
    return buffer;
}

TEST(DataBufferToKVOConfigTest, SaveHeaderWritesTheKeysInOrder) {
    CKVOConfig config;
    CDataBufferToKVOConfig(KnownBuffer()).SaveHeader(config, "DataSet-0:0");
    // Version 2 is written because both lines share the point axis, so no LineDim keys appear.
    // Values of 0 are written out like any other.
    EXPECT_EQ(SectionLines(config, "DataSet-0:0"),
              (std::vector<std::string>{"Version=2",      "Points=2",        "Lines=2",     "Frame=Topography",
                                        "CurLine=1",      "Dim0Name=X",      "Dim0Unit=m",  "Dim0Range=1.23457e-06",
                                        "Dim0Min=0",      "Dim1Name=Y",      "Dim1Unit=m",  "Dim1Range=2.46914e-06",
                                        "Dim1Min=-0.5",   "Dim2Name=Z",      "Dim2Unit=V",  "Dim2Range=3.7037e-06",
                                        "Dim2Min=-1",     "SaveMode=Binary", "SaveBits=16", "SaveSign=Signed",
                                        "SaveOrder=Intel"}));
}

TEST(DataBufferToKVOConfigTest, OneDifferingLineAxisWritesVersionThree) {
    auto buffer = KnownBuffer();
    buffer->SetLinePoints(1, 1);
    buffer->SetLineAxisMin(1, 0.25);
    CKVOConfig config;
    CDataBufferToKVOConfig(buffer).SaveHeader(config, "S");
    const auto lines = SectionLines(config, "S");
    EXPECT_EQ(lines.front(), "Version=3");
    // Five general keys and four for each of three axes come first, so the line keys start at
    // index 17. Three for each of the two lines end before index 23.
    const std::vector<std::string> line_keys(lines.begin() + 17, lines.begin() + 23);
    EXPECT_EQ(line_keys,
              (std::vector<std::string>{"LineDim0Range=1.23457e-06", "LineDim0Min=0", "LineDim0Points=2",
                                        "LineDim1Range=1.23457e-06", "LineDim1Min=0.25", "LineDim1Points=1"}));
    EXPECT_EQ(lines[23], "SaveMode=Binary");

    // And it reads back with those line axes.
    auto loaded = NewBuffer();
    CDataBufferToKVOConfig(loaded).LoadHeader(config, "S");
    EXPECT_FALSE(loaded->HasUniformLineAxes());
    EXPECT_EQ(loaded->GetLinePoints(0), 2u);
    EXPECT_EQ(loaded->GetLinePoints(1), 1u);
    EXPECT_EQ(loaded->GetLineAxisMin(1), 0.25);
    EXPECT_DOUBLE_EQ(loaded->GetLineAxisRange(1), 1.23457e-06);
}

TEST(DataBufferToKVOConfigTest, VersionThreeLineAxesDefaultToThePointAxis) {
    // Only LineDim1Points is given. Each missing line key takes its value from the channel: range
    // 8 and minimum -2 from Dim0, and 4 points from Points.
    auto buffer = LoadSection("[C]\nVersion=3\nPoints=4\nLines=2\nDim0Range=8\nDim0Min=-2\nLineDim1Points=3\n");
    EXPECT_EQ(buffer->GetLineAxisRange(0), 8.0);
    EXPECT_EQ(buffer->GetLineAxisMin(0), -2.0);
    EXPECT_EQ(buffer->GetLinePoints(0), 4u);
    EXPECT_EQ(buffer->GetLinePoints(1), 3u);
}

// The block holds Points samples of every line: a line that claims more
// is read with those, and the reader says so once per channel.
TEST(DataBufferToKVOConfigTest, LinesClaimingMorePointsThanTheChannelHasAreReadWithItsPoints) {
    kvokvd_test::LogCapture capture;
    auto buffer = LoadSection(
        "[C]\nVersion=3\nPoints=3\nLines=3\nLineDim0Points=7\nLineDim1Points=2\n"
        "LineDim2Points=18446744073709551615\nSaveBits=16\n");
    EXPECT_EQ(buffer->GetLinePoints(0), 3u);
    EXPECT_EQ(buffer->GetLinePoints(1), 2u);
    EXPECT_EQ(buffer->GetLinePoints(2), 3u);
    std::istringstream block(Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0}));
    CDataBufferToKVOConfig(buffer).LoadData(block, kNoCancel);
    std::vector<int> line;
    ASSERT_TRUE(buffer->GetLine(0, line));
    EXPECT_EQ(line, (std::vector<int>{1 << 14, 2 << 14, 3 << 14}));

    const auto records = capture.records();
    // Two lines were cut but one record is written; it gives the count and names the first of
    // them.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, "DataBufferToKVOConfig");
    EXPECT_EQ(records[0].severity, 2);
    EXPECT_EQ(records[0].message,
              "Section C: 2 line(s) claim more valid points than Points=3 (first LineDim0Points=7); read with 3");
}

TEST(DataBufferToKVOConfigTest, SavedChannelReadsBack) {
    auto original = KnownBuffer();
    original->SetAxisName(1, "");
    CKVOConfig config;
    CDataBufferToKVOConfig(original).SaveHeader(config, "S");
    std::ostringstream out;
    CDataBufferToKVOConfig(original).SaveData(out);
    // An empty name is left out, so the unit moves up to index 9, where Dim1Name would stand. On
    // reading, the missing key becomes "Noname", so an empty name does not survive saving and
    // loading.
    EXPECT_EQ(SectionLines(config, "S")[9], "Dim1Unit=m");  // no Dim1Name line

    auto loaded = NewBuffer();
    CDataBufferToKVOConfig(loaded).LoadHeader(config, "S");
    std::istringstream in(out.str());
    CDataBufferToKVOConfig(loaded).LoadData(in, kNoCancel);
    EXPECT_EQ(loaded->GetName(), "Topography");
    EXPECT_EQ(loaded->GetAxisName(1), "Noname");
    // Compared with the rounded text value, not with the number first set in the buffer.
    EXPECT_EQ(loaded->GetAxisRange(0), 1.23457e-06);
    EXPECT_EQ(loaded->GetAxisMin(2), -1.0);
    EXPECT_TRUE(loaded->HasUniformLineAxes());
    EXPECT_EQ(loaded->GetLinePoints(1), 2u);
    EXPECT_EQ(loaded->GetLineAxisRange(1), 1.23457e-06);
    std::vector<int> line;
    ASSERT_TRUE(loaded->GetLine(1, line));
    EXPECT_EQ(line, (std::vector<int>{0, 0}));  // 16 bits keep only the top of 1 and 2
    EXPECT_EQ(loaded->GetCurrentLine(), 1u);
}

template <class Exception>
std::optional<Exception> Caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        // Returns a copy, so that the attached error information can be examined after the handler
        // has ended. An exception of another type is not caught and fails the test.
        return e;
    }
    return std::nullopt;
}

TEST(DataBufferToKVOConfigTest, BadVersionsAndSizesFailBeforeTheBufferChanges) {
    CKVOConfig config(u"scan.kvd", false);
    // Each section has one fault: V a version above 3, the highest the other tests load, P
    // negative points and L negative lines. L has no version, and its line count is still checked.
    ParseHeader(config, "[V]\nVersion=4\nPoints=5\n[P]\nVersion=2\nPoints=-1\nLines=1\n[L]\nLines=-3\n");
    auto buffer = NewBuffer();

    const auto version =
        Caught<CKVOFileVersionException>([&] { CDataBufferToKVOConfig(buffer).LoadHeader(config, "V"); });
    ASSERT_TRUE(version);
    EXPECT_EQ(*boost::get_error_info<tag_fileversion>(*version), 4);
    // The name was given in UTF-16 and is attached to the exception as narrow text.
    EXPECT_EQ(*boost::get_error_info<tag_filename>(*version), "scan.kvd");

    for (const char* section : {"P", "L"}) {
        SCOPED_TRACE(section);
        const auto bad =
            Caught<CKVOFileBadContentException>([&] { CDataBufferToKVOConfig(buffer).LoadHeader(config, section); });
        ASSERT_TRUE(bad);
        EXPECT_EQ(*boost::get_error_info<tag_filename>(*bad), "scan.kvd");
    }
    // Three refused loads later the buffer has its first size and name, so the checks must run
    // before the first setter is called.
    EXPECT_EQ(buffer->GetPoints(), 2u);
    EXPECT_EQ(buffer->GetName(), "");
}

TEST(DataBufferToKVOConfigTest, VersionsWithoutAxesStillResetTheLineAxes) {
    for (const char* version : {"0", "-2"}) {
        SCOPED_TRACE(version);
        auto buffer = LoadSection(std::string("[C]\nVersion=") + version + "\nPoints=3\nLines=1\nDim0Range=5\n");
        // Named as a version-2 reader names an axis without a name key, so
        // that the channel saved reads back the same.
        EXPECT_EQ(buffer->GetAxisName(0), "Noname");
        // Dim0Range=5 is not read for these versions; the range becomes 0. The points of the line
        // still follow Points, so no line keeps a length from before the load.
        EXPECT_EQ(buffer->GetAxisRange(0), 0.0);
        EXPECT_EQ(buffer->GetLinePoints(0), 3u);
    }
}

struct LegacyAxisCase {
    std::string unit, range, min;
    std::string expected_unit;
    double expected_range, expected_min;
};

TEST(DataBufferToKVOConfigTest, VersionOneAxesAreReadInBaseUnits) {
    // A prefix on the unit scales range and minimum and is then removed: 100 with "nm" is 100 *
    // 1e-9 = 1e-7 in "m". A prefix behind the number works the same way, so "2.5E" is 2.5e18 and
    // "1k" is 1000. "kHz" loses its k, while "Hz" has no prefix to lose.
    const std::vector<LegacyAxisCase> cases = {
        {"nm", "100", "-50", "m", 1e-7, -5e-8},
        {"m", "100", "-50", "m", 100.0, -50.0},
        {"\xC2\xB5m", "2", "0", "m", 2e-6, 0.0},
        {"\xC2\xB5", "2", "1", "\xC2\xB5", 2.0, 1.0},  // one character is a unit, not a prefix
        {"V", "2.5E", "1k", "V", 2.5e18, 1000.0},
        {"Hz", "3e2x", "0", "Hz", 300.0, 0.0},      // a prefix letter H is none: the unit stays
        {"kHz", "1.5", "junk", "Hz", 1500.0, 0.0},  // no digit: 0
        {"", "12q", "-", "", 0.0, 0.0},             // q is no prefix
        {" V", "4", "2", "V", 4.0, 2.0},            // the blank prefix has factor 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit + " " + c.range + " " + c.min);
        auto buffer = LoadSection("[C]\nVersion=1\nDim2Unit=" + c.unit + "\nDim2Range=" + c.range +
                                  "\nDim2Min=" + c.min + "\nDim2Name=Signal\n");
        EXPECT_EQ(buffer->GetAxisUnit(2), c.expected_unit);
        EXPECT_DOUBLE_EQ(buffer->GetAxisRange(2), c.expected_range);
        EXPECT_DOUBLE_EQ(buffer->GetAxisMin(2), c.expected_min);
        EXPECT_EQ(buffer->GetAxisName(2), "Signal");
        EXPECT_EQ(buffer->GetAxisName(0), "Noname");
        EXPECT_EQ(buffer->GetAxisRange(0), 1.0);
    }
}

TEST(DataBufferToKVOConfigTest, VersionOneAxesTakeTheSystemDecimalSeparator) {
    OverrideSystemDecimalSeparatorForTesting(',');
    auto buffer = LoadSection("[C]\nVersion=1\nDim0Range=3,5\nDim0Min=-0,25\nDim0Unit=nm\nDim1Range=3.5\n");
    // The override applies beyond this one load, so it is taken back before the checks; later
    // tests would otherwise read with a comma.
    OverrideSystemDecimalSeparatorForTesting(std::nullopt);
    EXPECT_DOUBLE_EQ(buffer->GetAxisRange(0), 3.5e-9);
    EXPECT_DOUBLE_EQ(buffer->GetAxisMin(0), -0.25e-9);
    EXPECT_DOUBLE_EQ(buffer->GetAxisRange(1), 3.5);  // a point still reads
}

TEST(DataBufferToKVOConfigTest, SizesBeyondTheFileFailAtOnce) {
    {
        // Samples beyond the block, in a file large enough for the lines.
        CFileReadLimits limits(1000000, 16);
        CKVOConfig config;
        // 65536 * 65536 samples of 4 bytes are 2^34 bytes against a block of 16. In 32 bits the
        // sample count alone would wrap to 0 and seem to fit, so the product needs a wider type.
        ParseHeader(config, "[C]\nVersion=2\nPoints=65536\nLines=65536\nSaveBits=32\n");
        auto buffer = NewBuffer();
        EXPECT_THROW(CDataBufferToKVOConfig(buffer, &limits).LoadHeader(config, "C"), CKVOFileBadContentException);
        EXPECT_EQ(buffer->GetPoints(), 2u);
        // A refused channel takes nothing from the limits.
        EXPECT_EQ(limits.GetRemainingBlockBytes(), 16u);
    }
    {
        // Lines alone, without points, still must fit the file: the lines
        // of all its channels together.
        CFileReadLimits limits(100, 16);
        EXPECT_THROW(LoadSection("[C]\nVersion=2\nPoints=0\nLines=101\nSaveBits=8\n", &limits),
                     CKVOFileBadContentException);
        // Exactly 100 lines still fit, which also shows that the refused 101 were not counted.
        // They use up the allowance, so one more line in the next channel is refused.
        EXPECT_NO_THROW(LoadSection("[C]\nVersion=2\nPoints=0\nLines=100\nSaveBits=8\n", &limits));
        EXPECT_THROW(LoadSection("[C]\nVersion=2\nPoints=0\nLines=1\nSaveBits=8\n", &limits),
                     CKVOFileBadContentException);
    }
    {
        // Channels share the block.
        CFileReadLimits limits(100, 16);
        EXPECT_NO_THROW(LoadSection("[C]\nVersion=2\nPoints=3\nLines=2\nSaveBits=16\n", &limits));
        // 3 points * 2 lines * 2 bytes are 12 of the 16 bytes. The next channel takes the last 4,
        // and after that a single byte is too many.
        EXPECT_EQ(limits.GetRemainingBlockBytes(), 4u);
        EXPECT_NO_THROW(LoadSection("[C]\nVersion=2\nPoints=2\nLines=2\nSaveBits=8\n", &limits));
        EXPECT_THROW(LoadSection("[C]\nVersion=2\nPoints=1\nLines=1\nSaveBits=8\n", &limits),
                     CKVOFileBadContentException);
    }
    {
        // Many points on no line cost nothing and allocate nothing.
        CFileReadLimits limits(100, 0);
        // The size in bytes is points times lines, here 0, which fits even an empty block. Loading
        // from an empty stream then succeeds, and saving writes nothing.
        auto buffer = LoadSection("[C]\nVersion=2\nPoints=2147483647\nLines=0\nSaveBits=32\n", &limits);
        EXPECT_EQ(buffer->GetPoints(), 2147483647u);
        std::istringstream in;
        CDataBufferToKVOConfig(buffer).LoadData(in, kNoCancel);
        std::ostringstream out;
        CDataBufferToKVOConfig(buffer).SaveData(out);
        EXPECT_TRUE(out.str().empty());
    }
}

}  // namespace
}  // namespace kelvora::kvovexalib::dataset
