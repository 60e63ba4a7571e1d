// The channel axis exports: name, unit, min and range of the point, line and
// signal axes of a channel, and min and range of one line's point axis.
//
// All twenty-six are one pattern (handle, group, channel, then one axis
// operation of the buffer) and differ only in axis, field, kind and message
// stem, so they are generated from one table; copied bodies would drift in
// their messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ChannelLookup.h"
#include "ExportGuard.h"
#include "KVOKvdDll.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvovexalib::dataset::CDataBuffer;

// These numbers are passed unchanged as the axis argument of CDataBuffer's accessors, so they have
// to follow that class's own numbering. Changing one would send reads and writes to another axis
// while the messages still named the old one.
constexpr std::size_t kPointAxis = 0;
constexpr std::size_t kLineAxis = 1;
constexpr std::size_t kSignalAxis = 2;

// Where an export's failures are reported from: its axis and its message
// stem, and the stem of its missing-channel message where that is worded
// differently.
struct AxisExport {
    std::size_t axis;
    // The views own nothing. The table fills them from string literals, which live as long as the
    // program, so an AxisExport can be built and dropped for each call.
    std::string_view stem;
    // Handed to RequireBuffer next to the message stem. Only the row of
    // SetChannelData_SignalAxisName fills it; the others pass "", which becomes an empty view.
    std::string_view channel_stem = {};
};

// Pointers to the getter and setter of one text property, so that one body serves both name and
// unit. The axis is chosen at the call: kUnit with kLineAxis ends in GetAxisUnit(1).
struct TextField {
    std::string (CDataBuffer::*get)(std::size_t) const;
    void (CDataBuffer::*set)(std::size_t, const std::string&);
};

// The same idea for numbers, with an extra getter for rows that ask about a single line.
struct ValueField {
    double (CDataBuffer::*get)(std::size_t) const;
    void (CDataBuffer::*set)(std::size_t, double);
    // Takes a line number where the two pointers above take an axis or an axis and a value. It has
    // no matching setter, so a value for one line can be read through this table but not written.
    double (CDataBuffer::*get_per_line)(std::uint64_t) const;
};

constexpr TextField kName{&CDataBuffer::GetAxisName, &CDataBuffer::SetAxisName};
constexpr TextField kUnit{&CDataBuffer::GetAxisUnit, &CDataBuffer::SetAxisUnit};
// Despite its name, GetLineAxisMin serves the point axis of a given line, not the line axis; that
// one is read with GetAxisMin(kLineAxis). The same holds for GetLineAxisRange below.
constexpr ValueField kMin{&CDataBuffer::GetAxisMin, &CDataBuffer::SetAxisMin, &CDataBuffer::GetLineAxisMin};
constexpr ValueField kRange{&CDataBuffer::GetAxisRange, &CDataBuffer::SetAxisRange, &CDataBuffer::GetLineAxisRange};

// Resolves handle, then group and channel, to the channel's buffer. Callers use the result without
// a null test, so a missing channel must not come back as a null pointer. They also call it inside
// RunGuarded, where a failed lookup is handled. The shared pointer they hold keeps the buffer
// alive until the accessor has returned.
std::shared_ptr<CDataBuffer> RequireAxisBuffer(const AxisExport& e, std::uint64_t fileHandle, std::uint64_t groupId,
                                               std::uint64_t channelIndex) {
    return RequireBuffer(DataSetOf(fileHandle), groupId, channelIndex, e.stem, e.channel_stem);
}

void SetAxisText(const AxisExport& e, const TextField& field, std::uint64_t fileHandle, std::uint64_t groupId,
                 std::uint64_t channelIndex, const char* text) {
    RunGuarded([&] {
        // The channel is looked up before the text is checked, so a call with both a missing
        // channel and a bad text reports the channel.
        const auto buffer = RequireAxisBuffer(e, fileHandle, groupId, channelIndex);
        ((*buffer).*field.set)(e.axis, RequireHeaderText(text, e.stem));
    });
}

// Here `buffer` is the caller's character array of `bufferSize`; the channel's data buffer is
// called `channel` instead.
void GetAxisText(const AxisExport& e, const TextField& field, std::uint64_t fileHandle, std::uint64_t groupId,
                 std::uint64_t channelIndex, char* buffer, std::uint64_t bufferSize) {
    RunGuarded([&] {
        const auto channel = RequireAxisBuffer(e, fileHandle, groupId, channelIndex);
        // The getter returns a string by value, and that temporary lives until the copy is done.
        // The message is put together on each call, also when the text fits, and ends in a colon
        // and a space so that a size can follow, as in "Unable to get channel line axis unit.
        // Buffer to small. Minimum buffer size: ".
        CopyTextToBuffer(((*channel).*field.get)(e.axis), buffer, bufferSize,
                         std::string(e.stem) + " Buffer to small. Minimum buffer size: ");
    });
}

// The value is not checked here: a NaN or a negative range reaches the buffer's setter as given.
void SetAxisValue(const AxisExport& e, const ValueField& field, std::uint64_t fileHandle, std::uint64_t groupId,
                  std::uint64_t channelIndex, double value) {
    RunGuarded([&] {
        const auto buffer = RequireAxisBuffer(e, fileHandle, groupId, channelIndex);
        ((*buffer).*field.set)(e.axis, value);
    });
}

double GetAxisValue(const AxisExport& e, const ValueField& field, std::uint64_t fileHandle, std::uint64_t groupId,
                    std::uint64_t channelIndex) {
    // 0.0 is what a failed call returns. It can also be a real axis minimum, so the number alone
    // does not tell a caller whether the call succeeded.
    return RunGuarded(0.0, [&] {
        const auto buffer = RequireAxisBuffer(e, fileHandle, groupId, channelIndex);
        // The outer parentheses are needed because a call binds tighter than `.*`. The pointer is
        // dereferenced first because std::shared_ptr has no `->*`.
        return ((*buffer).*field.get)(e.axis);
    });
}

// The point axis of one line; `e.axis` plays no part.
double GetLineAxisValue(const AxisExport& e, const ValueField& field, std::uint64_t fileHandle, std::uint64_t groupId,
                        std::uint64_t channelIndex, std::uint64_t line) {
    return RunGuarded(0.0, [&] {
        const auto buffer = RequireAxisBuffer(e, fileHandle, groupId, channelIndex);
        // The line number is not compared with the channel's line count here; it goes to the
        // accessor as it came, still inside the guard.
        return ((*buffer).*field.get_per_line)(line);
    });
}

}  // namespace

// One row per export: kind, field, export name, axis, message stem, and the
// stem of the missing-channel message ("" when it is the message stem).
#define KVOKVD_CHANNEL_AXIS_EXPORTS(X)                                                                                 \
    X(SetText, kName, SetChannelData_PointAxisName, kPointAxis, "Unable to set channel point axis name.", "")          \
    X(GetText, kName, GetChannelData_PointAxisName, kPointAxis, "Unable to get channel point axis name.", "")          \
    X(SetText, kUnit, SetChannelData_PointAxisUnit, kPointAxis, "Unable to set channel point axis unit.", "")          \
    X(GetText, kUnit, GetChannelData_PointAxisUnit, kPointAxis, "Unable to get channel point axis unit.", "")          \
    X(SetValue, kMin, SetChannelData_PointAxisMin, kPointAxis, "Unable to set channel point axis min.", "")            \
    X(GetValue, kMin, GetChannelData_PointAxisMin, kPointAxis, "Unable to get channel point axis min.", "")            \
    X(GetPerLine, kMin, GetChannelData_PointAxisMinPerLine, kPointAxis, "Unable to get channel point axis min.", "")   \
    X(SetValue, kRange, SetChannelData_PointAxisRange, kPointAxis, "Unable to set channel point axis range.", "")      \
    X(GetValue, kRange, GetChannelData_PointAxisRange, kPointAxis, "Unable to get channel point axis range.", "")      \
    X(GetPerLine, kRange, GetChannelData_PointAxisRangePerLine, kPointAxis, "Unable to get channel point axis range.", \
      "")                                                                                                              \
    X(SetText, kName, SetChannelData_LineAxisName, kLineAxis, "Unable to set channel line axis name.", "")             \
    X(GetText, kName, GetChannelData_LineAxisName, kLineAxis, "Unable to get channel line axis name.", "")             \
    X(SetText, kUnit, SetChannelData_LineAxisUnit, kLineAxis, "Unable to set channel line axis unit.", "")             \
    X(GetText, kUnit, GetChannelData_LineAxisUnit, kLineAxis, "Unable to get channel line axis unit.", "")             \
    X(SetValue, kMin, SetChannelData_LineAxisMin, kLineAxis, "Unable to set channel line axis min.", "")               \
    X(GetValue, kMin, GetChannelData_LineAxisMin, kLineAxis, "Unable to get channel line axis min.", "")               \
    X(SetValue, kRange, SetChannelData_LineAxisRange, kLineAxis, "Unable to set channel line axis range.", "")         \
    X(GetValue, kRange, GetChannelData_LineAxisRange, kLineAxis, "Unable to get channel line axis range.", "")         \
    X(SetText, kName, SetChannelData_SignalAxisName, kSignalAxis, "Unable to set channel signal axis name.",           \
      "Unable to set channel sigal axis name.")                                                                        \
    X(GetText, kName, GetChannelData_SignalAxisName, kSignalAxis, "Unable to get channel signal axis name.", "")       \
    X(SetText, kUnit, SetChannelData_SignalAxisUnit, kSignalAxis, "Unable to set channel signal axis unit.", "")       \
    X(GetText, kUnit, GetChannelData_SignalAxisUnit, kSignalAxis, "Unable to get channel signal axis unit.", "")       \
    X(SetValue, kMin, SetChannelData_SignalAxisMin, kSignalAxis, "Unable to set channel signal axis min.", "")         \
    X(GetValue, kMin, GetChannelData_SignalAxisMin, kSignalAxis, "Unable to get channel signal axis min.", "")         \
    X(SetValue, kRange, SetChannelData_SignalAxisRange, kSignalAxis, "Unable to set channel signal axis range.", "")   \
    X(GetValue, kRange, GetChannelData_SignalAxisRange, kSignalAxis, "Unable to get channel signal axis range.", "")

// The prototype of each kind, and the call that serves it.
#define KVOKVD_AXIS_EXPORT_SetText(field, name, axis, stem, channelStem)                                       \
    void name(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex, const char* text) { \
        SetAxisText({axis, stem, channelStem}, field, fileHandle, groupId, channelIndex, text);                \
    }
// The braces fill an AxisExport by position, so axis, stem and channelStem must stay in the order
// of the struct's fields. The temporary lasts until the helper returns.
#define KVOKVD_AXIS_EXPORT_GetText(field, name, axis, stem, channelStem)                                      \
    void name(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex, char* buffer,      \
              std::uint64_t bufferSize) {                                                                     \
        GetAxisText({axis, stem, channelStem}, field, fileHandle, groupId, channelIndex, buffer, bufferSize); \
    }
#define KVOKVD_AXIS_EXPORT_SetValue(field, name, axis, stem, channelStem)                                  \
    void name(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex, double value) { \
        SetAxisValue({axis, stem, channelStem}, field, fileHandle, groupId, channelIndex, value);          \
    }
#define KVOKVD_AXIS_EXPORT_GetValue(field, name, axis, stem, channelStem)                         \
    double name(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex) {    \
        return GetAxisValue({axis, stem, channelStem}, field, fileHandle, groupId, channelIndex); \
    }
// The per-line rows share their stems with the whole-axis getters, so a message such as "Unable to
// get channel point axis min." can come from either export.
#define KVOKVD_AXIS_EXPORT_GetPerLine(field, name, axis, stem, channelStem)                                        \
    double name(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line) { \
        return GetLineAxisValue({axis, stem, channelStem}, field, fileHandle, groupId, channelIndex, line);        \
    }
// Pastes the kind onto the macro name: a row starting with GetValue expands through
// KVOKVD_AXIS_EXPORT_GetValue. A new kind needs a macro of that name with the same five
// parameters, or its rows will not compile.
#define KVOKVD_AXIS_EXPORT(kind, field, name, axis, stem, channelStem) \
    KVOKVD_AXIS_EXPORT_##kind(field, name, axis, stem, channelStem)

extern "C" {
// Each row becomes a complete function definition, which is why no semicolons separate them. With
// C linkage the name in the row is the name callers link to, so renaming a row breaks them, and
// two rows cannot share a name even with different parameters.
KVOKVD_CHANNEL_AXIS_EXPORTS(KVOKVD_AXIS_EXPORT)
}  // extern "C"
