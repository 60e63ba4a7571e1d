#include "kvovexalib/dataset/DataBufferToKVOConfig.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <ios>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/NumberText.h"
#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/Log.h"
#include "kvovexalib/dataset/PrefixedNumber.h"
#include "kvovexalib/dataset/SystemDecimalSeparator.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using kvostdlib::util::CKVOConfig;
using kvostdlib::util::CKVOKeyToValueList;
using Lock = std::lock_guard<std::mutex>;

constexpr std::size_t kAxisCount = 3;
// The keys that say which bytes of the block are a channel's.
constexpr const char* kPlacingKeys[] = {"Points", "Lines", "SaveBits"};
constexpr std::int32_t kNewestVersion = 3;
// Points and lines are 32-bit signed numbers in the format.
constexpr std::uint64_t kMaxDimension = std::numeric_limits<std::int32_t>::max();

std::string AxisKey(std::size_t axis, const char* field) {
    return "Dim" + std::to_string(axis) + field;
}

std::string LineAxisKey(std::uint64_t line, const char* field) {
    return "LineDim" + std::to_string(line) + field;
}

// Bytes of one sample in the block; 0 for a width the format does not have.
std::size_t BytesPerSample(std::uint64_t saveBits) {
    switch (saveBits) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 32:
            return 4;
        default:
            return 0;
    }
}

// The width "SaveBits" gives a section's samples: 8 when the key is absent,
// else 8, 16 or 32 exactly; any other value refuses the section.
std::uint64_t ReadSaveBits(const CKVOConfig& config, const CKVOKeyToValueList& keys, const std::string& section) {
    const std::string text = keys.GetValue("SaveBits", "");
    if (text.empty()) {
        if (config.GetIniContent().IsGivenWithoutValue(section, "SaveBits"))
            BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, "SaveBits", "the value is empty"));
        return 8;
    }
    std::string shown = text;
    try {
        // -1 is kept as 2^64 - 1, as a caller's width of -1 is named.
        const auto bits = static_cast<std::uint64_t>(kvostdlib::string::ParseNumber<std::int64_t>(text));
        if (BytesPerSample(bits) != 0) return bits;
        shown = std::to_string(bits);
    } catch (const boost::bad_lexical_cast&) {
    }
    BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, "SaveBits", "Invalid bit count: " + shown));
}

std::size_t CheckedBytesPerSample(std::uint64_t saveBits) {
    const std::size_t bytes = BytesPerSample(saveBits);
    if (bytes == 0) BOOST_THROW_EXCEPTION(std::runtime_error("Invalid bit count: " + std::to_string(saveBits)));
    return bytes;
}

// Samples move through the block in chunks of about this many bytes: large
// reads and writes, while a staged chunk still fits the processor's cache.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Samples are put together and taken apart byte by byte, so the block reads
// the same on any host byte order; the loops are kept plain so that the
// compiler turns them into vector code.
void DecodeSamples(const unsigned char* bytes, std::size_t width, int* out, std::size_t count) {
    switch (width) {
        case 1:
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int8_t>(bytes[i]) * (1 << 22);
            break;
        case 2:
            for (std::size_t i = 0; i < count; ++i) {
                const auto raw = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
                out[i] = static_cast<std::int16_t>(raw) * (1 << 14);
            }
            break;
        default:
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned char* b = bytes + 4 * i;
                const std::uint32_t raw = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                          (static_cast<std::uint32_t>(b[2]) << 16) |
                                          (static_cast<std::uint32_t>(b[3]) << 24);
                out[i] = static_cast<std::int32_t>(raw) >> 2;
            }
            break;
    }
}

// 32-bit samples read in place on a little-endian host: file to internal.
void ShiftRawSamples(int* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) samples[i] >>= 2;
}

// Where the file bytes of `room` samples of `width` bytes are read to be
// decoded in place: the end of the samples' own memory.
unsigned char* InPlaceBytes(int* samples, std::size_t room, std::size_t width) {
    return reinterpret_cast<unsigned char*>(samples) + room * (sizeof(int) - width);
}

// Decodes the first `count` of `room` samples whose file bytes were read to
// InPlaceBytes, front to back. Each piece of bytes is copied aside before the
// samples it becomes are written; a piece's samples end no later than the
// next piece's bytes begin, so nothing is overwritten before it is read.
void DecodeInPlace(int* samples, std::size_t room, std::size_t count, std::size_t width) {
    if (width == sizeof(int) && std::endian::native == std::endian::little) {
        ShiftRawSamples(samples, count);
        return;
    }
    const unsigned char* const bytes = InPlaceBytes(samples, room, width);
    constexpr std::size_t kPiece = 1024;
    unsigned char piece[kPiece * sizeof(int)];
    for (std::size_t i = 0; i < count; i += kPiece) {
        const std::size_t n = std::min(kPiece, count - i);
        std::memcpy(piece, bytes + i * width, n * width);
        DecodeSamples(piece, width, samples + i, n);
    }
}

void EncodeSamples(const int* samples, std::size_t count, std::size_t width, unsigned char* bytes) {
    switch (width) {
        case 1:
            for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(samples[i] >> 22);
            break;
        case 2:
            for (std::size_t i = 0; i < count; ++i) {
                const auto raw = static_cast<std::uint32_t>(samples[i] >> 14);
                bytes[2 * i] = static_cast<unsigned char>(raw);
                bytes[2 * i + 1] = static_cast<unsigned char>(raw >> 8);
            }
            break;
        default:
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t raw = static_cast<std::uint32_t>(samples[i]) << 2;
                unsigned char* b = bytes + 4 * i;
                b[0] = static_cast<unsigned char>(raw);
                b[1] = static_cast<unsigned char>(raw >> 8);
                b[2] = static_cast<unsigned char>(raw >> 16);
                b[3] = static_cast<unsigned char>(raw >> 24);
            }
            break;
    }
}

// Whether at least `needed` bytes follow the stream's position, asked of its
// buffer so that the stream's state never changes; false where the buffer
// cannot tell (no seeking).
bool HoldsBytes(std::istream& stream, std::uint64_t needed) {
    std::streambuf* const source = stream.rdbuf();
    if (source == nullptr || !stream.good()) return false;
    const std::streampos here = source->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) return false;
    const std::streampos end = source->pubseekoff(0, std::ios::end, std::ios::in);
    const bool back = source->pubseekpos(here, std::ios::in) == here;
    if (!back) BOOST_THROW_EXCEPTION(std::ios_base::failure("The sample block cannot be read"));
    if (end == std::streampos(-1) || end < here) return false;
    return static_cast<std::uint64_t>(end - here) >= needed;
}

[[noreturn]] void ThrowShortBlock() {
    BOOST_THROW_EXCEPTION(std::ios_base::failure("The sample block ends before the channel's samples"));
}

// Moves a leading unit prefix of a version-1 unit behind the two numbers:
// "nm" with "250" becomes "m" with "250n". A unit of one character is never
// a prefix ("m" stays metres).
void MovePrefixOutOfUnit(std::string& unit, std::string& rangeText, std::string& minText) {
    if (Utf8CharacterCount(unit) < 2) return;
    const std::string prefix(FirstUtf8Character(unit));
    if (!UnitPrefixFactor(prefix)) return;
    rangeText += prefix;
    minText += prefix;
    unit.erase(0, prefix.size());
}

}  // namespace

CDataBufferToKVOConfig::CDataBufferToKVOConfig(std::shared_ptr<CDataBuffer> buffer, CFileReadLimits* limits,
                                               CSampleArena* arena)
    : buffer_(std::move(buffer)), limits_(limits), arena_(arena) {}

void CDataBufferToKVOConfig::LoadHeader(CKVOConfig& config, const std::string& section) {
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    const CKVOKeyToValueList& keys = ini.GetActiveSection();

    const std::int32_t version = keys.GetValueT<std::int32_t>("Version", 1);
    if (version > kNewestVersion) {
        kvostdlib::util::CKVOFileVersionException e;
        e << kvostdlib::util::tag_fileversion(version)
          << kvostdlib::util::tag_filename(kvostdlib::string::ToUtf8(config.GetFileName()))
          << kvostdlib::util::tag_section(section) << kvostdlib::util::tag_key("Version")
          << kvostdlib::util::tag_reason("version " + std::to_string(version) +
                                         " is newer than this library reads (up to " + std::to_string(kNewestVersion) +
                                         ")");
        BOOST_THROW_EXCEPTION(e);
    }
    // Shape and width decide which bytes of the block are this channel's:
    // each must read as what it says, or the section is refused.
    const std::uint64_t points = ReadCount(config, keys, section, "Points", 0, kMaxDimension);
    const std::uint64_t lines = ReadCount(config, keys, section, "Lines", 0, kMaxDimension);
    const std::uint64_t saveBits = ReadSaveBits(config, keys, section);
    if (limits_ != nullptr) {
        // With a default, a damaged or lost key would hand this channel's
        // bytes to the channels after it. Writers of version 2 and 3 state
        // all three; the legacy layout's samples are 8 bits unless it says
        // otherwise.
        if (limits_->BlockHoldsBytes()) {
            for (const char* key : kPlacingKeys) {
                const bool legacyWidth = version == 1 && std::string_view(key) == "SaveBits";
                if (!legacyWidth && keys.GetValue(key, "").empty())
                    BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, kMissingPlacingKey));
            }
        }
        if (!limits_->AddLines(lines))
            BOOST_THROW_EXCEPTION(
                MakeBadContentException(config, section, "Lines", limits_->DescribeLineExcess(lines)));
        const std::uint64_t left = limits_->GetRemainingBlockBytes();
        const std::size_t bytes = BytesPerSample(saveBits);
        if (!limits_->TakeSamples(points, lines, bytes)) {
            BOOST_THROW_EXCEPTION(MakeBadContentException(
                config, section, "",
                "Points=" + std::to_string(points) + " x Lines=" + std::to_string(lines) + " samples of " +
                    std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " need more than the " +
                    std::to_string(left) + " bytes left of the sample block"));
        }
    }

    CDataBuffer& buffer = *buffer_;
    buffer.SetSaveBits(saveBits);
    const std::uint64_t currentLine = keys.GetValueT<std::uint64_t>("CurLine", 0);
    {
        Lock lock(buffer.mutex_);
        buffer.pending_current_line_ = currentLine;
    }
    if (arena_ != nullptr)
        buffer.Resize(points, lines, *arena_);
    else
        buffer.Resize(points, lines, 0);
    buffer.SetName(keys.GetValue("Frame", "Unknown"));

    if (version == 1) {
        const char separator = SystemDecimalSeparator();
        for (std::size_t k = 0; k < kAxisCount; ++k) {
            std::string unit = keys.GetValue(AxisKey(k, "Unit"), "");
            std::string rangeText = keys.GetValue(AxisKey(k, "Range"), "1.0");
            std::string minText = keys.GetValue(AxisKey(k, "Min"), "0.0");
            MovePrefixOutOfUnit(unit, rangeText, minText);
            std::string name = keys.GetValue(AxisKey(k, "Name"), "Noname");
            const double range = ParsePrefixedNumber(rangeText, separator).value_or(0.0);
            const double min = ParsePrefixedNumber(minText, separator).value_or(0.0);
            Lock lock(buffer.mutex_);
            CDataAxis& axis = buffer.axes_[k];
            axis.name = std::move(name);
            axis.unit = std::move(unit);
            axis.range = range;
            axis.min = min;
        }
    } else if (version == 2 || version == 3) {
        for (std::size_t k = 0; k < kAxisCount; ++k) {
            std::string name = keys.GetValue(AxisKey(k, "Name"), "Noname");
            std::string unit = keys.GetValue(AxisKey(k, "Unit"), "");
            const double range = keys.GetValueT<double>(AxisKey(k, "Range"), 1.0);
            const double min = keys.GetValueT<double>(AxisKey(k, "Min"), 0.0);
            Lock lock(buffer.mutex_);
            CDataAxis& axis = buffer.axes_[k];
            axis.name = std::move(name);
            axis.unit = std::move(unit);
            axis.range = range;
            axis.min = min;
        }
    } else {
        // Versions 0 and below read no axes. Saved, the channel is version 2,
        // whose reader names an axis without a name key "Noname": its axes
        // take that name now, so that it reads back as it was opened.
        Lock lock(buffer.mutex_);
        for (CDataAxis& axis : buffer.axes_) {
            if (axis.name.empty()) axis.name = "Noname";
        }
    }

    if (version != 3) {
        buffer.ResetLineAxes();
        return;
    }
    const double pointRange = buffer.GetAxisRange(0);
    const double pointMin = buffer.GetAxisMin(0);
    std::uint64_t overlong = 0;
    std::string firstOverlong;
    for (std::uint64_t l = 0; l < lines; ++l) {
        const double range = keys.GetValueT<double>(LineAxisKey(l, "Range"), pointRange);
        const double min = keys.GetValueT<double>(LineAxisKey(l, "Min"), pointMin);
        // A count that is not one is refused like the channel's own.
        std::uint64_t linePoints = ReadCount(config, keys, section, LineAxisKey(l, "Points"), points,
                                             std::numeric_limits<std::uint64_t>::max());
        // The block holds Points samples of every line, whatever a line
        // claims: more valid points than that would make a caller size its
        // arrays (and the line getters their results) for samples that do not
        // exist. Such a line keeps all the samples it has.
        if (linePoints > points) {
            if (overlong++ == 0) firstOverlong = LineAxisKey(l, "Points=") + std::to_string(linePoints);
            linePoints = points;
        }
        Lock lock(buffer.mutex_);
        CDataAxis& axis = buffer.line_axes_[l];
        axis.range = range;
        axis.min = min;
        axis.points = linePoints;
    }
    if (overlong != 0) {
        KVO_LOG_RECORD("DataBufferToKVOConfig", kvostdlib::util::log::warn,
                       "Section " + section + ": " + std::to_string(overlong) +
                           " line(s) claim more valid points than Points=" + std::to_string(points) + " (first " +
                           firstOverlong + "); read with " + std::to_string(points));
    }
}

void CDataBufferToKVOConfig::SaveHeader(CKVOConfig& config, const std::string& section) {
    const CDataBuffer& buffer = *buffer_;

    std::uint64_t points = 0;
    std::uint64_t lines = 0;
    std::uint64_t currentLine = 0;
    std::uint64_t saveBits = 0;
    std::string name;
    std::array<CDataAxis, kAxisCount> axes;
    std::vector<CDataAxis> lineAxes;
    {
        Lock lock(buffer.mutex_);
        points = buffer.points_;
        lines = buffer.lines_;
        currentLine = buffer.current_line_;
        saveBits = buffer.save_bits_;
        name = buffer.name_;
        axes = buffer.axes_;
        lineAxes = buffer.line_axes_;
    }
    // Version 2 has no line axes: its reader gives every line the points per
    // line and the point axis's minimum and range, as saved. Lines that read
    // back otherwise, even when all alike, need version 3.
    const std::string pointMin = kvostdlib::string::FormatDouble(axes[0].min);
    const std::string pointRange = kvostdlib::string::FormatDouble(axes[0].range);
    const bool uniform = std::all_of(lineAxes.begin(), lineAxes.end(), [&](const CDataAxis& line) {
        return line.points == points && kvostdlib::string::FormatDouble(line.min) == pointMin &&
               kvostdlib::string::FormatDouble(line.range) == pointRange;
    });
    if (uniform) lineAxes.clear();

    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    CKVOKeyToValueList& keys = ini.GetActiveSection();
    keys.SetValue("Version", std::uint64_t{uniform ? 2u : 3u});
    keys.SetValue("Points", points);
    keys.SetValue("Lines", lines);
    keys.SetValue("Frame", name);
    keys.SetValue("CurLine", currentLine);
    for (std::size_t k = 0; k < kAxisCount; ++k) {
        keys.SetValue(AxisKey(k, "Name"), axes[k].name);
        keys.SetValue(AxisKey(k, "Unit"), axes[k].unit);
        keys.SetValue(AxisKey(k, "Range"), kvostdlib::string::FormatDouble(axes[k].range));
        keys.SetValue(AxisKey(k, "Min"), kvostdlib::string::FormatDouble(axes[k].min));
    }
    for (std::uint64_t l = 0; l < lineAxes.size(); ++l) {
        keys.SetValue(LineAxisKey(l, "Range"), kvostdlib::string::FormatDouble(lineAxes[l].range));
        keys.SetValue(LineAxisKey(l, "Min"), kvostdlib::string::FormatDouble(lineAxes[l].min));
        keys.SetValue(LineAxisKey(l, "Points"), lineAxes[l].points);
    }
    keys.SetValue("SaveMode", "Binary");
    keys.SetValue("SaveBits", saveBits);
    keys.SetValue("SaveSign", "Signed");
    keys.SetValue("SaveOrder", "Intel");
}

void CDataBufferToKVOConfig::LoadData(std::istream& stream, const std::atomic<bool>& cancel) {
    CDataBuffer& buffer = *buffer_;
    const std::uint64_t saveBits = buffer.GetSaveBits();
    const std::size_t width = CheckedBytesPerSample(saveBits);
    const std::uint64_t points = buffer.GetPoints();
    const std::uint64_t lines = buffer.GetLines();

    if (points != 0 && lines != 0) {
        const std::size_t lineBytes = static_cast<std::size_t>(points) * width;
        const std::uint64_t chunkLines = std::max<std::uint64_t>(1, kChunkBytes / lineBytes);
        // Samples are read straight into the buffer's memory and decoded
        // there, but only when the stream holds them all: a short read would
        // leave lines after the cut overwritten. Otherwise they go through a
        // small staging area and reach the buffer line by whole line.
        const bool direct = HoldsBytes(stream, lines * static_cast<std::uint64_t>(lineBytes));
        std::vector<unsigned char> staging;
        if (!direct) staging.resize(static_cast<std::size_t>(std::min(chunkLines, lines)) * lineBytes);

        for (std::uint64_t l = 0; l < lines && !cancel; l += chunkLines) {
            const std::uint64_t count = std::min(chunkLines, lines - l);
            const std::size_t chunkBytes = static_cast<std::size_t>(count) * lineBytes;
            Lock lock(buffer.mutex_);
            // The buffer was sized by LoadHeader; only a misuse changes it
            // meanwhile, and then nothing is stored outside it.
            if (buffer.points_ != points || l + count > buffer.lines_) break;
            int* const target = buffer.LineStart(l);
            const std::size_t samples = static_cast<std::size_t>(count * points);
            unsigned char* const bytes = direct ? InPlaceBytes(target, samples, width) : staging.data();
            // Keeps the whole lines that arrived; a failing read has thrown
            // (a stream that throws on failure) or is reported below. Read
            // in place, the rest of the chunk holds stray bytes and becomes
            // zeros, which a freshly sized buffer held before; only a file
            // cut short while it is read gets there.
            const auto keep = [&](std::size_t arrived) {
                const std::size_t kept = arrived / lineBytes * static_cast<std::size_t>(points);
                if (direct) {
                    DecodeInPlace(target, samples, kept, width);
                    std::fill(target + kept, target + samples, 0);
                } else {
                    DecodeSamples(bytes, width, target, kept);
                }
            };
            try {
                stream.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(chunkBytes));
            } catch (...) {
                keep(static_cast<std::size_t>(stream.gcount()));
                throw;
            }
            const auto arrived = static_cast<std::size_t>(stream.gcount());
            keep(arrived);
            if (arrived != chunkBytes) ThrowShortBlock();
        }
    }

    {
        Lock lock(buffer.mutex_);
        std::fill(buffer.line_states_.begin(), buffer.line_states_.end(), static_cast<int>(CDataBuffer::kLineLoaded));
        // Narrow samples lose their low bits; writing them back with 16 keeps
        // whatever a caller has put there since.
        if (buffer.save_bits_ != 32) buffer.save_bits_ = 16;
        buffer.current_line_ = buffer.pending_current_line_;
    }
    buffer.OnDataReset.emit();
}

std::uint64_t CDataBufferToKVOConfig::GetBlockBytes() const {
    return buffer_->GetPoints() * buffer_->GetLines() * BytesPerSample(buffer_->GetSaveBits());
}

void CDataBufferToKVOConfig::SaveData(std::ostream& stream) {
    const CDataBuffer& buffer = *buffer_;
    const std::size_t width = CheckedBytesPerSample(buffer.GetSaveBits());
    const std::uint64_t points = buffer.GetPoints();
    const std::uint64_t lines = buffer.GetLines();
    if (points == 0 || lines == 0) return;

    const std::size_t lineBytes = static_cast<std::size_t>(points) * width;
    const std::uint64_t chunkLines = std::max<std::uint64_t>(1, kChunkBytes / lineBytes);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(chunkLines, lines)) * lineBytes);
    for (std::uint64_t l = 0; l < lines; l += chunkLines) {
        std::uint64_t count = std::min(chunkLines, lines - l);
        {
            Lock lock(buffer.mutex_);
            // The save path owns the buffer; the bounds only keep a misuse
            // from reading outside it.
            if (buffer.points_ != points || l >= buffer.lines_) break;
            count = std::min(count, buffer.lines_ - l);
            EncodeSamples(buffer.LineStart(l), static_cast<std::size_t>(count * points), width, bytes.data());
        }
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count * lineBytes));
    }
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
