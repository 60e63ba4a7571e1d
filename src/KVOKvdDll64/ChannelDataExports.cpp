// The channel data exports: a whole line or a single sample of a channel, in
// or out, as raw values (internal samples x 4) or as physical values on the
// channel's signal axis. The getters process the line with the line
// operation of the caller's key first; key 0 gives the stored samples.
//
// Callers size the arrays: the setters read points-per-line values, the raw
// line getter writes the line's valid length, the physical one as many
// values as the operation produced. A failing getter leaves `out` as it was.
// A null array is refused ("Null array argument") wherever an entry would
// be read or written through it.
//
// The line-operation key is checked only once the group and the channel are
// known, so a bad key on a missing channel reports the missing channel.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ChannelLookup.h"
#include "ExportGuard.h"
#include "KVOKvdDll.h"
#include "kvostdlib/util/NoMappingException.h"
#include "kvovexalib/dataset/LineOpID.h"
#include "tolvo/crt_texts.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvovexalib::dataset::CDataSet;
using kelvora::kvovexalib::dataset::LineOpID;

constexpr std::string_view kSetLine = "Unable to set channel line.";
constexpr std::string_view kGetLine = "Unable to get channel line.";
constexpr std::string_view kSetPixel = "Unable to set channel pixel.";
constexpr std::string_view kGetPixel = "Unable to get channel pixel.";

// A key outside 0 ... 5 fails with `stem`, the key and the mapper's reason.
LineOpID LineOperationOf(std::int32_t lineOp, std::string_view stem) {
    try {
        return kelvora::kvovexalib::dataset::LineOpIdMapper().map(static_cast<int>(lineOp));
    } catch (const kelvora::kvostdlib::util::CNoMappingException&) {
        FailExport(stem, " No line operation with given key. Key: " + std::to_string(lineOp) + " (" +
                             tolvo::crt::map_key_text + ")");
    }
}

// Stores points-per-line values of the caller's array as the line, in the
// value kind of the data set.
template <class Value>
void SetLine(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line,
             const Value* values, int valueKind) {
    CDataSet& data_set = DataSetOf(fileHandle);
    const auto buffer = RequireBuffer(data_set, groupId, channelIndex, kSetLine);
    const std::uint64_t points = buffer->GetPoints();
    RequireArray(values, points);
    const std::vector<double> line_values(values, values + points);
    // Refused for a line at or beyond the channel's lines.
    if (!data_set.SetLineData(groupId, channelIndex, line, line_values, valueKind)) FailUnknown(kSetLine);
}

void SetPixel(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line,
              std::uint64_t point, double value, int valueKind) {
    CDataSet& data_set = DataSetOf(fileHandle);
    RequireBuffer(data_set, groupId, channelIndex, kSetPixel);
    // Refused for a point at or beyond the points per line; a bad line
    // throws the sample store's out-of-range error.
    if (!data_set.SetPixelData(groupId, channelIndex, point, line, value, valueKind)) FailUnknown(kSetPixel);
}

}  // namespace

extern "C" {

void SetChannelData_LineRaw(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                            std::uint64_t line, const std::int32_t* values) {
    RunGuarded([&] { SetLine(fileHandle, groupId, channelIndex, line, values, CDataSet::kRawValues); });
}

void SetChannelData_LineReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                             std::uint64_t line, const double* values) {
    RunGuarded([&] { SetLine(fileHandle, groupId, channelIndex, line, values, CDataSet::kPhysicalValues); });
}

void GetChannelData_LineRaw(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                            std::uint64_t line, std::int32_t lineOp, std::int32_t* out) {
    RunGuarded([&] {
        const CDataSet& data_set = DataSetOf(fileHandle);
        RequireBuffer(data_set, groupId, channelIndex, kGetLine);
        std::vector<int> values;
        // Zeros of the valid length where the operation gave nothing; fails
        // only when the line has no valid samples. A bad line throws the
        // out-of-range error of the line-length lookup.
        if (!data_set.GetLineRaw(groupId, channelIndex, line, LineOperationOf(lineOp, kGetLine), values))
            FailUnknown(kGetLine);
        RequireArray(out, values.size());
        std::copy(values.begin(), values.end(), out);
    });
}

void GetChannelData_LineReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                             std::uint64_t line, std::int32_t lineOp, double* out) {
    RunGuarded([&] {
        const CDataSet& data_set = DataSetOf(fileHandle);
        RequireBuffer(data_set, groupId, channelIndex, kGetLine);
        std::vector<double> values;
        // Empty, and refused, for a bad line, an unreadable line or one the
        // operation cannot process.
        if (!data_set.GetLineReal(groupId, channelIndex, line, LineOperationOf(lineOp, kGetLine), values)) {
            FailUnknown(kGetLine);
        }
        RequireArray(out, values.size());
        std::copy(values.begin(), values.end(), out);
    });
}

void SetChannelData_PixelRaw(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                             std::uint64_t line, std::uint64_t point, std::int32_t value) {
    RunGuarded([&] { SetPixel(fileHandle, groupId, channelIndex, line, point, value, CDataSet::kRawValues); });
}

void SetChannelData_PixelReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                              std::uint64_t line, std::uint64_t point, double value) {
    RunGuarded([&] { SetPixel(fileHandle, groupId, channelIndex, line, point, value, CDataSet::kPhysicalValues); });
}

std::int32_t GetChannelData_PixelRaw(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                     std::uint64_t line, std::uint64_t point, std::int32_t lineOp) {
    return RunGuarded(std::int32_t{0}, [&] {
        const CDataSet& data_set = DataSetOf(fileHandle);
        RequireBuffer(data_set, groupId, channelIndex, kGetPixel);
        int value = 0;
        // Refused for a point at or beyond the line's valid length; 0 where
        // the operation gave no value. A bad line throws out of range.
        if (!data_set.GetPixelRaw(groupId, channelIndex, point, line, LineOperationOf(lineOp, kGetPixel), value)) {
            FailUnknown(kGetPixel);
        }
        return std::int32_t{value};
    });
}

double GetChannelData_PixelReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                std::uint64_t line, std::uint64_t point, std::int32_t lineOp) {
    return RunGuarded(0.0, [&] {
        const CDataSet& data_set = DataSetOf(fileHandle);
        RequireBuffer(data_set, groupId, channelIndex, kGetPixel);
        double value = 0.0;
        // 0.0 for a point at or beyond the valid length or without a
        // processed value; a bad line throws out of range.
        if (!data_set.GetPixelReal(groupId, channelIndex, point, line, LineOperationOf(lineOp, kGetPixel), value)) {
            FailUnknown(kGetPixel);
        }
        return value;
    });
}

}  // extern "C"
